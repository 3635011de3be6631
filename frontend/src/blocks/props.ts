// Reading block properties that the design may have written loosely.
import { localise } from "../model/i18n";

export const str = (v: unknown, def = ""): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : def);
export const bool = (v: unknown, def = false): boolean => (typeof v === "boolean" ? v : def);
export function num(v: unknown, def: number, min = -Infinity, max = Infinity): number {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? Math.min(max, Math.max(min, n)) : def;
}
export const loc = (v: unknown, lang: string): string => localise(v, lang);
/** A gap: a number is pixels, a text is a style value. */
export const gap = (v: unknown, def: number): string =>
  typeof v === "number" ? `${v}px` : typeof v === "string" && v.trim() !== "" ? (/^\d+(\.\d+)?$/.test(v) ? `${v}px` : v) : `${def}px`;
export function oneOf<T extends string>(v: unknown, values: readonly T[], def: T): T {
  return typeof v === "string" && (values as readonly string[]).includes(v) ? (v as T) : def;
}
