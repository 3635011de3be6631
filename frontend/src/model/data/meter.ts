// Reading a meter's value and maximum and the caption it shows.

import { formatNumber } from "../template/filters";
import type { Value } from "../template/values";

export const SEGMENTS = 12;

export interface MeterView {
  readable: boolean;
  fraction: number; // 0 to 1
  caption: string;
  segments: number; // lit segments out of SEGMENTS
}

// White space removed, "," taken as the decimal point; NaN when unreadable.
export function readMeterNumber(v: Value): number {
  if (typeof v === "number") return v;
  if (typeof v !== "string") return NaN;
  const t = v.replace(/\s/g, "").replace(",", ".");
  return t === "" ? NaN : Number(t);
}

export function meterView(value: Value, max: Value, display: string, lang: string): MeterView {
  const n = readMeterNumber(value);
  let m = readMeterNumber(max);
  if (!Number.isFinite(m) || m === 0) m = 100;
  if (!Number.isFinite(n)) return { readable: false, fraction: 0, caption: "-", segments: 0 };
  const fraction = Math.min(1, Math.max(0, n / m));
  let caption = "";
  if (display === "percent") {
    caption = new Intl.NumberFormat(lang, { style: "percent", maximumFractionDigits: 0 }).format(
      Math.round(fraction * 100) / 100,
    );
  } else if (display === "value") {
    caption = `${formatNumber(n, lang, 1)} / ${formatNumber(m, lang, 1)}`;
  }
  return { readable: true, fraction, caption, segments: Math.round(fraction * SEGMENTS) };
}
