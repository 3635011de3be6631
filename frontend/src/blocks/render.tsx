// Draws a block: its type's component inside a guard, with its style and click action.
import { Component, type CSSProperties, type ReactNode } from "react";
import type { Block } from "../model/block";
import { mergeProps } from "../model/block";
import { blockLook } from "../model/style";
import { controller, useScreen } from "../screen/controller";
import { blockSpec } from "./registry";
import { fillDeep, fillProps } from "../model/template/fill";
import { useScope } from "./env";
import { useEditing } from "../screen/editing";

interface GuardProps {
  resetKey: unknown;
  children: ReactNode;
  // While the designer edits, a failed block says why instead of vanishing.
  explain?: string;
}

/** A block that fails to draw shows nothing; it is tried again when its data changes. */
class Guard extends Component<GuardProps, { failed: boolean; key: unknown; error: string }> {
  override state = { failed: false, key: this.props.resetKey, error: "" };
  static getDerivedStateFromError(e: unknown) {
    return { failed: true, error: e instanceof Error ? e.message : String(e) };
  }
  static getDerivedStateFromProps(p: GuardProps, s: { failed: boolean; key: unknown }) {
    return p.resetKey !== s.key ? { failed: false, key: p.resetKey, error: "" } : null;
  }
  override componentDidCatch(e: unknown) {
    console.warn("block failed to draw", e);
  }
  override render() {
    if (!this.state.failed) return this.props.children;
    if (this.props.explain === undefined) return null;
    const text = `${this.props.explain}: ${this.state.error}`;
    return <div className="qv-block-error">{text.length > 120 ? `${text.slice(0, 117)}...` : text}</div>;
  }
}

// A number per object, so that a guard's key changes whenever the data it was drawn from is replaced.
const ids = new WeakMap<object, number>();
let lastId = 0;
function idOf(o: object | null | undefined): number {
  if (!o) return 0;
  let id = ids.get(o);
  if (id === undefined) ids.set(o, (id = ++lastId));
  return id;
}

export function BlockView({ block: raw }: { block: Block }) {
  const snap = useScreen();
  const scope = useScope();
  const editing = useEditing().edit;
  if (raw.hidden) return null;
  const spec = blockSpec(raw.type);
  if (!spec) return null;
  // Templates: the properties once (item properties are the block's own business), the click always.
  const block = raw.click ? { ...raw, click: fillDeep(raw.click, scope) as Block["click"] } : raw;
  const props = fillProps(mergeProps(spec.defaults, block.props), scope, {
    itemKeys: spec.itemKeys,
    escape: spec.escapeTemplates,
  });
  const C = spec.component;
  const children =
    spec.container && !spec.ownChildren
      ? (block.children ?? []).map((c) => <BlockView key={c.id} block={c} />)
      : undefined;
  return (
    <Guard resetKey={`${JSON.stringify(block)}|${snap.shown.seq}|${snap.lang}|${idOf(snap.info)}|${idOf(scope)}|${idOf(snap.status)}|${idOf(snap.screen.progress)}|${typeof snap.news === "string" ? snap.news : idOf(snap.news)}`} explain={editing ? raw.id : undefined}>
      <C block={block} props={props}>
        {children}
      </C>
    </Guard>
  );
}

export function clickHandler(block: Block): (() => void) | undefined {
  const c = block.click;
  if (!c || !c.action || c.action === "none") return undefined;
  const arg = c.url ?? c.page ?? c.modal ?? c.api ?? c.text ?? "";
  const byAction: Record<string, string | undefined> = {
    url: c.url,
    page: c.page,
    modal: c.modal,
    closemodal: c.modal,
    reload: c.api,
    copy: c.text,
  };
  const a = c.action;
  return () => void controller.action(a, byAction[a] ?? arg);
}

interface RootProps {
  block: Block;
  className?: string;
  style?: CSSProperties;
  children?: ReactNode;
  as?: "div" | "section" | "header" | "footer" | "nav" | "main" | "h1" | "h2" | "p";
  extra?: Record<string, string | undefined>;
  onMouseDown?: (e: React.MouseEvent) => void;
}

/** The element a block draws into: its id and type, its style properties, its click. */
export function BlockRoot({ block, className, style, children, as = "div", extra, onMouseDown }: RootProps) {
  const look = blockLook(block.style);
  const click = clickHandler(block);
  const Tag = as;
  const cls = ["qv-block", `qv-${block.type}`, className, ...look.classes].filter(Boolean).join(" ");
  return (
    <Tag
      id={block.id}
      data-qv-id={block.id}
      data-qv-type={block.type}
      className={cls}
      style={{ ...style, ...(look.style as CSSProperties)}}
      {...look.attrs}
      {...extra}
      onClick={click}
      onMouseDown={onMouseDown}
      role={click ? "button" : undefined}
      tabIndex={click ? 0 : undefined}
      onKeyDown={
        click
          ? (e) => {
              if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
                e.preventDefault();
                click();
              }
            }
          : undefined
      }
    >
      {children}
    </Tag>
  );
}
