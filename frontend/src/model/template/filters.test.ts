import { describe, expect, it } from "vitest";
import { evaluate, type Scope } from "./fill";

const NOW = new Date(2025, 5, 15, 12, 0, 0).getTime();
const NBSP = "\u00a0";

function run(expr: string, value: unknown, lang = "en"): unknown {
  const s: Scope = { api: { v: value }, launcher: {}, lang, now: NOW };
  return evaluate(`api.v | ${expr}`, s);
}

const ago = (seconds: number) => Math.floor(NOW / 1000) + seconds;

describe("filters", () => {
  it.each<[string, unknown, string, unknown]>([
    ["number", 1234.567, "en", "1,234.57"],
    ["number", 1234.567, "ru", `1${NBSP}234,57`],
    ["num:0", "1234,567", "ru", `1${NBSP}235`],
    ["number:12", 1 / 3, "en", "0.33333333"],
    ["number:-1", 2.5, "en", "3"],
    ["number", "abc", "en", "abc"],
    ["int", 2.6, "en", 3],
    ["int", "x", "en", "x"],
    ["round:2", 3.14159, "en", 3.14],
    ["round", "2,5", "en", 3],
    ["compact", 1250000, "en", "1.3M"],
    ["compact", 1287, "ru", `1,3${NBSP}тыс.`],
    ["compact", 1250000, "uk", `1,3${NBSP}млн`],
    ["percent", 12.345, "en", "12.3%"],
    ["percent", 12.345, "ru", "12,3%"],
    ["ratio", 0.5, "en", "50%"],
    ["bytes", 512, "en", "512 B"],
    ["bytes", 1536, "en", "1.5 KB"],
    ["bytes", 1536, "ru", "1,5 КБ"],
    ["bytes", 1024 ** 3 * 2, "ru", "2,0 ГБ"],
    ["bytes", -2048, "en", "-2.0 KB"],
    ["bytes", 1024 ** 6, "en", "1048576.0 TB"],
    ["plus:2", 1, "en", 3],
    ["minus:'1,5'", 3, "en", 1.5],
    ["times:x", 3, "en", 3],
    ["div:0", 3, "en", 3],
    ["times:x", "1,5", "en", "1,5"],
    ["plus:", " 7 ", "en", " 7 "],
    ["div:0", true, "en", true],
    ["div:2", 3, "en", 1.5],
    ["upper", "ёж", "ru", "ЁЖ"],
    ["lower", "ABC", "en", "abc"],
    ["upper", "", "en", ""],
    ["capitalize", "élan vital", "en", "Élan vital"],
    ["trim", "  a b  ", "en", "a b"],
    ["truncate:5", "abcdefgh", "en", "abcd..."],
    ["truncate:5", "abcde", "en", "abcde"],
    ["truncate:4", "ab cdef", "en", "ab..."],
    ["truncate:0", "abc", "en", "..."],
    ["truncate", "x".repeat(81), "en", `${"x".repeat(79)}...`],
    ["replace:a:o", "banana", "en", "bonono"],
    ["replace:'':x", "ab", "en", "ab"],
    ["pad", 7, "en", "07"],
    ["pad:4:' '", 7, "en", "   7"],
    ["pad:99", 7, "en", `${"0".repeat(19)}7`],
    ["default:'-'", "", "en", "-"],
    ["default:'-'", 0, "en", 0],
    ["yesno", true, "en", "да"],
    ["yesno", 0, "en", "нет"],
    ["yesno:on:off", "false", "en", "off"],
    ["not", "", "en", true],
    ["not", 1, "en", false],
    ["join", [1, { a: 1 }], "en", '1, {"a":1}'],
    ["join:' / '", ["a", "b"], "en", "a / b"],
    ["join", "text", "en", "text"],
    ["length", [1, 2, 3], "en", 3],
    ["length", "ёжик", "en", 4],
    ["length", { a: 1, b: 2 }, "en", 2],
    ["length", 55, "en", 0],
    ["first", [4, 5], "en", 4],
    ["last", [4, 5], "en", 5],
    ["first", "ab", "en", "ab"],
    ["json", { a: [1] }, "en", '{"a":[1]}'],
    ["no_such_filter:1", "same", "en", "same"],
    ["UPPER", "mixed", "en", "MIXED"],
  ])("%s of %j in %s", (expr, input, lang, want) => {
    expect(run(expr, input, lang)).toEqual(want);
  });

  it.each<[string, unknown, string, string]>([
    ["date", "5.1.2025", "ru", "05.01.2025"],
    ["date", "5.1.2025", "en", "1/5/2025"],
    ["time", "5.1.2025 9:05", "en", "09:05"],
    ["time:seconds", new Date(2025, 0, 5, 9, 5, 7).getTime(), "en", "09:05:07"],
    ["datetime", "5.1.2025 18:30", "ru", "05.01.2025 18:30"],
    ["date", "never", "en", "never"],
    ["ago", ago(-30), "en", "30 seconds ago"],
    ["ago", ago(-300), "ru", "5 минут назад"],
    ["ago", ago(-3 * 3600), "en", "3 hours ago"],
    ["ago", ago(-86400), "ru", "вчера"],
    ["ago", ago(-86400), "en", "yesterday"],
    ["ago", ago(-86400), "uk", "учора"],
    ["ago", ago(-40 * 86400), "en", "last month"],
    ["ago", ago(-2 * 365 * 86400), "ru", "2 года назад"],
    ["ago", ago(3600), "en", "in 1 hour"],
  ])("%s of %j in %s", (expr, input, lang, want) => {
    expect(run(expr, input, lang)).toBe(want);
  });
});
