// How template values read as texts, numbers, truth values and dates.

export type Value = unknown;

export function isObject(v: Value): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function toText(v: Value): string {
  if (v === undefined || v === null) return "";
  if (typeof v === "number") return Number.isNaN(v) ? "" : String(v);
  if (typeof v === "string") return v;
  if (Array.isArray(v)) return v.map(toText).join(", ");
  if (isObject(v)) return JSON.stringify(v);
  return String(v);
}

// NaN when the value does not read as a number.
export function readNumber(v: Value): number {
  if (typeof v === "number") return v;
  if (typeof v === "boolean") return v ? 1 : 0;
  if (typeof v === "string") {
    const t = v.trim();
    if (t === "") return NaN;
    return Number(t.replace(",", "."));
  }
  return NaN;
}

export function truthy(v: Value): boolean {
  if (v === undefined || v === null) return false;
  if (typeof v === "boolean") return v;
  if (typeof v === "number") return v !== 0 && !Number.isNaN(v);
  if (typeof v === "string") {
    const t = v.trim().toLowerCase();
    return t !== "" && t !== "0" && t !== "false";
  }
  if (Array.isArray(v)) return v.length > 0;
  return true;
}

const NUMERIC = /^-?\d+(\.\d+)?$/;
// D.M.YYYY, optionally followed by white space, "-" or "T" and H:MM (local time).
const DOTTED = /^(\d{1,2})\.(\d{1,2})\.(\d{4})(?:(?:\s+|-|T)(\d{1,2}):(\d{2}))?$/;

function validDate(d: Date): Date | null {
  return Number.isNaN(d.getTime()) ? null : d;
}

// A number below 1e11 counts as seconds, otherwise milliseconds since 1970.
function fromEpoch(n: number): Date | null {
  if (!Number.isFinite(n)) return null;
  return validDate(new Date(Math.abs(n) < 1e11 ? n * 1000 : n));
}

// Reads a dotted local date "D.M.YYYY[ H:MM]"; null when the text has another form.
export function readDottedDate(text: string): Date | null {
  const m = DOTTED.exec(text.trim());
  if (!m) return null;
  const [day, month, year] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const d = new Date(year, month - 1, day, m[4] ? Number(m[4]) : 0, m[5] ? Number(m[5]) : 0);
  // 31.2.2025 would roll over into March: not a date.
  if (d.getFullYear() !== year || d.getMonth() !== month - 1 || d.getDate() !== day) return null;
  return d;
}

export function readDate(v: Value): Date | null {
  if (typeof v === "number") return fromEpoch(v);
  if (typeof v !== "string") return null;
  const t = v.trim();
  if (t === "") return null;
  if (NUMERIC.test(t)) return fromEpoch(Number(t));
  const dotted = readDottedDate(t);
  if (dotted) return dotted;
  if (DOTTED.test(t)) return null;
  return validDate(new Date(t));
}
