import { describe, expect, it } from "vitest";
import { normaliseTheme, parseColour } from "./theme";
import { adjust, brightness, contrast, derive, textOn } from "./colours";
import { embers } from "./embers";

describe("colours", () => {
  it.each([
    ["#AED24F", "#aed24f"],
    ["aed24f", "#aed24f"],
    [" #A1b2C3 ", "#a1b2c3"],
    ["#abc", null],
    ["abc", null],
    ["#aed24", null],
    ["#gggggg", null],
    [12, null],
  ])("%j reads as %j", (v, want) => expect(parseColour(v)).toBe(want));

  it("falls back to the setting's default for an unreadable colour", () => {
    const t = normaliseTheme({ colors: { accent: "#f00", text: "#FFFFFF", buttonText: "zz" } });
    expect(t.colors.accent).toBe("#aed24f");
    expect(t.colors.text).toBe("#ffffff");
    expect(t.colors.buttonText).toBe("");
  });

  it("derives the bright and deep accents and the button text", () => {
    const d = derive(normaliseTheme({}));
    expect(d.titleTop).toBe("#ffffff");
    expect(d.titleMid).toBe(d.accentBright);
    expect(d.ember).toBe(d.accentBright);
    // The default accent is bright: dark text on it.
    expect(brightness("#aed24f")).toBeGreaterThan(0.55);
    expect(d.buttonText).toBe("#0c0c0d");
    expect(derive(normaliseTheme({ colors: { accent: "#402060" } })).buttonText).toBe("#f7f5f3");
    expect(derive(normaliseTheme({ colors: { buttonText: "#123456" } })).buttonText).toBe("#123456");
  });

  // The stop button's text: white on the default red reads at about 3:1, dark text at 5.8:1.
  it.each([
    ["#d2705f", "#0c0c0d"],
    ["#8b1a1a", "#f7f5f3"],
    ["#ff4d4d", "#0c0c0d"],
    ["#202020", "#f7f5f3"],
  ])("text on %s is %s, at 4.5:1 or more", (bg, text) => {
    expect(textOn(bg)).toBe(text);
    expect(contrast(textOn(bg), bg)).toBeGreaterThanOrEqual(4.5);
  });

  it.each([
    ["#808080", 0, 1, 0, "#808080"],
    ["#ff0000", 120, 1, 0, "#00ff00"],
    ["#ff0000", 0, 1, 0.5, "#ffffff"],
    ["#ff0000", 0, 0, 0, "#808080"],
  ])("adjust %s by %d, x%d, +%d", (hex, dh, s, dl, want) => {
    expect(adjust(hex, dh, s, dl)).toBe(want);
  });
});

describe("normalising the theme", () => {
  it("gives every default for an empty or broken theme", () => {
    for (const raw of [{}, null, [], "x", 5]) {
      const t = normaliseTheme(raw);
      expect(t.fonts.title).toBe("Cinzel");
      expect(t.effects.emberCount).toBe(12);
      expect(t.shapes.ornaments).toBe(true);
      expect(t.window).toEqual({ width: 1200, height: 700 });
      expect(t.effects.preloader).toBe("ornate");
    }
  });

  it.each([
    [false, "off"],
    ["off", "off"],
    ["plain", "plain"],
    ["logo", "logo"],
    ["ornate", "ornate"],
    ["fancy", "ornate"],
    [true, "ornate"],
    [undefined, "ornate"],
  ])("preloader %j -> %s", (v, want) => {
    expect(normaliseTheme({ effects: { preloader: v } }).effects.preloader).toBe(want);
  });

  it.each([
    ["effects.emberCount", 500, 60],
    ["effects.emberCount", -3, 0],
    ["effects.preloaderTime", 0, 1],
    ["effects.preloaderTime", 20, 8],
    ["fonts.titleScale", 10, 50],
    ["background.dim", 100, 90],
    ["shapes.radius", "12", 12],
    ["shapes.radius", "wide", 8],
  ])("%s = %j clamps to %d", (path, v, want) => {
    const [a, b] = path.split(".") as [string, string];
    const t = normaliseTheme({ [a]: { [b]: v } }) as unknown as Record<string, Record<string, number>>;
    expect(t[a]![b]).toBe(want);
  });

  it("keeps only complete font files and strips quotes", () => {
    const t = normaliseTheme({
      fontFiles: [{ name: '"Runic"', file: "media/runic.woff2" }, { name: "x" }, 7, { name: "", file: "a" }],
    });
    expect(t.fontFiles).toEqual([{ name: "Runic", file: "media/runic.woff2" }]);
  });
});

describe("embers", () => {
  it("takes the first twelve from the table and computes the rest", () => {
    const e = embers(20, 100, 100);
    expect(e).toHaveLength(20);
    expect(e.slice(0, 3).map((x) => x.left)).toEqual([6, 13, 21]);
    expect(e[11]).toMatchObject({ left: 95, duration: 16.5, delay: 10.6 });
    // The 13th ember: 4 + (37 * 12 + 11) mod 91 = 4.
    expect(e[12]).toMatchObject({ left: 4, duration: 11 + (84 % 9), delay: 8.4 });
    expect(e[13]).toMatchObject({ left: ((37 * 13 + 11) % 91) + 4, duration: 11 + (91 % 9) });
  });

  it.each([
    [12, 200, 100, 12, 6.5],
    [12, 10, 100, 12, 13 / 0.3],
    [80, 100, 100, 60, 13],
    [-1, 100, 100, 0, null],
  ])("count %d at speed %d%%", (count, speed, size, n, firstDuration) => {
    const e = embers(count, speed, size);
    expect(e).toHaveLength(n);
    if (firstDuration === null) expect(e[0]).toBeUndefined();
    else expect(e[0]?.duration).toBeCloseTo(firstDuration);
  });
});
