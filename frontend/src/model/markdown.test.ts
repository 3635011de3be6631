import { describe, expect, it } from "vitest";
import { parseInline, parseMarkdown } from "./markdown";

const t = (text: string) => ({ kind: "text", text });

describe("formatted text blocks", () => {
  it.each<[string, string, unknown[]]>([
    ["headings one level down, at most h4", "# A\n## B\n### C\n#### D\n##### E", [
      { kind: "heading", level: 2, children: [t("A")] },
      { kind: "heading", level: 3, children: [t("B")] },
      { kind: "heading", level: 4, children: [t("C")] },
      { kind: "heading", level: 4, children: [t("D")] },
      { kind: "p", lines: [[t("##### E")]] },
    ]],
    ["rules", "---\n* * *\n___\n--", [{ kind: "rule" }, { kind: "rule" }, { kind: "rule" }, { kind: "p", lines: [[t("--")]] }]],
    ["bulleted and numbered lists", "- a\n* b\n+ c\n1. x\n2) y", [
      { kind: "ul", items: [[t("a")], [t("b")], [t("c")]] },
      { kind: "ol", start: 1, items: [[t("x")], [t("y")]] },
    ]],
    ["quotes joined with spaces", "> one\n>two", [{ kind: "quote", children: [t("one two")] }]],
    ["paragraphs keep line breaks, blank lines separate", "a\r\nb\n\nc", [
      { kind: "p", lines: [[t("a")], [t("b")]] },
      { kind: "p", lines: [[t("c")]] },
    ]],
    ["code blocks run to the next fence", "```\n# not a heading\n<b>\n```\nafter", [
      { kind: "code", text: "# not a heading\n<b>" },
      { kind: "p", lines: [[t("after")]] },
    ]],
    ["an unclosed code block runs to the end", "```\nx", [{ kind: "code", text: "x" }]],
    ["raw markup stays text", "<script>alert(1)</script>", [{ kind: "p", lines: [[t("<script>alert(1)</script>")]] }]],
  ])("%s", (_n, src, blocks) => {
    expect(parseMarkdown(src)).toEqual(blocks);
  });
});

describe("inline formatting", () => {
  it.each<[string, unknown[]]>([
    ["**bold** and __bold__", [{ kind: "strong", children: [t("bold")] }, t(" and "), { kind: "strong", children: [t("bold")] }]],
    ["*it* _it_", [{ kind: "em", children: [t("it")] }, t(" "), { kind: "em", children: [t("it")] }]],
    ["`a*b*`", [{ kind: "code", text: "a*b*" }]],
    ["**a *b* c**", [{ kind: "strong", children: [t("a "), { kind: "em", children: [t("b")] }, t(" c")] }]],
    ["[site](https://x.example/a)", [{ kind: "link", href: "https://x.example/a", children: [t("site")] }]],
    ["[up](HTTP://x.example)", [{ kind: "link", href: "HTTP://x.example", children: [t("up")] }]],
    ["[bad](javascript:alert(1))", [{ kind: "link", href: null, children: [t("bad")] }, t(")")]],
    ["[file](file:///etc/passwd)", [{ kind: "link", href: null, children: [t("file")] }]],
    ["2 * 3 * 4", [t("2 * 3 * 4")]],
    ["a*", [t("a*")]],
  ])("%s", (src, nodes) => {
    expect(parseInline(src)).toEqual(nodes);
  });
});

// Long runs of markers that never close: each used to be searched for to the end of the text
// from every opening, which took minutes for a mebibyte of text.
describe("inline formatting of long unclosed runs", () => {
  const MiB = 1 << 20;
  const run = (unit: string) => unit.repeat(MiB / unit.length);
  it.each(["[", "[a](", "[a]", "](", "*", "_", "`"])("%j repeated stays text", (unit) => {
    const s = run(unit);
    expect(parseInline(s)).toEqual([t(s)]);
  });

  it("a link after a long run of openings", () => {
    const s = `${run("[")}a](b)`;
    expect(parseInline(s)).toEqual([{ kind: "link", href: null, children: [t(`${run("[").slice(1)}a`)] }]);
  });
});
