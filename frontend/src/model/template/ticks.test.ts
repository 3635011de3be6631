import { describe, expect, it } from "vitest";
import { readsTime } from "./expr";

describe("templates that read the time", () => {
  it.each([
    ["{{ now | date }}", true],
    ["{{api.news.0.date|ago}}", true],
    ["{{ launcher.days }} days", true],
    ["{{ item.nowhere }}", false],
    ["{{ api.known.now }}", false],
    ["now and days, no template", false],
    ["{{launcher.players}}", false],
  ])("%s -> %s", (text, want) => expect(readsTime({ props: { text } })).toBe(want));
});
