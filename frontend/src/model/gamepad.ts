// The gamepad's rules without the page: which way a pad points, when a held direction repeats,
// which buttons went down, and which control lies nearest in a direction.

export type Dir = "up" | "down" | "left" | "right";

/** Buttons of the standard mapping that the page uses. */
export const PAD = { a: 0, b: 1, lb: 4, rb: 5, start: 9, up: 12, down: 13, left: 14, right: 15 } as const;

/** The left stick counts only beyond this share of its travel. */
export const DEADZONE = 0.5;

/** The direction the D-pad or, when the D-pad is at rest, the left stick points to. */
export function padDirection(pressed: readonly boolean[], axes: readonly number[]): Dir | null {
  if (pressed[PAD.up]) return "up";
  if (pressed[PAD.down]) return "down";
  if (pressed[PAD.left]) return "left";
  if (pressed[PAD.right]) return "right";
  const x = axes[0] ?? 0;
  const y = axes[1] ?? 0;
  if (Math.max(Math.abs(x), Math.abs(y)) < DEADZONE) return null;
  if (Math.abs(x) > Math.abs(y)) return x > 0 ? "right" : "left";
  return y > 0 ? "down" : "up";
}

/** Buttons down now that were up before. */
export function pressedNow(before: readonly boolean[], now: readonly boolean[]): number[] {
  const out: number[] = [];
  now.forEach((p, i) => p && !before[i] && out.push(i));
  return out;
}

export interface Repeat {
  dir: Dir | null;
  /** When the direction was first held, and when it last moved the focus (milliseconds). */
  since: number;
  last: number;
}

export const idle: Repeat = { dir: null, since: 0, last: 0 };

/** A held direction moves at once, again after `delay`, then every `every` milliseconds. */
export function repeatStep(r: Repeat, dir: Dir | null, now: number, delay = 400, every = 120): { next: Repeat; fire: boolean } {
  if (!dir) return { next: idle, fire: false };
  if (dir !== r.dir) return { next: { dir, since: now, last: now }, fire: true };
  const due = now - r.since >= delay && (r.last === r.since || now - r.last >= every);
  return { next: due ? { ...r, last: now } : r, fire: due };
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

const centre = (b: Box) => ({ x: b.x + b.w / 2, y: b.y + b.h / 2 });

/** The gap between two ranges on one axis, 0 when they overlap. */
function gap(a0: number, a1: number, b0: number, b1: number): number {
  return Math.max(0, b0 - a1, a0 - b1);
}

/**
 * The index of the control nearest to `from` in direction `dir`, or -1. A control counts when it
 * lies beyond the middle of `from` that way; nearness weighs the distance along the way and,
 * twice as much, the sideways gap. With `wrap` (dialogs and menus), a move past the last
 * control comes round to the farthest one on the other side.
 */
export function nearest(from: Box, boxes: readonly Box[], dir: Dir, wrap = false): number {
  const f = centre(from);
  const horizontal = dir === "left" || dir === "right";
  const sign = dir === "right" || dir === "down" ? 1 : -1;
  let best = -1;
  let bestScore = Infinity;
  boxes.forEach((b, i) => {
    const c = centre(b);
    const along = ((horizontal ? c.x - f.x : c.y - f.y) * sign);
    if (along <= 1) return;
    // The near edge must not lie behind the middle of where the focus is.
    const near = horizontal ? (sign > 0 ? b.x : b.x + b.w) : sign > 0 ? b.y : b.y + b.h;
    if ((near - (horizontal ? f.x : f.y)) * sign < 0) return;
    const far = horizontal ? (sign > 0 ? from.x + from.w : from.x) : sign > 0 ? from.y + from.h : from.y;
    const primary = Math.max(0, (near - far) * sign);
    const side = horizontal ? gap(from.y, from.y + from.h, b.y, b.y + b.h) : gap(from.x, from.x + from.w, b.x, b.x + b.w);
    const offset = Math.abs(horizontal ? c.y - f.y : c.x - f.x);
    const score = primary + 2 * side + 0.1 * offset;
    if (score < bestScore) {
      bestScore = score;
      best = i;
    }
  });
  if (best >= 0 || !wrap) return best;
  // Round the other way: the farthest control back, the nearest sideways among equals.
  boxes.forEach((b, i) => {
    const c = centre(b);
    if (c.x === f.x && c.y === f.y) return;
    const back = (horizontal ? c.x : c.y) * sign;
    const offset = Math.abs(horizontal ? c.y - f.y : c.x - f.x);
    const score = back * 1000 + offset;
    if (score < bestScore) {
      bestScore = score;
      best = i;
    }
  });
  return best;
}
