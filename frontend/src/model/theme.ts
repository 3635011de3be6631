// The theme record: every setting looked up by its dotted path, missing or unreadable ones
// replaced by their defaults, numbers clamped to their ranges.

export interface Theme {
  colors: {
    accent: string;
    accent2: string;
    background: string;
    panel: string;
    text: string;
    muted: string;
    buttonText: string;
    titleTop: string;
    titleMid: string;
    titleBottom: string;
    success: string;
    warning: string;
    danger: string;
  };
  fonts: {
    title: string;
    titleWeight: string;
    titleUppercase: boolean;
    titleScale: number;
    titleSpacing: number;
    ui: string;
    body: string;
  };
  background: {
    image: string;
    video: string;
    none: boolean;
    full: boolean;
    position: string;
    dim: number;
    blur: number;
    zoom: boolean;
    zoomSpeed: number;
  };
  brand: { logo: string; logoHeight: number; icon: string };
  effects: {
    embers: boolean;
    emberCount: number;
    emberColor: string;
    emberSpeed: number;
    emberSize: number;
    preloader: "off" | "plain" | "ornate" | "logo";
    preloaderLogo: string;
    preloaderBlack: boolean;
    preloaderTime: number;
    animations: boolean;
    grain: number;
    vignette: number;
  };
  shapes: {
    ornaments: boolean;
    button: string;
    cut: number;
    radius: number;
    panel: string;
    panelOpacity: number;
    panelBlur: number;
    border: number;
  };
  window: { width: number; height: number };
  custom: { css: string; html: string; js: string };
  fontFiles: { name: string; file: string }[];
  page: unknown;
}

type Raw = Record<string, unknown>;

function at(raw: unknown, path: string): unknown {
  let v: unknown = raw;
  for (const k of path.split(".")) {
    if (!v || typeof v !== "object" || Array.isArray(v)) return undefined;
    v = (v as Raw)[k];
  }
  return v;
}

/** "#RRGGBB" (the "#" optional, either case) as "#rrggbb"; anything else is unreadable. */
export function parseColour(v: unknown): string | null {
  if (typeof v !== "string") return null;
  const m = /^#?([0-9a-fA-F]{6})$/.exec(v.trim());
  return m ? "#" + m[1]!.toLowerCase() : null;
}

function colour(raw: unknown, path: string, def: string): string {
  const v = at(raw, path);
  if (def === "" && (v === undefined || v === "" || v === null)) return "";
  return parseColour(v) ?? def;
}

function text(raw: unknown, path: string, def: string): string {
  const v = at(raw, path);
  return typeof v === "string" ? v : def;
}

function oneOf<T extends string>(raw: unknown, path: string, values: readonly T[], def: T): T {
  const v = at(raw, path);
  return typeof v === "string" && (values as readonly string[]).includes(v) ? (v as T) : def;
}

function bool(raw: unknown, path: string, def: boolean): boolean {
  const v = at(raw, path);
  return typeof v === "boolean" ? v : def;
}

function num(raw: unknown, path: string, def: number, min: number, max: number): number {
  const v = at(raw, path);
  let n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  if (!Number.isFinite(n)) n = def;
  return Math.min(max, Math.max(min, n));
}

function preloader(v: unknown): Theme["effects"]["preloader"] {
  if (v === false || v === "off") return "off";
  if (v === "plain" || v === "logo") return v;
  return "ornate";
}

function fontFiles(v: unknown): Theme["fontFiles"] {
  if (!Array.isArray(v)) return [];
  const out: Theme["fontFiles"] = [];
  for (const f of v) {
    if (!f || typeof f !== "object") continue;
    const name = (f as Raw).name;
    const file = (f as Raw).file;
    if (typeof name !== "string" || typeof file !== "string") continue;
    const n = name.replaceAll('"', "").trim();
    const p = file.replaceAll('"', "").trim();
    if (n && p) out.push({ name: n, file: p });
  }
  return out;
}

export function normaliseTheme(raw: unknown): Theme {
  const r = raw && typeof raw === "object" && !Array.isArray(raw) ? raw : {};
  return {
    colors: {
      accent: colour(r, "colors.accent", "#aed24f"),
      accent2: colour(r, "colors.accent2", "#5fd6a0"),
      background: colour(r, "colors.background", "#06070a"),
      panel: colour(r, "colors.panel", "#14171c"),
      text: colour(r, "colors.text", "#ece9dc"),
      muted: colour(r, "colors.muted", "#a8ad99"),
      buttonText: colour(r, "colors.buttonText", ""),
      titleTop: colour(r, "colors.titleTop", ""),
      titleMid: colour(r, "colors.titleMid", ""),
      titleBottom: colour(r, "colors.titleBottom", ""),
      success: colour(r, "colors.success", "#5fd6a0"),
      warning: colour(r, "colors.warning", "#f5b94a"),
      danger: colour(r, "colors.danger", "#d2705f"),
    },
    fonts: {
      title: text(r, "fonts.title", "Cinzel") || "Cinzel",
      titleWeight: oneOf(r, "fonts.titleWeight", ["400", "600", "700", "900"], "700"),
      titleUppercase: bool(r, "fonts.titleUppercase", true),
      titleScale: num(r, "fonts.titleScale", 100, 50, 160),
      titleSpacing: num(r, "fonts.titleSpacing", 7, -5, 30),
      ui: text(r, "fonts.ui", "Cinzel") || "Cinzel",
      body: text(r, "fonts.body", "Raleway") || "Raleway",
    },
    background: {
      image: text(r, "background.image", ""),
      video: text(r, "background.video", ""),
      none: bool(r, "background.none", false),
      full: bool(r, "background.full", false),
      position: oneOf(r, "background.position", ["top", "center", "bottom", "left", "right"], "top"),
      dim: num(r, "background.dim", 0, 0, 90),
      blur: num(r, "background.blur", 0, 0, 20),
      zoom: bool(r, "background.zoom", false),
      zoomSpeed: num(r, "background.zoomSpeed", 38, 10, 120),
    },
    brand: {
      logo: text(r, "brand.logo", ""),
      logoHeight: num(r, "brand.logoHeight", 0, 0, 400),
      icon: text(r, "brand.icon", ""),
    },
    effects: {
      embers: bool(r, "effects.embers", true),
      emberCount: Math.round(num(r, "effects.emberCount", 12, 0, 60)),
      emberColor: colour(r, "effects.emberColor", ""),
      emberSpeed: num(r, "effects.emberSpeed", 100, 30, 300),
      emberSize: num(r, "effects.emberSize", 100, 50, 300),
      preloader: preloader(at(r, "effects.preloader")),
      preloaderLogo: text(r, "effects.preloaderLogo", ""),
      preloaderBlack: bool(r, "effects.preloaderBlack", false),
      preloaderTime: num(r, "effects.preloaderTime", 3, 1, 8),
      animations: bool(r, "effects.animations", true),
      grain: num(r, "effects.grain", 3.5, 0, 25),
      vignette: num(r, "effects.vignette", 60, 0, 100),
    },
    shapes: {
      ornaments: bool(r, "shapes.ornaments", true),
      button: oneOf(r, "shapes.button", ["square", "cut", "rounded", "pill"], "square"),
      cut: num(r, "shapes.cut", 16, 4, 32),
      radius: num(r, "shapes.radius", 8, 0, 28),
      panel: oneOf(r, "shapes.panel", ["solid", "glass", "outline"], "solid"),
      panelOpacity: num(r, "shapes.panelOpacity", 92, 0, 100),
      panelBlur: num(r, "shapes.panelBlur", 12, 0, 40),
      border: num(r, "shapes.border", 16, 0, 40),
    },
    window: {
      width: num(r, "window.width", 1200, 640, 1600),
      height: num(r, "window.height", 700, 400, 1000),
    },
    custom: {
      css: text(r, "custom.css", ""),
      html: text(r, "custom.html", ""),
      js: text(r, "custom.js", ""),
    },
    fontFiles: fontFiles(at(r, "fontFiles")),
    page: at(r, "page"),
  };
}
