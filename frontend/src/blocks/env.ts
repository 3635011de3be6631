// What the blocks of this group need from the screen around them, in one place: the language,
// the catalogue, the data that templates see, and the page's actions.

import { createContext, useContext, type ReactNode } from "react";
import type { Block } from "../model/block";
import type { Scope } from "../model/template/fill";

export interface BlockEnv {
  lang: string;
  t(key: string, vars?: Record<string, string | number>): string;
  scope: Scope;
  openUrl(url: string): void;
  action(name: string, arg?: string): void;
  preview: boolean;
  // Draws a child block with the page's own renderer (guard, style, templates).
  renderBlock(b: Block): ReactNode;
}

export const BlockEnvContext = createContext<BlockEnv>({
  lang: "ru",
  t: (k) => k,
  scope: { api: {}, launcher: {}, lang: "ru", now: 0 },
  openUrl: () => {},
  action: () => {},
  preview: false,
  renderBlock: () => null,
});

export function useEnv(): BlockEnv {
  return useContext(BlockEnvContext);
}

// The template data of the current list item, for the blocks inside a "repeat".
export const ScopeContext = createContext<Scope | null>(null);

export function useScope(): Scope {
  const own = useContext(ScopeContext);
  const env = useEnv();
  return own ?? env.scope;
}
