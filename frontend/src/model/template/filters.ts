// The filters of templates. Formatting follows the language through the platform's Intl.

import { isObject, readDate, readNumber, toText, truthy, type Value } from "./values";

export interface FilterContext {
  lang: string; // "ru" when none
  now: number; // milliseconds since 1970
}

type FilterFn = (input: Value, args: string[], ctx: FilterContext) => Value;

function intArg(arg: string | undefined, def: number): number {
  if (arg === undefined || arg.trim() === "") return def;
  const n = Number(arg.replace(",", "."));
  return Number.isFinite(n) ? Math.trunc(n) : def;
}

function clamp(n: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, n));
}

// Applies fn to the input read as a number; a non-number input passes unchanged.
function numeric(fn: (n: number, args: string[], ctx: FilterContext) => Value): FilterFn {
  return (input, args, ctx) => {
    const n = readNumber(input);
    return Number.isNaN(n) ? input : fn(n, args, ctx);
  };
}

function dated(fn: (d: Date, args: string[], ctx: FilterContext) => Value): FilterFn {
  return (input, args, ctx) => {
    const d = readDate(input);
    return d ? fn(d, args, ctx) : input;
  };
}

// A bad operand leaves the input as it came, not read as a number ("1,5" stays a text).
function arithmetic(op: (a: number, b: number) => number, guardZero = false): FilterFn {
  return (input, args, ctx) => {
    const b = readNumber(args[0] ?? "");
    if (Number.isNaN(b) || (guardZero && b === 0)) return input;
    return numeric((n) => op(n, b))(input, args, ctx);
  };
}

export function formatNumber(n: number, lang: string, maxDigits: number, minDigits = 0): string {
  return new Intl.NumberFormat(lang, {
    maximumFractionDigits: maxDigits,
    minimumFractionDigits: minDigits,
  }).format(n);
}

const two = (n: number) => String(n).padStart(2, "0");

export function clockText(d: Date, seconds: boolean): string {
  const hm = `${two(d.getHours())}:${two(d.getMinutes())}`;
  return seconds ? `${hm}:${two(d.getSeconds())}` : hm;
}

function dateText(d: Date, lang: string): string {
  return d.toLocaleDateString(lang);
}

const AGO_STEPS: Array<[number, Intl.RelativeTimeFormatUnit, number]> = [
  [60, "second", 1],
  [3600, "minute", 60],
  [86400, "hour", 3600],
  [2592000, "day", 86400],
  [31536000, "month", 2592000],
  [Infinity, "year", 31536000],
];

export function agoText(d: Date, ctx: FilterContext): string {
  const diff = (d.getTime() - ctx.now) / 1000;
  const abs = Math.abs(diff);
  const [, unit, size] = AGO_STEPS.find(([limit]) => abs < limit)!;
  const amount = Math.sign(diff) * Math.round(abs / size);
  return new Intl.RelativeTimeFormat(ctx.lang, { numeric: "auto" }).format(amount + 0, unit);
}

const UNITS_RU = ["Б", "КБ", "МБ", "ГБ", "ТБ"];
const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function bytesText(n: number, lang: string): string {
  const units = lang.split("-")[0] === "ru" ? UNITS_RU : UNITS;
  let v = Math.abs(n);
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  const digits = u === 0 ? 0 : 1;
  const text = new Intl.NumberFormat(lang, {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
    useGrouping: false,
  }).format(v);
  return `${n < 0 ? "-" : ""}${text} ${units[u]}`;
}

function chars(s: string): string[] {
  return Array.from(s);
}

function listText(v: Value): string {
  return isObject(v) || Array.isArray(v) ? JSON.stringify(v) : toText(v);
}

const FILTERS: Record<string, FilterFn> = {
  number: numeric((n, args, ctx) => formatNumber(n, ctx.lang, clamp(intArg(args[0], 2), 0, 8))),
  int: numeric((n) => Math.round(n)),
  round: numeric((n, args) => {
    const f = 10 ** clamp(intArg(args[0], 0), 0, 12);
    return Math.round(n * f) / f;
  }),
  compact: numeric((n, _a, ctx) =>
    new Intl.NumberFormat(ctx.lang, { notation: "compact", maximumFractionDigits: 1 }).format(n),
  ),
  percent: numeric((n, _a, ctx) => `${formatNumber(n, ctx.lang, 1)}%`),
  ratio: numeric((n, _a, ctx) => `${formatNumber(n * 100, ctx.lang, 1)}%`),
  bytes: numeric((n, _a, ctx) => bytesText(n, ctx.lang)),
  plus: arithmetic((a, b) => a + b),
  minus: arithmetic((a, b) => a - b),
  times: arithmetic((a, b) => a * b),
  div: arithmetic((a, b) => a / b, true),
  date: dated((d, _a, ctx) => dateText(d, ctx.lang)),
  time: dated((d, args) => clockText(d, (args[0] ?? "").toLowerCase() === "seconds")),
  datetime: dated((d, _a, ctx) => `${dateText(d, ctx.lang)} ${clockText(d, false)}`),
  ago: dated((d, _a, ctx) => agoText(d, ctx)),
  upper: (v, _a, ctx) => toText(v).toLocaleUpperCase(ctx.lang),
  lower: (v, _a, ctx) => toText(v).toLocaleLowerCase(ctx.lang),
  capitalize: (v, _a, ctx) => {
    const [first = "", ...rest] = chars(toText(v));
    return first.toLocaleUpperCase(ctx.lang) + rest.join("");
  },
  trim: (v) => toText(v).trim(),
  truncate: (v, args) => {
    const max = Math.max(1, intArg(args[0], 80));
    const c = chars(toText(v));
    if (c.length <= max) return toText(v);
    return `${c.slice(0, max - 1).join("").trimEnd()}...`;
  },
  replace: (v, args) => {
    const from = args[0] ?? "";
    // An empty pattern would insert the replacement between every character.
    if (from === "") return toText(v);
    return toText(v).split(from).join(args[1] ?? "");
  },
  pad: (v, args) => {
    const width = clamp(intArg(args[0], 2), 1, 20);
    const fill = args[1] === undefined || args[1] === "" ? "0" : args[1];
    return toText(v).padStart(width, fill);
  },
  default: (v, args) => (toText(v) === "" ? (args[0] ?? "") : v),
  yesno: (v, args) => (truthy(v) ? (args[0] ?? "да") : (args[1] ?? "нет")),
  not: (v) => !truthy(v),
  join: (v, args) => (Array.isArray(v) ? v.map(listText).join(args[0] ?? ", ") : v),
  length: (v) => {
    if (Array.isArray(v)) return v.length;
    if (typeof v === "string") return chars(v).length;
    if (isObject(v)) return Object.keys(v).length;
    return 0;
  },
  first: (v) => (Array.isArray(v) ? v[0] : v),
  last: (v) => (Array.isArray(v) ? v[v.length - 1] : v),
  json: (v) => (v === undefined ? "" : JSON.stringify(v)),
};
FILTERS.num = FILTERS.number!;

export function applyFilter(name: string, input: Value, args: string[], ctx: FilterContext): Value {
  const fn = Object.prototype.hasOwnProperty.call(FILTERS, name) ? FILTERS[name] : undefined;
  return fn ? fn(input, args, ctx) : input;
}
