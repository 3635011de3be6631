// The designer's editing overlay: hover and selection outlines, dragging with snapping, and
// resize handles. It reads the drawn blocks through their id attribute and reports changes to
// the designer; the designer owns the design and sends it back.

import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import {
  FLOW_HANDLES,
  FREE_HANDLES,
  movedEnough,
  resize,
  snapAxis,
  type Handle,
  type Rect,
} from "../../model/preview/geometry";
import { toDesigner, editingKey, type EditSettings } from "./protocol";

export const BLOCK_ATTR = "data-qv-id";

function blockEl(id: string | null): HTMLElement | null {
  if (!id) return null;
  return document.querySelector<HTMLElement>(`[${BLOCK_ATTR}="${CSS.escape(id)}"]`);
}

function blockAt(target: EventTarget | null): HTMLElement | null {
  const el = target instanceof Element ? target.closest<HTMLElement>(`[${BLOCK_ATTR}]`) : null;
  return el && !el.closest(".qv-editlayer") ? el : null;
}

function isFree(el: HTMLElement): boolean {
  return getComputedStyle(el).position === "absolute";
}

// The block's box inside its positioned parent, in page pixels.
function boxIn(el: HTMLElement): { rect: Rect; parent: DOMRect } {
  const parentEl = (el.offsetParent as HTMLElement | null) ?? document.body;
  const parent = parentEl.getBoundingClientRect();
  const r = el.getBoundingClientRect();
  return {
    rect: { left: r.left - parent.left, top: r.top - parent.top, width: r.width, height: r.height },
    parent,
  };
}

interface Drag {
  id: string;
  el: HTMLElement;
  free: boolean;
  handle: Handle | null;
  x: number;
  y: number;
  start: Rect;
  parent: DOMRect;
  moved: boolean;
  next: Rect;
  inline: { width: string; height: string };
}

const round = (n: number) => Math.round(n);

// A block in the flow keeps its place when resized; moving it makes it freely placed at the
// size it had, so that it does not collapse.
export function changeFor(d: Pick<Drag, "id" | "free" | "handle" | "next">) {
  const size = { width: round(d.next.width), height: round(d.next.height) };
  const at = { position: "absolute", left: round(d.next.left), top: round(d.next.top) };
  const move = ["right", "bottom", "center"];
  if (d.handle && !d.free) return { type: "qv-change" as const, id: d.id, style: size, unset: [] as string[] };
  if (d.handle) return { type: "qv-change" as const, id: d.id, style: { ...at, ...size }, unset: move };
  if (d.free) return { type: "qv-change" as const, id: d.id, style: at, unset: move };
  return { type: "qv-change" as const, id: d.id, style: { ...at, ...size }, unset: move };
}

export function Overlay({ edit }: { edit: EditSettings }) {
  const [, redraw] = useState(0);
  const drag = useRef<Drag | null>(null);
  const hoverId = useRef<string | null>(null);
  const [hover, setHover] = useState<string | null>(null);
  const [guides, setGuides] = useState<{ x: number | null; y: number | null }>({ x: null, y: null });

  // Keep the outlines on the blocks while the page moves under them.
  useEffect(() => {
    if (!edit.edit) return;
    let raf = 0;
    const loop = () => {
      redraw((n) => (n + 1) % 1e6);
      raf = requestAnimationFrame(loop);
    };
    raf = requestAnimationFrame(loop);
    return () => cancelAnimationFrame(raf);
  }, [edit.edit]);

  useEffect(() => {
    if (!edit.edit) return;
    const onMove = (e: PointerEvent) => {
      const d = drag.current;
      if (d) {
        const dx = e.clientX - d.x;
        const dy = e.clientY - d.y;
        if (!d.moved && !movedEnough(dx, dy, d.free || d.handle !== null)) return;
        d.moved = true;
        if (d.handle) {
          d.next = resize(d.start, d.handle, dx, dy, e.shiftKey && d.handle.length === 2);
        } else {
          let left = d.start.left + dx;
          let top = d.start.top + dy;
          let gx: number | null = null;
          let gy: number | null = null;
          if (!e.shiftKey) {
            const sx = snapAxis(left, d.start.width, d.parent.width, edit.zoom);
            const sy = snapAxis(top, d.start.height, d.parent.height, edit.zoom);
            left = sx.pos;
            top = sy.pos;
            gx = sx.guide === null ? null : d.parent.left + sx.guide;
            gy = sy.guide === null ? null : d.parent.top + sy.guide;
          }
          setGuides({ x: gx, y: gy });
          d.next = { ...d.start, left, top };
        }
        const t = d.next;
        d.el.style.translate = d.handle ? "" : `${t.left - d.start.left}px ${t.top - d.start.top}px`;
        if (d.handle) {
          d.el.style.width = `${t.width}px`;
          d.el.style.height = `${t.height}px`;
        }
        return;
      }
      if (edit.interact) return;
      const el = blockAt(e.target);
      const id = el?.getAttribute(BLOCK_ATTR) ?? null;
      if (id !== hoverId.current) {
        hoverId.current = id;
        setHover(id);
        toDesigner({ type: "qv-hover", id });
      }
    };
    const onDown = (e: PointerEvent) => {
      if (edit.interact || e.button !== 0) return;
      const target = e.target instanceof Element ? e.target : null;
      if (target?.closest(".qv-editlayer-handle")) return;
      const el = blockAt(e.target);
      if (!el) return;
      e.preventDefault();
      e.stopPropagation();
      const id = el.getAttribute(BLOCK_ATTR) ?? "";
      toDesigner({ type: "qv-pick", id });
      if (id === edit.selected && !edit.fixed.includes(id)) startDrag(el, id, null, e);
    };
    const onUp = () => {
      const d = drag.current;
      drag.current = null;
      setGuides({ x: null, y: null });
      if (!d) return;
      d.el.style.translate = "";
      d.el.style.width = d.inline.width;
      d.el.style.height = d.inline.height;
      if (d.moved) toDesigner(changeFor(d));
    };
    const swallow = (e: Event) => {
      if (!edit.interact && blockAt(e.target)) {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (t && (t.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(t.tagName))) return;
      const m = editingKey(e);
      if (m) {
        e.preventDefault();
        toDesigner(m);
      }
    };
    window.addEventListener("pointermove", onMove, true);
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("pointerup", onUp, true);
    window.addEventListener("click", swallow, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("pointermove", onMove, true);
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("pointerup", onUp, true);
      window.removeEventListener("click", swallow, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [edit]);

  function startDrag(el: HTMLElement, id: string, handle: Handle | null, e: { clientX: number; clientY: number }) {
    const { rect, parent } = boxIn(el);
    drag.current = { id, el, free: isFree(el), handle, x: e.clientX, y: e.clientY, start: rect, parent, moved: false, next: rect, inline: { width: el.style.width, height: el.style.height } };
  }

  if (!edit.edit) return null;
  const sel = blockEl(edit.selected);
  const hov = blockEl(edit.hover ?? hover);
  const frame = (el: HTMLElement | null, cls: string, id: string | null) => {
    if (!el) return null;
    const r = el.getBoundingClientRect();
    const name = id ? (edit.names[id] ?? id) : "";
    return (
      <div className={`qv-editlayer-box ${cls}`} style={{ left: r.left, top: r.top, width: r.width, height: r.height }}>
        {cls === "qv-editlayer-selected" && <span className="qv-editlayer-name">{name}</span>}
      </div>
    );
  };
  const handles = sel && edit.selected && !edit.fixed.includes(edit.selected) ? (isFree(sel) ? FREE_HANDLES : FLOW_HANDLES) : [];
  const sr = sel?.getBoundingClientRect();
  return (
    <div className="qv-editlayer" aria-hidden>
      {hov !== sel && frame(hov, "qv-editlayer-hover", null)}
      {frame(sel, "qv-editlayer-selected", edit.selected)}
      {sr &&
        handles.map((h) => {
          const x = h.includes("w") ? sr.left : h.includes("e") ? sr.right : sr.left + sr.width / 2;
          const y = h.includes("n") ? sr.top : h.includes("s") ? sr.bottom : sr.top + sr.height / 2;
          return (
            <div
              key={h}
              className={`qv-editlayer-handle qv-handle-${h}`}
              style={{ left: x, top: y }}
              onPointerDown={(e: ReactPointerEvent) => {
                e.preventDefault();
                e.stopPropagation();
                if (sel && edit.selected) startDrag(sel, edit.selected, h, e);
              }}
            />
          );
        })}
      {guides.x !== null && <div className="qv-editlayer-guide qv-guide-x" style={{ left: guides.x }} />}
      {guides.y !== null && <div className="qv-editlayer-guide qv-guide-y" style={{ top: guides.y }} />}
    </div>
  );
}
