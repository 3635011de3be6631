import { describe, expect, it } from "vitest";
import { fitTabs } from "./navfit";

describe("top bar tabs", () => {
  it.each([
    ["all fit at full size", [100, 100], [80, 80], 200, 30, { compact: false, shown: 2 }],
    ["all fit once compact", [100, 100], [80, 80], 199, 30, { compact: true, shown: 2 }],
    ["the first that fit beside the menu button", [100, 100, 100], [80, 80, 80], 200, 30, { compact: true, shown: 2 }],
    ["the menu button's room counts", [100, 100, 100], [80, 80, 80], 189, 30, { compact: true, shown: 1 }],
    ["none fit", [100], [80], 50, 30, { compact: true, shown: 0 }],
    ["no tabs", [], [], 0, 30, { compact: false, shown: 0 }],
  ])("%s", (_, widths, compact, room, more, fit) => {
    expect(fitTabs(widths as number[], compact as number[], room as number, more as number)).toEqual(fit);
  });
});
