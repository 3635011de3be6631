import { describe, expect, it } from "vitest";
import { blankState } from "../../bridge/types";
import { translator } from "../i18n";
import { evaluate } from "./fill";
import { daysSince, intlLang, launcherFields } from "./launcher";

const NOW = new Date(2025, 5, 15, 12, 0).getTime();

describe("launcher fields", () => {
  it.each<[unknown, number | undefined]>([
    ["1.6.2025", 14],
    ["15.6.2025 11:00", 0],
    ["16.6.2025", undefined],
    ["someday", undefined],
    [undefined, undefined],
    [Math.floor(NOW / 1000) - 3 * 86400, 3],
  ])("days since %j", (start, days) => {
    expect(daysSince(start, NOW)).toBe(days);
  });

  const t = translator({ "unit.gb": "GB", "unit.mb": "MB", "unit.kb": "KB" });
  const info = { serverName: "Ardenfall", tagline: "x50", description: "", links: [], installDir: "/games/a", build: 7, keys: [], accent: "", theme: {}, hasNews: false, hasStatus: true, apis: [] };

  it("holds sizes as size texts and the pending folder over the install folder", () => {
    const f = launcherFields(info, blankState({ state: "install", bytes: 1.5 * 1024 ** 3, fullSize: 0 }), { online: true, players: 5 }, "", t, "ru", NOW);
    expect(f).toMatchObject({ serverName: "Ardenfall", installDir: "/games/a", state: "install", installSize: "1,5 GB", fullSize: "1 KB", players: 5, online: true, build: 7 });
    expect(launcherFields(info, blankState(), null, "/other", t, "en", NOW).installDir).toBe("/other");
  });

  it("gives the default of launcher.players when the status has no player count", () => {
    const launcher = launcherFields(info, blankState(), { online: false }, "", t, "en", NOW);
    expect(evaluate("launcher.players|default:'-'", { api: {}, launcher, lang: "en", now: NOW })).toBe("-");
  });

  it.each([["ru", "ru"], ["en-US", "en-US"], ["", "ru"], ["not a code!", "en"]])("language %j for Intl", (lang, want) => {
    expect(intlLang(lang)).toBe(want);
  });
});
