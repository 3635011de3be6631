// The items a data block repeats over, taken from the value of its source.

import { isObject, type Value } from "../template/values";

const LIST_NAMES = ["items", "data", "results", "list", "rows", "records", "entries"];

export function listFrom(v: Value): Value[] {
  if (Array.isArray(v)) return v;
  if (!isObject(v)) return [];
  const entries = Object.entries(v);
  const only = entries.length === 1 ? entries[0]?.[1] : undefined;
  if (Array.isArray(only)) return only;
  if (entries.length > 1) {
    const named = entries.find(([k, x]) => LIST_NAMES.includes(k) && Array.isArray(x));
    if (named) return named[1] as Value[];
  }
  return entries.map(([k, x]) => (isObject(x) ? { ...x, $key: k } : { $key: k, value: x }));
}

// limit <= 0 means all.
export function limitItems<T>(items: T[], limit: number): T[] {
  return limit > 0 ? items.slice(0, limit) : items;
}
