// Formatted text: a small line-based reader that yields a tree, never markup, so nothing the
// text says can become an element or an attribute other than the ones below.

export type Inline =
  | { kind: "text"; text: string }
  | { kind: "strong" | "em"; children: Inline[] }
  | { kind: "code"; text: string }
  // href is set only for http and https addresses.
  | { kind: "link"; href: string | null; children: Inline[] };

export type Block =
  | { kind: "code"; text: string }
  | { kind: "heading"; level: 2 | 3 | 4; children: Inline[] }
  | { kind: "rule" }
  | { kind: "ul"; items: Inline[][] }
  | { kind: "ol"; start: number; items: Inline[][] }
  | { kind: "quote"; children: Inline[] }
  | { kind: "p"; lines: Inline[][] };

const FENCE = /^\s*```/;
const HEADING = /^\s*(#{1,4}) (.*)$/;
const RULE = /^\s*([-*_])(?:\s*\1){2,}\s*$/;
const BULLET = /^\s*[-*+] (.*)$/;
const NUMBERED = /^\s*(\d+)[.)] (.*)$/;
const QUOTE = /^\s*>\s?(.*)$/;

export function safeHref(address: string): string | null {
  return /^https?:\/\//i.test(address.trim()) ? address.trim() : null;
}

type Find = (needle: string, from: number) => number;

// indexOf that remembers its last answer for each needle: the parser asks from ever later
// positions, so each stretch of the text is searched once instead of once per opening marker.
function finder(s: string): Find {
  const last = new Map<string, { from: number; at: number }>();
  return (needle, from) => {
    const m = last.get(needle);
    // The first occurrence at or after an earlier start that lies at or after this one.
    if (m && m.from <= from && (m.at >= from || m.at < 0)) return m.at;
    const at = s.indexOf(needle, from);
    if (m) {
      m.from = from;
      m.at = at;
    } else {
      last.set(needle, { from, at });
    }
    return at;
  };
}

function closing(find: Find, s: string, delim: string, from: number): number {
  let j = find(delim, from);
  // "*a**" must not close a single "*" at the start of a double one.
  while (delim.length === 1 && j >= 0 && s[j + 1] === delim) j = find(delim, j + 2);
  return j;
}

export function parseInline(s: string): Inline[] {
  const out: Inline[] = [];
  const find = finder(s);
  let i = 0;
  let plain = 0; // where the text not yet taken by a node begins
  const take = (node: Inline, next: number) => {
    if (i > plain) out.push({ kind: "text", text: s.slice(plain, i) });
    out.push(node);
    i = plain = next;
  };
  while (i < s.length) {
    const c = s[i];
    if (c === "`") {
      const j = find("`", i + 1);
      if (j > i + 1) {
        take({ kind: "code", text: s.slice(i + 1, j) }, j + 1);
        continue;
      }
    } else if ((c === "*" || c === "_") && s[i + 1] === c) {
      const j = find(c === "*" ? "**" : "__", i + 2);
      if (j > i + 2) {
        take({ kind: "strong", children: parseInline(s.slice(i + 2, j)) }, j + 2);
        continue;
      }
    } else if ((c === "*" || c === "_") && s[i + 1] !== " ") {
      const j = closing(find, s, c, i + 1);
      if (j > i + 1) {
        take({ kind: "em", children: parseInline(s.slice(i + 1, j)) }, j + 1);
        continue;
      }
    } else if (c === "[") {
      const mid = find("](", i + 1);
      const end = mid < 0 ? -1 : find(")", mid + 2);
      if (mid > i && end > mid) {
        const href = safeHref(s.slice(mid + 2, end));
        take({ kind: "link", href, children: parseInline(s.slice(i + 1, mid)) }, end + 1);
        continue;
      }
    }
    i++;
  }
  if (i > plain) out.push({ kind: "text", text: s.slice(plain, i) });
  return out;
}

export function parseMarkdown(source: string): Block[] {
  const lines = source.replace(/\r/g, "").split("\n");
  const at = (k: number) => lines[k] ?? "";
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = at(i);
    if (line.trim() === "") {
      i++;
      continue;
    }
    if (FENCE.test(line)) {
      const body: string[] = [];
      i++;
      while (i < lines.length && !FENCE.test(at(i))) body.push(at(i++));
      i++; // the closing fence
      blocks.push({ kind: "code", text: body.join("\n") });
      continue;
    }
    const h = HEADING.exec(line);
    if (h) {
      const level = Math.min(4, (h[1] ?? "").length + 1) as 2 | 3 | 4;
      blocks.push({ kind: "heading", level, children: parseInline((h[2] ?? "").trim()) });
      i++;
      continue;
    }
    if (RULE.test(line)) {
      blocks.push({ kind: "rule" });
      i++;
      continue;
    }
    if (BULLET.test(line)) {
      const items: Inline[][] = [];
      for (let m; i < lines.length && !RULE.test(at(i)) && (m = BULLET.exec(at(i))); i++) {
        items.push(parseInline((m[1] ?? "").trim()));
      }
      blocks.push({ kind: "ul", items });
      continue;
    }
    const first = NUMBERED.exec(line);
    if (first) {
      const items: Inline[][] = [];
      for (let m; i < lines.length && (m = NUMBERED.exec(at(i))); i++) {
        items.push(parseInline((m[2] ?? "").trim()));
      }
      blocks.push({ kind: "ol", start: Number(first[1]), items });
      continue;
    }
    if (QUOTE.test(line)) {
      const parts: string[] = [];
      for (let m; i < lines.length && (m = QUOTE.exec(at(i))); i++) parts.push((m[1] ?? "").trim());
      blocks.push({ kind: "quote", children: parseInline(parts.filter(Boolean).join(" ")) });
      continue;
    }
    const para: Inline[][] = [];
    while (i < lines.length && at(i).trim() !== "" && !startsBlock(at(i))) {
      para.push(parseInline(at(i).trim()));
      i++;
    }
    blocks.push({ kind: "p", lines: para });
  }
  return blocks;
}

function startsBlock(line: string): boolean {
  return [FENCE, HEADING, RULE, BULLET, NUMBERED, QUOTE].some((re) => re.test(line));
}
