// The countdown: which date it counts to, and what it shows.

/** D.M.YYYY then a space, "-" or "T" and H:MM, read as local time; else the platform's reader. */
export function readDate(s: string): number | null {
  const t = s.trim();
  if (t === "") return null;
  const m = /^(\d{1,2})\.(\d{1,2})\.(\d{4})(?:[\s\-T]+(\d{1,2}):(\d{2}))?$/.exec(t);
  if (m) {
    const d = new Date(+m[3]!, +m[2]! - 1, +m[1]!, m[4] ? +m[4] : 0, m[5] ? +m[5] : 0);
    return Number.isNaN(d.getTime()) ? null : d.getTime();
  }
  const ms = Date.parse(t);
  return Number.isNaN(ms) ? null : ms;
}

export function readDates(date: string, dates: string): number[] {
  const all = [date, ...dates.split(/[;\n\r]+/)];
  return all.map(readDate).filter((d): d is number => d !== null);
}

export type After = "caption" | "up" | "parent" | "hide";

export interface CountdownView {
  /** "count": fields and caption; "hide": draw nothing; "hideParent": hide the container. */
  mode: "count" | "hide" | "hideParent";
  /** Seconds shown, or null for dashes. */
  seconds: number | null;
  caption: "label" | "done";
}

export function countdown(
  date: string,
  dates: string,
  after: string,
  empty: string,
  now: number,
): CountdownView {
  const first = readDate(date);
  const list = readDates(date, dates);
  if (list.length === 0) {
    return empty === "hide"
      ? { mode: "hide", seconds: null, caption: "label" }
      : { mode: "count", seconds: null, caption: "label" };
  }
  const future = list.filter((d) => d > now);
  const passed = future.length === 0;
  if (passed && after === "up") {
    const latest = Math.max(...list);
    return { mode: "count", seconds: Math.floor((now - latest) / 1000), caption: "done" };
  }
  if (passed && after === "hide") return { mode: "hide", seconds: null, caption: "label" };
  if (passed && after === "parent") return { mode: "hideParent", seconds: null, caption: "label" };
  const target = future.length ? Math.min(...future) : first;
  if (target === null) return { mode: "count", seconds: null, caption: "label" };
  const left = Math.max(0, Math.ceil((target - now) / 1000));
  return { mode: "count", seconds: left, caption: left === 0 ? "done" : "label" };
}

/** Days, hours, minutes and seconds, each at least two digits; dashes without a time. */
export function fields(seconds: number | null): [string, string, string, string] {
  if (seconds === null) return ["--", "--", "--", "--"];
  const s = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, "0");
  return [two(Math.floor(s / 86400)), two(Math.floor((s % 86400) / 3600)), two(Math.floor((s % 3600) / 60)), two(s % 60)];
}
