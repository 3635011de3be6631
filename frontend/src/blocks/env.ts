// What the blocks of the text, media and data groups need from the screen: the language, the
// catalogue, the data templates see, and the page's actions, in one place.

import { createContext, createElement, useContext, useMemo, type ReactNode } from "react";
import type { Block } from "../model/block";
import type { Scope } from "../model/template/fill";
import { controller, useScreen } from "../screen/controller";
import { useTemplateScope } from "../screen/data/scope";
import { BlockView } from "./render";

export interface BlockEnv {
  lang: string;
  t(key: string, vars?: Record<string, string | number>): string;
  openUrl(url: string): void;
  action(name: string, arg?: string): void;
  // Draws a child block with the page's own renderer (guard, style, templates).
  renderBlock(b: Block): ReactNode;
}

export function useEnv(): BlockEnv {
  const snap = useScreen();
  return useMemo(
    () => ({
      lang: snap.lang,
      t: snap.t,
      openUrl: (url: string) => void controller.action("url", url),
      action: (name: string, arg?: string) => void controller.action(name, arg),
      renderBlock: (b: Block) => createElement(BlockView, { key: b.id, block: b }),
    }),
    [snap.lang, snap.t],
  );
}

// The template data of the current list item, for the blocks inside a "repeat".
export const ScopeContext = createContext<Scope | null>(null);

export function useScope(): Scope {
  const own = useContext(ScopeContext);
  const page = useTemplateScope();
  return own ?? page;
}
