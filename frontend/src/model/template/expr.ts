// The expression grammar of templates: a path, then filters separated by "|", each a name and
// arguments separated by ":". Separators inside single or double quotes do not count.

export type Segment = string | number;

export interface Filter {
  name: string; // lower case
  args: string[]; // trimmed, one pair of enclosing quotes removed
}

export interface Expression {
  path: Segment[];
  filters: Filter[];
}

export const TEMPLATE = /\{\{([^{}]*)\}\}/g;

export function hasTemplate(text: string): boolean {
  return text.includes("{{");
}

// Splits at sep wherever it is not inside a quoted run.
export function splitOutsideQuotes(text: string, sep: string): string[] {
  const parts: string[] = [];
  let quote = "";
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === quote) quote = "";
    } else if (c === "'" || c === '"') {
      quote = c;
    } else if (c === sep) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts;
}

export function unquote(text: string): string {
  const t = text.trim();
  if (t.length >= 2 && (t[0] === "'" || t[0] === '"') && t[t.length - 1] === t[0]) {
    return t.slice(1, -1);
  }
  return t;
}

// "a.b[0]['c d'].e" -> ["a", "b", 0, "c d", "e"]. Malformed brackets end the path there.
export function parsePath(text: string): Segment[] {
  const t = text.trim();
  const out: Segment[] = [];
  let i = 0;
  let word = "";
  const flush = () => {
    const w = word.trim();
    if (w !== "") out.push(w);
    word = "";
  };
  while (i < t.length) {
    const c = t[i];
    if (c === ".") {
      flush();
      i++;
    } else if (c === "[") {
      flush();
      const rest = t.slice(i + 1);
      const q = rest.trimStart()[0];
      if (q === "'" || q === '"') {
        const open = rest.indexOf(q);
        const close = rest.indexOf(q, open + 1);
        const end = close < 0 ? -1 : rest.indexOf("]", close + 1);
        if (close < 0 || end < 0) return out;
        out.push(rest.slice(open + 1, close));
        i += end + 2;
      } else {
        const end = rest.indexOf("]");
        if (end < 0) return out;
        const inner = rest.slice(0, end).trim();
        out.push(/^\d+$/.test(inner) ? Number(inner) : inner);
        i += end + 2;
      }
    } else {
      word += c;
      i++;
    }
  }
  flush();
  return out;
}

export function parseExpression(text: string): Expression {
  const [path = "", ...rest] = splitOutsideQuotes(text, "|");
  const filters = rest
    .map((f) => {
      const [name = "", ...args] = splitOutsideQuotes(f, ":");
      return { name: name.trim().toLowerCase(), args: args.map(unquote) };
    })
    .filter((f) => f.name !== "");
  return { path: parsePath(path), filters };
}

// A source written with or without its enclosing "{{ }}".
export function stripBraces(text: string): string {
  const t = text.trim();
  const m = /^\{\{([^{}]*)\}\}$/.exec(t);
  return m?.[1] ?? t;
}

/** Whether any template in the value reads the time: "now", the "ago" filter or "launcher.days". */
export function readsTime(value: unknown): boolean {
  const text = JSON.stringify(value) ?? "";
  for (const m of text.matchAll(TEMPLATE)) {
    if (/(^|[^\w.])now\b|\|\s*ago\b|\blauncher\.days\b/.test(m[1] ?? "")) return true;
  }
  return false;
}
