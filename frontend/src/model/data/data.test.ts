import { describe, expect, it } from "vitest";
import { listFrom } from "./listSource";
import { meterView } from "./meter";
import { apiRoot, mergeAnswer, type SourceEntry } from "./sources";

describe("list from a source value", () => {
  it.each<[string, unknown, unknown[]]>([
    ["nothing", undefined, []],
    ["a list", [1, 2], [1, 2]],
    ["an object whose only member holds a list", { players: [{ n: 1 }] }, [{ n: 1 }]],
    ["a named list among more members", { total: 2, meta: [9], rows: [1, 2] }, [1, 2]],
    ["the first named list in member order", { entries: [3], items: [4] }, [3]],
    [
      "members a and b without a list",
      { a: 1, b: { x: 2 } },
      [
        { $key: "a", value: 1 },
        { x: 2, $key: "b" },
      ],
    ],
    ["an only member that is no list", { a: "x" }, [{ $key: "a", value: "x" }]],
    ["a named member that is no list", { items: 3, b: 4 }, [{ $key: "items", value: 3 }, { $key: "b", value: 4 }]],
    ["text", "abc", []],
    ["a number", 5, []],
  ])("%s", (_name, v, items) => {
    expect(listFrom(v)).toEqual(items);
  });
});

describe("meter", () => {
  it.each<[unknown, unknown, string, string, string, number]>([
    ["1 234,5", "2469", "percent", "ru", "50\u00a0%", 6],
    ["70", "100", "percent", "en", "70%", 8],
    ["150", "100", "percent", "en", "100%", 12],
    ["-5", "100", "percent", "en", "0%", 0],
    ["50", "0", "percent", "en", "50%", 6],
    ["50", "", "percent", "en", "50%", 6],
    ["1234,56", "2000", "value", "ru", "1\u00a0234,6 / 2\u00a0000", 7],
    ["3", "4", "value", "en", "3 / 4", 9],
    ["3", "4", "none", "en", "", 9],
    ["lots", "100", "percent", "en", "-", 0],
    ["", "100", "value", "en", "-", 0],
  ])("%j of %j as %s in %s", (value, max, display, lang, caption, segments) => {
    const v = meterView(value, max, display, lang);
    expect(v.caption).toBe(caption);
    expect(v.segments).toBe(segments);
    expect(v.fraction).toBeGreaterThanOrEqual(0);
    expect(v.fraction).toBeLessThanOrEqual(1);
  });
});

describe("data source answers", () => {
  const good: SourceEntry = { ok: true, data: { online: 5 }, at: 1 };
  it.each<[string, SourceEntry | undefined, object, Partial<SourceEntry>]>([
    ["a failure after a good answer keeps the data", good, { ok: false, error: "HTTP 500", text: "<html>" }, { ok: true, data: { online: 5 }, error: "HTTP 500" }],
    ["a failure first is kept as it is", undefined, { ok: false, error: "down", text: "x" }, { ok: false, text: "x", error: "down" }],
    ["a good answer replaces everything", { ...good, error: "old" }, { ok: true, text: "new" }, { ok: true, text: "new" }],
    ["a failure after a failure replaces it", { ok: false, error: "a", at: 1 }, { ok: false, error: "b" }, { ok: false, error: "b" }],
  ])("%s", (_n, prev, answer, want) => {
    const got = mergeAnswer(prev, answer, 2);
    expect(JSON.parse(JSON.stringify(got))).toEqual({ ...want, at: 2 });
  });

  it("offers data when there is data, else text", () => {
    expect(apiRoot({ a: { ok: true, data: [1], at: 0 }, b: { ok: true, text: "t", at: 0 }, c: { ok: true, data: null, text: "n", at: 0 } })).toEqual({
      a: [1],
      b: "t",
      c: "n",
    });
  });
});
