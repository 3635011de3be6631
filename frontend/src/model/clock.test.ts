import { describe, expect, it } from "vitest";
import { clockText, clockZone } from "./clock";

describe("clock", () => {
  it.each<[string, string, string | undefined]>([
    ["local", "", undefined],
    ["UTC", "", "UTC"],
    ["Europe/Moscow", "", "Europe/Moscow"],
    ["custom", "Asia/Tokyo", "Asia/Tokyo"],
    ["custom", "", undefined],
    ["Mars/Olympus", "", undefined],
  ])("zone %s (custom %j)", (zone, custom, want) => {
    expect(clockZone(zone, custom)).toBe(want);
  });

  const at = new Date(Date.UTC(2025, 0, 6, 21, 5, 9));
  it.each<[string, string, string, string]>([
    ["time", "en", "UTC", "21:05"],
    ["seconds", "ru", "Europe/Moscow", "00:05:09"],
    ["date", "ru", "Europe/Moscow", "7 января 2025 г."],
    ["date", "en", "UTC", "January 6, 2025"],
    ["datetime", "uk", "UTC", "06.01.2025, 21:05"],
    ["weekday", "ru", "Europe/Moscow", "вторник"],
    ["weekday", "en", "UTC", "Monday"],
  ])("%s in %s at %s", (format, lang, zone, want) => {
    expect(clockText(at, lang, format, zone)).toBe(want);
  });
});
