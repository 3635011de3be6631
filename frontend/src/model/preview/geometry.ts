// Geometry of the editing overlay: drag thresholds, snapping to the parent and resizing.

export const MOVE_THRESHOLD = 3;
export const FREE_THRESHOLD = 6; // a block that must first become freely placed
export const SNAP = 4;
export const MIN_SIZE = 8;

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function movedEnough(dx: number, dy: number, free: boolean): boolean {
  const t = free ? MOVE_THRESHOLD : FREE_THRESHOLD;
  return Math.abs(dx) >= t || Math.abs(dy) >= t;
}

// Snaps a start position so that the block's start, middle or end meets the parent's start,
// middle or end, within SNAP / zoom pixels. Returns the position and the guide it met, if any.
export function snapAxis(pos: number, size: number, parent: number, zoom: number): { pos: number; guide: number | null } {
  const within = SNAP / (zoom > 0 ? zoom : 1);
  const candidates = [
    { pos: 0, guide: 0 },
    { pos: (parent - size) / 2, guide: parent / 2 },
    { pos: parent - size, guide: parent },
  ];
  let best: { pos: number; guide: number | null } = { pos, guide: null };
  let dist = within;
  for (const c of candidates) {
    const d = Math.abs(pos - c.pos);
    if (d <= dist) {
      best = c;
      dist = d;
    }
  }
  return best;
}

export type Handle = "n" | "s" | "e" | "w" | "ne" | "nw" | "se" | "sw";

export const FREE_HANDLES: Handle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];
export const FLOW_HANDLES: Handle[] = ["e", "s", "se"];

// Resizes a rectangle by a handle moved by dx, dy. keepRatio (Shift) holds the proportions at
// corners. Sizes never go below MIN_SIZE; the opposite edge stays put.
export function resize(r: Rect, handle: Handle, dx: number, dy: number, keepRatio: boolean): Rect {
  let { left, top, width, height } = r;
  const right = left + width;
  const bottom = top + height;
  if (handle.includes("e")) width = r.width + dx;
  if (handle.includes("w")) width = r.width - dx;
  if (handle.includes("s")) height = r.height + dy;
  if (handle.includes("n")) height = r.height - dy;
  if (keepRatio && handle.length === 2 && r.width > 0 && r.height > 0) {
    const ratio = r.width / r.height;
    if (Math.abs(width / r.width) >= Math.abs(height / r.height)) height = width / ratio;
    else width = height * ratio;
  }
  width = Math.max(MIN_SIZE, width);
  height = Math.max(MIN_SIZE, height);
  if (handle.includes("w")) left = right - width;
  if (handle.includes("n")) top = bottom - height;
  return { left, top, width, height };
}
