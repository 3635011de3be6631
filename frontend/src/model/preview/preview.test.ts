import { describe, expect, it } from "vitest";
import { movedEnough, resize, snapAxis } from "./geometry";
import { MAX_ELEMENTS, MAX_LEVELS, outline, type OutlineNode } from "./outline";

function el(name: string, attrs: Record<string, string> = {}, children: OutlineNode[] = []): OutlineNode {
  return {
    nodeType: 1,
    nodeName: name.toUpperCase(),
    nodeValue: null,
    attributes: Object.entries(attrs).map(([n, value]) => ({ name: n, value })),
    childNodes: children,
  };
}
const text = (t: string): OutlineNode => ({ nodeType: 3, nodeName: "#text", nodeValue: t, childNodes: [] });

describe("outline of the markup", () => {
  it("indents by level and leaves scripts, styles and templates out", () => {
    const tree = el("div", { id: "root" }, [
      el("script", {}, [text("x()")]),
      el("style", {}, [text("a{}")]),
      el("template", {}, [el("p")]),
      el("p", { class: "a" }, [text("  hello \n world ")]),
      el("svg", { viewBox: "0 0 1 1" }, [el("path", { d: "M0" })]),
      el("div", { "data-qv-layer": "embers" }, [el("i"), el("i")]),
    ]);
    expect(outline(tree)).toBe(
      [
        '<div id="root">',
        '  <p class="a">',
        '    "hello world"',
        '  <svg viewBox="0 0 1 1">…</svg>',
        '  <div data-qv-layer="embers">… 2 embers</div>',
      ].join("\n"),
    );
  });

  it.each<[string, string, number]>([
    ["title", "a".repeat(200), 200],
    ["title", "a".repeat(201), 200],
    ["style", "b".repeat(160), 160],
    ["style", "b".repeat(161), 160],
  ])("cuts %s values at their limit", (name, value, len) => {
    const line = outline(el("div", { [name]: value }));
    const shown = line.slice(`<div ${name}="`.length, -2);
    expect(Array.from(shown).length).toBe(len);
    expect(shown.endsWith("...")).toBe(value.length > len);
  });

  it("cuts long texts to 90 characters", () => {
    const line = outline(el("p", {}, [text("x".repeat(100))])).split("\n")[1] ?? "";
    expect(line.trim()).toBe(`"${"x".repeat(87)}..."`);
  });

  it("stops at 40 levels and 4000 elements", () => {
    let deep = el("b");
    for (let i = 0; i < 60; i++) deep = el("div", {}, [deep]);
    expect(outline(deep).split("\n").length).toBe(MAX_LEVELS);
    const wide = el("div", {}, Array.from({ length: 5000 }, () => el("span")));
    expect(outline(wide).split("\n").length).toBe(MAX_ELEMENTS);
  });
});

describe("editing geometry", () => {
  it.each<[number, number, boolean, boolean]>([
    [2, 2, true, false],
    [3, 0, true, true],
    [5, 0, false, false],
    [0, -6, false, true],
  ])("a move of %d,%d (free %s) counts: %s", (dx, dy, free, counts) => {
    expect(movedEnough(dx, dy, free)).toBe(counts);
  });

  it.each<[number, number, number, number, number, number | null]>([
    [3, 50, 400, 1, 0, 0],
    [5, 50, 400, 1, 5, null],
    [5, 50, 400, 0.5, 0, 0],
    [172, 50, 400, 1, 175, 200],
    [348, 50, 400, 1, 350, 400],
    [100, 50, 400, 1, 100, null],
  ])("snaps %d (size %d in %d, zoom %d) to %d", (pos, size, parent, zoom, want, guide) => {
    expect(snapAxis(pos, size, parent, zoom)).toEqual({ pos: want, guide });
  });

  const r = { left: 10, top: 10, width: 100, height: 50 };
  it.each<[string, Parameters<typeof resize>, object]>([
    ["right edge", [r, "e", 20, 99, false], { left: 10, top: 10, width: 120, height: 50 }],
    ["left edge keeps the right", [r, "w", 20, 0, false], { left: 30, top: 10, width: 80, height: 50 }],
    ["never below 8 pixels", [r, "se", -500, -500, false], { left: 10, top: 10, width: 8, height: 8 }],
    ["Shift keeps proportions at corners", [r, "se", 100, 0, true], { left: 10, top: 10, width: 200, height: 100 }],
    ["Shift at an edge does not", [r, "s", 100, 10, true], { left: 10, top: 10, width: 100, height: 60 }],
    ["top left corner", [r, "nw", 10, 10, false], { left: 20, top: 20, width: 90, height: 40 }],
  ])("%s", (_n, args, want) => {
    expect(resize(...args)).toEqual(want);
  });
});
