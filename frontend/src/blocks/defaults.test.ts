// Every default text a player may see exists in each built-in language.
import { describe, expect, test } from "vitest";
import { blockSpec, blockTypes } from "./registry";
import { defaultLayout } from "../model/layout";

const LANGS = ["en", "ru", "uk"];

/** Paths of localised values (objects keyed by language) that lack a built-in language. */
function untranslated(value: unknown, path: string, out: string[] = []): string[] {
  if (Array.isArray(value)) value.forEach((v, i) => untranslated(v, `${path}[${i}]`, out));
  else if (value && typeof value === "object") {
    const o = value as Record<string, unknown>;
    if ("ru" in o || "en" in o) {
      for (const l of LANGS) if (typeof o[l] !== "string" || o[l] === "") out.push(`${path}.${l}`);
    } else for (const [k, v] of Object.entries(o)) untranslated(v, `${path}.${k}`, out);
  }
  return out;
}

describe("default texts", () => {
  test.each(blockTypes())("block %s", (type) => {
    expect(untranslated(blockSpec(type)!.defaults, type)).toEqual([]);
  });
  test("the default design", () => {
    expect(untranslated(defaultLayout(), "layout")).toEqual([]);
  });
});
