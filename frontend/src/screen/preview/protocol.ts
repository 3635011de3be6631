// The window messages between the page in preview mode and the designer that frames it.
// Only the framing window is listened to; answers go to the origin it spoke from.

import type { PreviewQv } from "../../bridge/preview";
import type { Info, Locale } from "../../bridge/types";
import { outline } from "../../model/preview/outline";
import { NO_EDIT, type EditSettings } from "../editing";

export { NO_EDIT, type EditSettings };

export function editSettings(v: unknown, prev: EditSettings = NO_EDIT): EditSettings {
  if (typeof v !== "object" || v === null) return prev;
  const o = v as Record<string, unknown>;
  const id = (x: unknown, keep: string | null) => (x === undefined ? keep : typeof x === "string" && x ? x : null);
  return {
    edit: o.edit === undefined ? prev.edit : o.edit === true,
    interact: o.interact === undefined ? prev.interact : o.interact === true,
    selected: id(o.selected, prev.selected),
    hover: id(o.hover, prev.hover),
    modal: id(o.modal, prev.modal),
    fixed: Array.isArray(o.fixed) ? o.fixed.filter((x): x is string => typeof x === "string") : prev.fixed,
    names:
      typeof o.names === "object" && o.names !== null
        ? Object.fromEntries(Object.entries(o.names).filter(([, n]) => typeof n === "string")) as Record<string, string>
        : prev.names,
    zoom: typeof o.zoom === "number" && o.zoom > 0 ? o.zoom : prev.zoom,
  };
}

let designerOrigin = "*";

export function toDesigner(msg: { type: string } & Record<string, unknown>): void {
  if (window.parent === window) return;
  window.parent.postMessage(msg, designerOrigin);
}

export interface PreviewHooks {
  qv: PreviewQv;
  setEdit(e: EditSettings): void;
  getEdit(): EditSettings;
  setSources(sources: Record<string, unknown>): void;
  outlineRoot(): Node;
}

export function startPreviewProtocol(h: PreviewHooks): () => void {
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const onMessage = (e: MessageEvent) => {
    if (window.parent === window || e.source !== window.parent) return;
    const m = e.data as Record<string, unknown> | null;
    if (!m || typeof m !== "object" || typeof m.type !== "string") return;
    if (e.origin && e.origin !== "null") designerOrigin = e.origin;
    switch (m.type) {
      case "qv-preview": {
        if (m.info && typeof m.info === "object") h.qv.data.info = { ...h.qv.data.info, ...(m.info as Info) };
        if (m.locale && typeof m.locale === "object") {
          const l = m.locale as Partial<Locale>;
          h.qv.data.locale = { lang: typeof l.lang === "string" ? l.lang : h.qv.data.locale.lang, strings: l.strings ?? {} };
        }
        if (m.edit !== undefined) h.setEdit(editSettings(m.edit, h.getEdit()));
        window.dispatchEvent(new CustomEvent("qv-preview", { detail: typeof m.page === "string" ? m.page : "" }));
        h.qv.setState(typeof m.state === "string" ? m.state : h.qv.data.state);
        const t = setTimeout(() => {
          timers.delete(t);
          toDesigner({ type: "qv-alive" });
        }, 300);
        timers.add(t);
        break;
      }
      case "qv-edit":
        h.setEdit(editSettings(m, h.getEdit()));
        break;
      case "qv-data":
        if (m.sources && typeof m.sources === "object") h.setSources(m.sources as Record<string, unknown>);
        break;
      case "qv-dom":
        toDesigner({ type: "qv-dom-result", id: m.id ?? null, html: outline(h.outlineRoot()) });
        break;
    }
  };
  window.addEventListener("message", onMessage);
  return () => {
    window.removeEventListener("message", onMessage);
    for (const t of timers) clearTimeout(t);
  };
}

// Editing keys for the designer: Delete, Backspace, Escape, arrows, and Ctrl with z, y, d, s, c,
// v, told by the physical key so that a Russian layout sends the same letters.
const CTRL_KEYS: Record<string, string> = { KeyZ: "z", KeyY: "y", KeyD: "d", KeyS: "s", KeyC: "c", KeyV: "v" };
const PLAIN_KEYS = new Set(["Delete", "Backspace", "Escape", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"]);

export function editingKey(e: Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">) {
  const ctrl = e.ctrlKey || e.metaKey;
  let key: string | undefined;
  if (ctrl && CTRL_KEYS[e.code]) key = CTRL_KEYS[e.code];
  else if (PLAIN_KEYS.has(e.key)) key = e.key;
  if (!key) return null;
  return { type: "qv-key", key, code: e.code, ctrl, shift: e.shiftKey, alt: e.altKey };
}
