import { describe, expect, it } from "vitest";
import { marqueeRun } from "./marquee";

describe("marquee run", () => {
  it.each<[number, number, number, number, number]>([
    [600, 200, 60, 4, 800 / 60],
    [600, 250, 60, 4, 1000 / 60],
    [0, 200, 60, 1, 4],
    [100, 1000, 300, 2, 2000 / 300],
    [100, 50, 300, 3, 4],
    [600, 0, 60, 1, 4],
  ])("container %d, copy %d at %d px/s", (container, copy, speed, copies, seconds) => {
    expect(marqueeRun(container, copy, speed)).toEqual({ copies, seconds });
  });
});
