// Catalogue look-ups and localised design values.

export type Strings = Record<string, string>;
export type Vars = Record<string, string | number>;

/** A text of the catalogue with each {name} replaced; a missing key shows the key itself. */
export function fill(strings: Strings, key: string, vars: Vars = {}): string {
  const text = strings[key] ?? key;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (all, name: string) =>
    name in vars ? String(vars[name]) : all,
  );
}

export type Translator = (key: string, vars?: Vars) => string;

export function translator(strings: Strings): Translator {
  return (key, vars) => fill(strings, key, vars);
}

/** A design text: a plain string or an object from language code to text. */
export type LocalText = string | Record<string, string> | undefined | null;

export function localise(value: unknown, lang: string): string {
  if (value == null) return "";
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  if (typeof value !== "object" || Array.isArray(value)) return "";
  const map = value as Record<string, unknown>;
  const pick = (code: string) => {
    const v = map[code];
    return typeof v === "string" && v !== "" ? v : undefined;
  };
  const base = lang.split("-")[0] ?? lang;
  const found = pick(lang) ?? pick(base) ?? pick("en");
  if (found !== undefined) return found;
  for (const v of Object.values(map)) if (typeof v === "string" && v !== "") return v;
  return "";
}

/** A default design text in each built-in language. */
export function texts(ru: string, uk: string, en: string): Record<string, string> {
  return { ru, uk, en };
}
