import { describe, expect, it } from "vitest";
import { medallion, tabIcon } from "./keywords";
import { dotCount, dottedTagline, heraldParts, initial, titleSize } from "./text";
import { countdown, fields, readDate } from "./countdown";
import { fontStack } from "./style";

describe("keyword icons", () => {
  it.each([
    ["Регистрация", "https://x.example/", "register"],
    ["Donate", "", "donate"],
    ["Магазин", "https://shop.example", "donate"],
    ["Community", "", "forum"],
    ["Скачать клиент", "", "files"],
    ["Wiki", "", "about"],
    ["О сервере", "", "about"],
    ["Главная", "", "home"],
    ["", "", "home"],
    ["Play", "https://x.example/signup", "register"],
    ["Vote", "https://top.example/", null],
  ])("%s %s -> %s", (title, url, want) => expect(tabIcon(title, url)).toBe(want));

  it.each([
    ["Discord", "https://x", "discord"],
    ["Наш дискорд", "", "discord"],
    ["Help", "https://helpdesk.example", "support"],
    ["Chat", "https://t.me/qv", "telegram"],
    ["Телега", "", "telegram"],
    ["Forum", "", "forum"],
    ["Support forum", "", "support"],
    ["Site", "https://example.org", null],
  ])("medallion %s %s -> %s", (title, url, want) => expect(medallion(title, url)).toBe(want));
});

describe("texts", () => {
  it.each([
    ["Classic PvP x50", "Classic PvP · x50"],
    ["Classic · PvP x50", "Classic · PvP x50"],
    ["Single", "Single"],
    ["", ""],
  ])("tagline %j", (s, want) => expect(dottedTagline(s)).toBe(want));

  it.each([
    ["Interlude x50.000", { lead: "Interlude", last: "x50", small: ".000" }],
    ["High Five · x7", { lead: "High Five", last: "x7", small: "" }],
    ["x1.5", { lead: "", last: "x1", small: ".5" }],
  ])("herald %j", (s, want) => expect(heraldParts(s)).toEqual(want));

  it.each([
    ["Arden", 100, 7.2],
    ["Arden Realm West", 100, 7.2],
    ["Arden Realm Westa", 100, 5.8],
    ["Ardenfall", 100, 5.8],
    ["Stormhollows", 100, 4.4],
    ["Arden", 50, 3.6],
  ])("title %j at %d%% -> %s", (s, scale, want) => expect(titleSize(s, scale)).toBeCloseTo(want));

  it.each([["ardenfall", "A"], ["", "?"], ["  ёлка", "Ё"]])("initial %j", (s, want) =>
    expect(initial(s)).toBe(want),
  );
  it.each([[260, 14], [18, 3], [90, 5]])("%d px of dots -> %d", (w, n) => expect(dotCount(w)).toBe(n));
});

describe("countdown", () => {
  const now = new Date(2026, 5, 1, 12, 0, 0).getTime();
  it.each([
    ["1.6.2026 13:30", new Date(2026, 5, 1, 13, 30).getTime()],
    ["01.06.2026T13:30", new Date(2026, 5, 1, 13, 30).getTime()],
    ["1.6.2026-9:05", new Date(2026, 5, 1, 9, 5).getTime()],
    ["2026-06-01T10:00:00Z", Date.UTC(2026, 5, 1, 10)],
    ["soon", null],
    ["", null],
  ])("reads %j", (s, want) => expect(readDate(s)).toBe(want));

  it.each<[string, string, string, string, string, ReturnType<typeof countdown>]>([
    ["earliest future date", "1.6.2026 13:00", "1.6.2026 12:30; 1.6.2026 11:00", "caption", "dashes",
      { mode: "count", seconds: 1800, caption: "label" }],
    ["all past, counting up", "1.6.2026 10:00", "1.6.2026 11:00", "up", "dashes",
      { mode: "count", seconds: 3600, caption: "done" }],
    ["all past, caption", "1.6.2026 10:00", "", "caption", "dashes",
      { mode: "count", seconds: 0, caption: "done" }],
    ["all past, hide", "1.6.2026 10:00", "", "hide", "dashes", { mode: "hide", seconds: null, caption: "label" }],
    ["all past, parent", "1.6.2026 10:00", "", "parent", "dashes",
      { mode: "hideParent", seconds: null, caption: "label" }],
    ["no dates, dashes", "", "", "caption", "dashes", { mode: "count", seconds: null, caption: "label" }],
    ["no dates, hide", "bad", "", "caption", "hide", { mode: "hide", seconds: null, caption: "label" }],
  ])("%s", (_n, date, dates, after, empty, want) => {
    expect(countdown(date, dates, after, empty, now)).toEqual(want);
  });

  it.each([
    [null, ["--", "--", "--", "--"]],
    [0, ["00", "00", "00", "00"]],
    [90061, ["01", "01", "01", "01"]],
    [100 * 86400, ["100", "00", "00", "00"]],
  ])("fields of %j", (s, want) => expect(fields(s)).toEqual(want));
});

describe("font stacks", () => {
  it.each([
    ["Cinzel", '"Cinzel", "Cinzel Cyrillic", var(--qv-font-body)'],
    ["Raleway", '"Raleway", var(--qv-font-body)'],
    ['Cin"zel', '"Cinzel", "Cinzel Cyrillic", var(--qv-font-body)'],
    ["@title", "var(--qv-font-title)"],
  ])("%s gives %s", (name, stack) => expect(fontStack(name)).toBe(stack));
});
