// Evaluating templates against the data a block sees, and filling block properties.

import { parseExpression, stripBraces, TEMPLATE, type Segment } from "./expr";
import { applyFilter } from "./filters";
import { intlLang } from "./launcher";
import { isObject, toText, type Value } from "./values";

export interface Scope {
  api: Record<string, Value>; // one member per data source id
  launcher: Record<string, Value>;
  lang: string;
  now: number;
  // Present inside "repeat" and the item templates of "datalist" and "datatable".
  item?: { value: Value; index: number; count: number };
}

export function withItem(scope: Scope, value: Value, index: number, count: number): Scope {
  return { ...scope, item: { value, index, count } };
}

function own(obj: Record<string, unknown>, key: string): Value {
  return Object.prototype.hasOwnProperty.call(obj, key) ? obj[key] : undefined;
}

export function walk(start: Value, segments: Segment[]): Value {
  let v = start;
  for (const seg of segments) {
    if (Array.isArray(v)) {
      const i = typeof seg === "number" ? seg : /^\d+$/.test(seg) ? Number(seg) : NaN;
      v = Number.isInteger(i) ? v[i] : undefined;
    } else if (isObject(v)) {
      v = own(v, String(seg));
    } else {
      return undefined;
    }
    if (v === undefined) return undefined;
  }
  return v;
}

export function lookup(path: Segment[], scope: Scope): Value {
  if (path.length === 0) return undefined;
  const [root, ...rest] = path;
  switch (root) {
    case "api":
      return walk(scope.api, rest);
    case "item":
      return scope.item ? walk(scope.item.value, rest) : undefined;
    case "index":
      return scope.item ? walk(scope.item.index, rest) : undefined;
    case "count":
      return scope.item ? walk(scope.item.count, rest) : undefined;
    case "launcher":
      return walk(scope.launcher, rest);
    case "lang":
      return walk(scope.lang, rest);
    case "now":
      return walk(scope.now, rest);
    default:
      return scope.item && isObject(scope.item.value) ? walk(scope.item.value, path) : undefined;
  }
}

export function evaluate(expression: string, scope: Scope): Value {
  const { path, filters } = parseExpression(expression);
  const ctx = { lang: intlLang(scope.lang), now: scope.now };
  return filters.reduce<Value>((v, f) => applyFilter(f.name, v, f.args, ctx), lookup(path, scope));
}

// The value of a data block's source, written with or without its braces.
export function evaluateSource(source: Value, scope: Scope): Value {
  if (typeof source !== "string") return undefined;
  const expr = stripBraces(source);
  return expr.trim() === "" ? undefined : evaluate(expr, scope);
}

export function escapeMarkup(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function fillText(text: string, scope: Scope, escape = false): string {
  if (!text.includes("{{")) return text;
  return text.replace(TEMPLATE, (_m, expr: string) => {
    const t = toText(evaluate(expr, scope));
    return escape ? escapeMarkup(t) : t;
  });
}

export function containsTemplate(v: Value): boolean {
  if (typeof v === "string") return v.includes("{{");
  if (Array.isArray(v)) return v.some(containsTemplate);
  if (isObject(v)) return Object.values(v).some(containsTemplate);
  return false;
}

export function fillDeep(v: Value, scope: Scope, escape = false): Value {
  if (typeof v === "string") return fillText(v, scope, escape);
  if (Array.isArray(v)) return v.map((x) => fillDeep(x, scope, escape));
  if (isObject(v)) {
    const out: Record<string, Value> = {};
    for (const [k, x] of Object.entries(v)) out[k] = fillDeep(x, scope, escape);
    return out;
  }
  return v;
}

export interface FillOptions {
  itemKeys?: readonly string[]; // filled per item by the block itself
  escape?: boolean; // "html": inserted texts are escaped for markup
}

// Fills every text of the properties when any of them holds a template; item properties stay.
export function fillProps(
  props: Record<string, Value>,
  scope: Scope,
  opts: FillOptions = {},
): Record<string, Value> {
  const skip = new Set(opts.itemKeys ?? []);
  const scanned = Object.entries(props).filter(([k]) => !skip.has(k));
  if (!scanned.some(([, v]) => containsTemplate(v))) return props;
  const out: Record<string, Value> = { ...props };
  for (const [k, v] of scanned) out[k] = fillDeep(v, scope, opts.escape);
  return out;
}
