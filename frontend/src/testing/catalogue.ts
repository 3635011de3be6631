// The launcher's own catalogues, so unit tests read the texts players see.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { translator, type Strings, type Translator } from "../model/i18n";

const dir = fileURLToPath(new URL("../../../core/i18n/locales/", import.meta.url));

export function strings(lang: string): Strings {
  const en = JSON.parse(readFileSync(dir + "en.json", "utf8")) as Strings;
  if (lang === "en") return en;
  return { ...en, ...(JSON.parse(readFileSync(dir + lang + ".json", "utf8")) as Strings) };
}

export function tr(lang: string): Translator {
  return translator(strings(lang));
}
