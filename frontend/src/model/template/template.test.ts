import { describe, expect, it } from "vitest";
import { parseExpression, parsePath, splitOutsideQuotes } from "./expr";
import { evaluate, evaluateSource, fillProps, fillText, withItem, type Scope } from "./fill";
import { readDate, readNumber, toText } from "./values";

const NOW = new Date(2025, 5, 15, 12, 0, 0).getTime();

function scope(extra: Partial<Scope> = {}): Scope {
  return {
    api: { top: { players: [{ name: "Ann" }, { name: "Bo" }, { name: "Cy" }] }, motd: "hello" },
    launcher: { serverName: "Ardenfall", players: undefined, online: true },
    lang: "en",
    now: NOW,
    ...extra,
  };
}

describe("expression grammar", () => {
  it.each([
    ["a.b.c", ["a", "b", "c"]],
    ["a[0].b", ["a", 0, "b"]],
    ["api['my key'].x", ["api", "my key", "x"]],
    ['api["a.b"][2]', ["api", "a.b", 2]],
    ["  item . title  ", ["item", "title"]],
    ["", []],
    ["a[", ["a"]],
  ])("path %j", (text, segments) => {
    expect(parsePath(text)).toEqual(segments);
  });

  it("splits filters and arguments outside quotes only", () => {
    expect(splitOutsideQuotes(`a | replace:'|':"x:y" | b`, "|")).toEqual(["a ", ` replace:'|':"x:y" `, " b"]);
    expect(parseExpression(`x | Replace : ' a|b ' : "c:d" | TRIM`)).toEqual({
      path: ["x"],
      filters: [
        { name: "replace", args: [" a|b ", "c:d"] },
        { name: "trim", args: [] },
      ],
    });
  });
});

describe("values", () => {
  it.each<[unknown, string]>([
    [undefined, ""],
    [null, ""],
    ["", ""],
    [NaN, ""],
    [0, "0"],
    [false, "false"],
    [[1, "a", [2, 3]], "1, a, 2, 3"],
    [{ a: 1 }, '{"a":1}'],
    [1.5, "1.5"],
  ])("text of %j", (v, text) => {
    expect(toText(v)).toBe(text);
  });

  it.each<[unknown, number]>([
    [3, 3],
    ["1,5", 1.5],
    [" 42 ", 42],
    [true, 1],
    [false, 0],
    ["", NaN],
    ["   ", NaN],
    ["abc", NaN],
    [null, NaN],
    [[1], NaN],
  ])("number of %j", (v, n) => {
    expect(readNumber(v)).toBe(n);
  });

  it.each<[unknown, Date | null]>([
    [1700000000, new Date(1700000000 * 1000)],
    ["1700000000", new Date(1700000000 * 1000)],
    [1700000000000, new Date(1700000000000)],
    ["5.1.2025", new Date(2025, 0, 5)],
    ["05.01.2025 18:30", new Date(2025, 0, 5, 18, 30)],
    ["5.1.2025-9:05", new Date(2025, 0, 5, 9, 5)],
    ["5.1.2025T9:05", new Date(2025, 0, 5, 9, 5)],
    ["31.2.2025", null],
    ["2025-01-05T10:00:00Z", new Date(Date.UTC(2025, 0, 5, 10))],
    ["", null],
    ["soon", null],
    [true, null],
  ])("date of %j", (v, d) => {
    expect(readDate(v)).toEqual(d);
  });
});

describe("evaluating templates", () => {
  const items = [{ title: "First", n: 1 }, { title: "Second" }];
  it.each<[string, Scope, unknown]>([
    ["api.top.players | length", scope(), 3],
    ["api.top.players[1].name", scope(), "Bo"],
    ["api.top.players.1.name", scope(), "Bo"],
    ["api.motd", scope(), "hello"],
    ["api.motd.length", scope(), undefined],
    ["api.missing.x", scope(), undefined],
    ["launcher.players | default:'-'", scope(), "-"],
    ["launcher.serverName | upper", scope(), "ARDENFALL"],
    ["lang", scope({ lang: "uk" }), "uk"],
    ["now", scope(), NOW],
    ["title", scope(), undefined],
    ["item.title", withItem(scope(), items[0], 0, 2), "First"],
    ["title", withItem(scope(), items[0], 0, 2), "First"],
    ["index | plus:1", withItem(scope(), items[1], 1, 2), 2],
    ["count", withItem(scope(), items[1], 1, 2), 2],
    ["title", withItem(scope(), "plain", 0, 1), undefined],
    ["item", withItem(scope(), "plain", 0, 1), "plain"],
    ["constructor", withItem(scope(), {}, 0, 1), undefined],
  ])("%s", (expr, s, want) => {
    expect(evaluate(expr, s)).toEqual(want);
  });

  it("inside a repeat, title and item.title give the same text", () => {
    const s = withItem(scope(), { title: "Siege" }, 0, 1);
    expect(fillText("{{title}}", s)).toBe(fillText("{{ item.title }}", s));
    expect(fillText("{{title}}", s)).toBe("Siege");
  });

  it("fills several templates in one text", () => {
    expect(fillText("{{launcher.serverName}}: {{api.top.players|length}} top, {{nothing}}!", scope())).toBe(
      "Ardenfall: 3 top, !",
    );
  });

  it("escapes inserted texts for markup when asked", () => {
    const s = scope({ api: { x: `<b onclick="a">'&'</b>` } });
    expect(fillText("<i>{{api.x}}</i>", s, true)).toBe("<i>&#60;b onclick=&#34;a&#34;&#62;&#39;&#38;&#39;&#60;/b&#62;</i>");
  });

  it("fills every text of the properties, inside lists and objects, but not item properties", () => {
    const props = {
      title: "{{launcher.serverName}}",
      columns: [{ title: "Name", value: "{{item.name}}" }],
      source: "api.top.players",
      itemTitle: "{{item.title}}",
      nested: { a: ["{{lang}}"] },
      size: 3,
    };
    expect(fillProps(props, scope(), { itemKeys: ["columns", "source", "itemTitle"] })).toEqual({
      ...props,
      title: "Ardenfall",
      nested: { a: ["en"] },
    });
  });

  it("leaves properties without templates as the same object", () => {
    const props = { text: "plain", n: 1 };
    expect(fillProps(props, scope())).toBe(props);
  });

  it.each([
    ["{{api.top.players}}", 3],
    ["api.top.players", 3],
    [" {{ api.top }} ", 1],
    ["", 0],
  ])("source %j", (src, n) => {
    const v = evaluateSource(src, scope());
    expect(Array.isArray(v) ? v.length : v && typeof v === "object" ? Object.keys(v).length : 0).toBe(n);
  });
});
