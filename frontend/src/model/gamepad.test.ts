import { describe, expect, it } from "vitest";
import { idle, nearest, padDirection, pressedNow, repeatStep, type Box, type Dir, type Repeat } from "./gamepad";

const buttons = (...down: number[]) => Array.from({ length: 17 }, (_, i) => down.includes(i));

describe("padDirection", () => {
  it.each([
    ["D-pad up", buttons(12), [0, 0], "up"],
    ["D-pad down", buttons(13), [0, 0], "down"],
    ["D-pad left", buttons(14), [0, 0], "left"],
    ["D-pad right", buttons(15), [0, 0], "right"],
    ["D-pad wins over the stick", buttons(12), [0.9, 0], "up"],
    ["stick right", buttons(), [0.8, 0.1], "right"],
    ["stick up (negative y)", buttons(), [0.2, -0.7], "up"],
    ["stick down-left, more left", buttons(), [-0.8, 0.6], "left"],
    ["stick inside the dead zone", buttons(), [0.45, -0.3], null],
    ["nothing", buttons(), [], null],
  ] as const)("%s", (_, pressed, axes, dir) => {
    expect(padDirection(pressed, axes)).toBe(dir);
  });
});

describe("pressedNow", () => {
  it.each([
    [[false, false], [true, false], [0]],
    [[true, false], [true, true], [1]],
    [[true, true], [true, true], []],
    [[], [false, true], [1]],
  ])("%j then %j gives %j", (before, now, out) => {
    expect(pressedNow(before, now)).toEqual(out);
  });
});

describe("repeatStep", () => {
  // Held from 0 ms, polled at these times: moves at once, at 400 ms, then every 120 ms.
  it("moves at once, after the delay, then at the interval", () => {
    let r: Repeat = idle;
    const fired: number[] = [];
    for (const t of [0, 16, 200, 399, 400, 450, 519, 520, 600, 640, 760]) {
      const s = repeatStep(r, "down", t);
      r = s.next;
      if (s.fire) fired.push(t);
    }
    expect(fired).toEqual([0, 400, 520, 640, 760]);
  });

  it.each([
    ["letting go resets", "down", null, 500, false, null],
    ["a new direction moves at once", "down", "left", 50, true, "left"],
    ["the same direction before the delay waits", "down", "down", 100, false, "down"],
  ] as const)("%s", (_, held, now, t, fire, dir) => {
    const s = repeatStep({ dir: held as Dir, since: 0, last: 0 }, now, t);
    expect(s.fire).toBe(fire);
    expect(s.next.dir).toBe(dir);
  });
});

describe("nearest", () => {
  // A top bar of three buttons, a big main button below right, a gear left of it.
  //   [a 0..100]   [b 200..300]   [c 400..500]      (y 0..40)
  //            [gear 250..290]  [main 320..500]     (y 300..360)
  const boxes: Box[] = [
    { x: 0, y: 0, w: 100, h: 40 },
    { x: 200, y: 0, w: 100, h: 40 },
    { x: 400, y: 0, w: 100, h: 40 },
    { x: 250, y: 300, w: 40, h: 60 },
    { x: 320, y: 300, w: 180, h: 60 },
  ];
  it.each([
    ["right along a row", 0, "right", false, 1],
    ["left along a row", 2, "left", false, 1],
    ["nothing further right", 2, "right", false, -1],
    ["down from c lands on the main button under it", 2, "down", false, 4],
    ["down from b lands on the gear under it", 1, "down", false, 3],
    ["up from main goes to c above it", 4, "up", false, 2],
    ["left from main goes to the gear", 4, "left", false, 3],
    ["up from the gear goes to b", 3, "up", false, 1],
    ["wrapping right from c comes round to a", 2, "right", true, 0],
    ["wrapping down from main comes round to the top row, nearest sideways", 4, "down", true, 2],
  ] as const)("%s", (_, from, dir, wrap, want) => {
    const rest = boxes.filter((_, i) => i !== from);
    const got = nearest(boxes[from]!, rest, dir, wrap);
    expect(got < 0 ? -1 : boxes.indexOf(rest[got]!)).toBe(want);
  });

  it("a control overlapping the focus sideways beats a nearer one off to the side", () => {
    const from = { x: 0, y: 0, w: 100, h: 40 };
    // Straight below but farther, and diagonal but nearer.
    const below = { x: 0, y: 150, w: 100, h: 40 };
    const diagonal = { x: 160, y: 60, w: 100, h: 40 };
    expect(nearest(from, [diagonal, below], "down")).toBe(1);
  });
});
