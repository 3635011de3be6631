// The clock block's zone and text.

export const CLOCK_FORMATS: Record<string, Intl.DateTimeFormatOptions> = {
  time: { hour: "2-digit", minute: "2-digit", hourCycle: "h23" },
  seconds: { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" },
  date: { day: "numeric", month: "long", year: "numeric" },
  datetime: { day: "2-digit", month: "2-digit", year: "numeric", hour: "2-digit", minute: "2-digit", hourCycle: "h23" },
  weekday: { weekday: "long" },
};

// The zone to use: undefined means local time, also for a name the platform does not know.
export function clockZone(zone: string, custom: string): string | undefined {
  const name = (zone === "custom" ? custom : zone).trim();
  if (name === "" || name === "local") return undefined;
  try {
    new Intl.DateTimeFormat("en", { timeZone: name });
    return name;
  } catch {
    return undefined;
  }
}

export function clockText(at: Date, lang: string, format: string, zone: string | undefined): string {
  const opts = CLOCK_FORMATS[format] ?? CLOCK_FORMATS.time;
  return new Intl.DateTimeFormat(lang, { ...opts, timeZone: zone }).format(at);
}
