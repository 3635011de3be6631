// The design's block record and the layout that holds the blocks.

export interface Click {
  action?: string;
  url?: string;
  page?: string;
  modal?: string;
  api?: string;
  text?: string;
}

export interface Block {
  id: string;
  type: string;
  name?: string;
  props?: Record<string, unknown>;
  style?: Record<string, unknown>;
  css?: string;
  children?: Block[];
  hidden?: boolean;
  click?: Click;
}

export interface PageDef {
  id: string;
  title?: unknown;
  nav?: boolean;
  when?: string;
  root: Block;
}

export interface Layout {
  frame: Block;
  pages: PageDef[];
}

export type Props = Record<string, unknown>;

/** The type's defaults overlaid with the block's own properties. */
export function mergeProps(defaults: Props, own: Props | undefined): Props {
  const out: Props = { ...defaults };
  if (own && typeof own === "object") {
    for (const [k, v] of Object.entries(own)) if (v !== undefined && v !== null) out[k] = v;
  }
  return out;
}

/** Depth-first walk over a block and its children. */
export function* walk(b: Block | undefined): Generator<Block> {
  if (!b) return;
  yield b;
  for (const c of b.children ?? []) yield* walk(c);
}

export function walkLayout(l: Layout): Generator<Block> {
  return (function* () {
    yield* walk(l.frame);
    for (const p of l.pages) yield* walk(p.root);
  })();
}
