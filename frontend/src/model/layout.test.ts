import { describe, expect, it } from "vitest";
import { walkLayout, mergeProps } from "./block";
import { currentPage, defaultLayout, livePages, readLayout } from "./layout";
import { blockLook, blockRules, layoutRules, px } from "./style";

describe("layout", () => {
  const valid = {
    frame: { id: "f", type: "box", children: [{ id: "o", type: "outlet" }, "junk"] },
    pages: [{ id: "home", root: { id: "r", type: "text" } }],
  };
  it.each<[string, unknown, string]>([
    ["missing", undefined, "default"],
    ["not an object", [1, 2], "default"],
    ["no frame", { pages: valid.pages }, "default"],
    ["empty pages", { frame: valid.frame, pages: [] }, "default"],
    ["pages not a list", { frame: valid.frame, pages: {} }, "default"],
    ["pages without roots", { frame: valid.frame, pages: [{ id: "x" }] }, "default"],
    ["valid", valid, "theme"],
  ])("%s -> %s design", (_n, page, want) => {
    const l = readLayout(page);
    expect(l.frame.id === "frame" ? "default" : "theme").toBe(want);
  });

  it("drops children that are not blocks", () => {
    expect(readLayout(valid).frame.children?.map((c) => c.id)).toEqual(["o"]);
  });

  it("lays the default design out as described", () => {
    const l = defaultLayout();
    const ids = [...walkLayout(l)].map((b) => `${b.id}:${b.type}`);
    expect(ids).toEqual([
      "frame:box", "navbar:navbar", "outlet:outlet", "footer:box", "statusbar:statusbar",
      "home:box", "hero:box", "title:text", "info:box", "herald:herald", "timer:countdown",
      "rail:box", "online:online", "rail-line:ornament", "links:links",
    ]);
    expect(l.pages[0]).toMatchObject({ id: "home", nav: true, title: { ru: "Главная", en: "Home" } });
  });

  it("shows the news page only with news and falls back to the first page", () => {
    const l = readLayout({
      frame: valid.frame,
      pages: [valid.pages[0], { id: "news", when: "news", root: { type: "news" } }],
    });
    expect(livePages(l, false).map((p) => p.id)).toEqual(["home"]);
    expect(livePages(l, true).map((p) => p.id)).toEqual(["home", "news"]);
    expect(currentPage(livePages(l, false), "news")?.id).toBe("home");
  });

  it("overlays props on defaults, ignoring nulls", () => {
    expect(mergeProps({ a: 1, b: 2 }, { b: 3, c: null })).toEqual({ a: 1, b: 3 });
  });
});

describe("style properties", () => {
  it.each([
    [12, "12px"],
    ["12", "12px"],
    ["-4.5", "-4.5px"],
    ["50%", "50%"],
    ["calc(100% - 4px)", "calc(100% - 4px)"],
    ["", undefined],
    [null, undefined],
  ])("px(%j) = %j", (v, want) => expect(px(v)).toBe(want));

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ["absolute defaults to the top left, above siblings", { position: "absolute" },
      { position: "absolute", left: 0, top: 0, zIndex: 35 }],
    ["absolute from the right", { position: "absolute", right: 10 },
      { right: "10px", top: 0 }],
    ["centred on y", { position: "absolute", right: "1.1%", top: "52.9%", center: "y" },
      { right: "1.1%", top: "50%", transform: "translate(0, -50%)" }],
    ["fixed size does not shrink", { width: 200 }, { width: "200px", flexShrink: 0 }],
    ["padding values", { padding: "4 8 12% 0" }, { padding: "4px 8px 12% 0px" }],
    ["letter spacing in hundredths", { letterSpacing: 25 }, { letterSpacing: "0.25em" }],
    ["line height in percent", { lineHeight: 140 }, { lineHeight: 1.4 }],
    ["opacity in percent", { opacity: "40" }, { opacity: 0.4 }],
    ["scale 100 has no effect", { scale: 100 }, {}],
    ["rotate and scale", { rotate: 5, scale: 120 }, { transform: "rotate(5deg) scale(1.2)" }],
    ["theme fonts", { fontFamily: "@title" }, { fontFamily: "var(--qv-font-title)" }],
    ["a family falls back to the body font", { fontFamily: "Oswald" },
      { fontFamily: '"Oswald", var(--qv-font-body)' }],
    ["gradient over the picture", { gradient: "linear-gradient(red, blue)", backgroundImage: "media/a.webp" },
      { backgroundImage: 'linear-gradient(red, blue), url("media/a.webp")', backgroundSize: "cover", backgroundRepeat: "no-repeat" }],
    ["border with the default colour", { borderWidth: 2 },
      { border: "2px solid color-mix(in srgb, var(--qv-accent) 45%, transparent)" }],
    ["cut shape default", { shape: "cut" }, { "--qv-cut": "14px" }],
    ["empty values do nothing", { width: "", color: "", opacity: "" }, {}],
  ])("%s", (_n, style, want) => {
    const look = blockLook(style);
    expect(look.style).toEqual(expect.objectContaining(want));
    if (Object.keys(want).length === 0) expect(look.style).toEqual({});
  });

  it("marks animations and hover effects for the look to draw", () => {
    const look = blockLook({ animation: "float", animationDelay: 300, animationSpeed: 50, hover: "lift", surface: "glass" });
    expect(look.attrs).toEqual({ "data-anim": "float", "data-hover": "lift" });
    expect(look.style).toMatchObject({ "--qv-anim-delay": "300ms", "--qv-anim-speed": "0.5" });
    expect(look.classes).toEqual(["qv-surface-glass"]);
  });
});

describe("block style rules", () => {
  it.each([
    ["color: red", '/* hero */\n[data-qv-id="hero"] { color: red }\n'],
    ["& { color: red } & > p { margin: 0 }",
      '/* hero */\n[data-qv-id="hero"] { color: red } [data-qv-id="hero"] > p { margin: 0 }\n'],
  ])("%s", (css, want) => expect(blockRules("hero", css)).toBe(want));

  it("escapes quotes in ids and collects every block in order", () => {
    expect(blockRules('a"b', "x: y")).toContain('[data-qv-id="a\\"b"]');
    const sheet = layoutRules([...walkLayout(defaultLayout())]);
    expect(sheet).toContain("/* rail */");
  });
});
