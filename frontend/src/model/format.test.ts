import { describe, expect, it } from "vitest";
import { sizeText, timeLeft } from "./format";
import { fill, localise } from "./i18n";
import { tr } from "../testing/catalogue";

const GiB = 1024 ** 3;

describe("sizeText", () => {
  it.each([
    ["en", 0, "1 KB"],
    ["en", 1, "1 KB"],
    ["en", 1536, "2 KB"],
    ["en", 1024 * 1024 - 1, "1024 KB"],
    ["en", 1024 * 1024, "1 MB"],
    ["en", 5.25 * 1024 * 1024, "5.3 MB"],
    ["en", 1.5 * GiB, "1.5 GB"],
    ["en", 12 * GiB, "12 GB"],
    ["ru", 0, "1 КБ"],
    ["ru", 1.5 * GiB, "1,5 ГБ"],
    ["en", -1, "?"],
  ])("%s %d bytes -> %s", (lang, n, want) => {
    expect(sizeText(n, tr(lang), lang)).toBe(want);
  });
});

describe("timeLeft", () => {
  it.each([
    [NaN, ""],
    [Infinity, ""],
    [0, ""],
    [-5, ""],
    [59, "less than a minute"],
    [60, "1 min"],
    [89, "1 min"],
    [91, "2 min"],
    [3569, "59 min"],
    [3570, "1 h 0 min"],
    [2 * 3600 + 25 * 60, "2 h 25 min"],
  ])("%d s -> %j", (s, want) => {
    expect(timeLeft(s, tr("en"))).toBe(want);
  });
});

describe("fill", () => {
  it.each([
    [{ a: "{n} of {total}" }, "a", { n: 3, total: 9 }, "3 of 9"],
    [{ a: "{n} of {total}" }, "a", { n: 3 }, "3 of {total}"],
    [{}, "missing.key", {}, "missing.key"],
  ])("%j %s", (strings, key, vars, want) => {
    expect(fill(strings, key, vars)).toBe(want);
  });
});

describe("localise", () => {
  it.each([
    ["plain", "ru", "plain"],
    [{ ru: "Главная", en: "Home" }, "ru", "Главная"],
    [{ ru: "Главная", en: "Home" }, "uk", "Home"],
    [{ pt: "Início", en: "Home" }, "pt-BR", "Início"],
    [{ ru: "", de: "Start" }, "fr", "Start"],
    [{ ru: "" }, "fr", ""],
    [null, "en", ""],
    [["x"], "en", ""],
  ])("%j in %s", (value, lang, want) => {
    expect(localise(value, lang)).toBe(want);
  });
});
