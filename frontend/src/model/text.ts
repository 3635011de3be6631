// Text rules of the title, the tagline and the herald.

/** A middle dot before the last word, unless the text already has one. */
export function dottedTagline(s: string): string {
  const t = s.trim();
  if (t === "" || t.includes("·")) return t;
  const i = t.lastIndexOf(" ");
  if (i < 0) return t;
  return `${t.slice(0, i).trimEnd()} · ${t.slice(i + 1)}`;
}

export interface HeraldText {
  lead: string;
  /** The last word, split where its first "." begins the smaller part. */
  last: string;
  small: string;
}

export function heraldParts(s: string): HeraldText {
  const t = s.trim().replace(/\s*·\s*/g, " ");
  const i = t.lastIndexOf(" ");
  const lead = i < 0 ? "" : t.slice(0, i).trim();
  const word = i < 0 ? t : t.slice(i + 1);
  const dot = word.indexOf(".");
  return dot < 0 ? { lead, last: word, small: "" } : { lead, last: word.slice(0, dot), small: word.slice(dot) };
}

/** Title size in hundredths of the window width for the "metal" text with autosize. */
export function titleSize(text: string, scalePercent: number): number {
  const words = text.split(/\s+/).filter(Boolean);
  const longest = Math.max(0, ...words.map((w) => [...w].length));
  const len = [...text].length;
  const base = longest <= 8 && len <= 16 ? 7.2 : longest <= 11 ? 5.8 : 4.4;
  return (base * scalePercent) / 100;
}

export function initial(name: string): string {
  const c = [...name.trim()][0];
  return c ? c.toUpperCase() : "?";
}

/** "{serverName}" and "{build}" filled in a text block. */
export function fillText(s: string, serverName: string, build: number): string {
  return s.replaceAll("{serverName}", serverName).replaceAll("{build}", String(build));
}

/** Number of dots of a dotted ornament of this width. */
export function dotCount(width: number): number {
  return Math.max(3, Math.round(width / 18));
}
