import type { ComponentType, ReactNode } from "react";
import type { Block, Props } from "../model/block";

/** What every block component receives. */
export interface BlockProps<P extends Props = Props> {
  block: Block;
  /** The type's defaults overlaid with the block's props (templates already filled). */
  props: P;
  /** The drawn children of a container block. */
  children?: ReactNode;
}

export interface BlockSpec {
  component: ComponentType<BlockProps<any>>;
  /** Values a missing property takes. */
  defaults: Props;
  /** Children are drawn in order inside the block. */
  container?: boolean;
  /** The component draws its children itself (tabs, modal). */
  ownChildren?: boolean;
  /** Properties the block fills per list item itself; the others are filled once. */
  itemKeys?: readonly string[];
  /** Texts that templates put into the properties are escaped for markup. */
  escapeTemplates?: boolean;
}

export type BlockTable = Record<string, BlockSpec>;
