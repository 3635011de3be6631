// Size and time texts of the status line.
import type { Translator } from "./i18n";

const KiB = 1024;
const MiB = 1024 * 1024;
const GiB = 1024 * 1024 * 1024;

// A formatter costs far more to make than to use, and every block's template scope formats sizes.
const formats = new Map<string, Intl.NumberFormat>();

function numberFormat(lang: string, digits: number): Intl.NumberFormat {
  const key = `${lang}|${digits}`;
  let f = formats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(lang, { maximumFractionDigits: digits });
    formats.set(key, f);
  }
  return f;
}

function decimal(n: number, lang: string): string {
  try {
    return numberFormat(lang || "en", 1).format(n);
  } catch {
    return numberFormat("en", 1).format(n);
  }
}

/** "1.5 GB" in the current language; "?" for a negative count; 0 bytes show as 1 KB. */
export function sizeText(n: number, t: Translator, lang: string): string {
  if (!Number.isFinite(n) || n < 0) return "?";
  if (n >= GiB) return `${decimal(n / GiB, lang)} ${t("unit.gb")}`;
  if (n >= MiB) return `${decimal(n / MiB, lang)} ${t("unit.mb")}`;
  return `${Math.max(1, Math.round(n / KiB))} ${t("unit.kb")}`;
}

/** Time left for s seconds; empty when unknown. */
export function timeLeft(s: number, t: Translator): string {
  if (!Number.isFinite(s) || s <= 0) return "";
  if (s < 60) return t("time.under_minute");
  const m = Math.round(s / 60);
  if (m < 60) return t("time.minutes", { m });
  return t("time.hours", { h: Math.floor(m / 60), m: m % 60 });
}

/** Whole number in the language's conventions (player counts). */
export function integerText(n: number, lang: string): string {
  try {
    return numberFormat(lang || "en", 0).format(n);
  } catch {
    return String(Math.round(n));
  }
}
