// A block's style properties turned into CSS, and its style rules into a sheet.
import type { Block } from "./block";

export type Css = Record<string, string | number>;

const PIXELS = /^-?\d+(\.\d+)?$/;

/** A number, or a text of digits, is pixels; other texts are style values as they are. */
export function px(v: unknown): string | undefined {
  if (typeof v === "number") return Number.isFinite(v) ? `${v}px` : undefined;
  if (typeof v !== "string") return undefined;
  const s = v.trim();
  if (s === "") return undefined;
  return PIXELS.test(s) ? `${s}px` : s;
}

function numeric(v: unknown): number | undefined {
  if (typeof v === "number") return Number.isFinite(v) ? v : undefined;
  if (typeof v === "string" && PIXELS.test(v.trim())) return Number(v);
  return undefined;
}

function boxValues(v: unknown): string | undefined {
  if (typeof v === "number") return `${v}px`;
  if (typeof v !== "string" || v.trim() === "") return undefined;
  return v
    .trim()
    .split(/\s+/)
    .slice(0, 4)
    .map((p) => px(p)!)
    .join(" ");
}

/** Pictures named by the design come from the window's asset server, relative to the page. */
export function assetUrl(path: string): string {
  return `url("${path.replace(/["\\\n\r]/g, (c) => encodeURIComponent(c))}")`;
}

const SHADOWS: Record<string, string> = {
  soft: "0 6px 24px rgba(0, 0, 0, 0.35)",
  strong: "0 14px 48px rgba(0, 0, 0, 0.65)",
  glow: "0 0 24px var(--qv-glow)",
  inner: "inset 0 2px 14px rgba(0, 0, 0, 0.6)",
};

export interface BlockLook {
  style: Css;
  classes: string[];
  attrs: Record<string, string>;
}

function text(v: unknown): string | undefined {
  if (typeof v === "number") return String(v);
  if (typeof v === "string" && v.trim() !== "") return v.trim();
  return undefined;
}

// Display faces without Cyrillic letters, each followed by a face of like look that has them;
// the browser takes the second only for the letters the first lacks.
const CYRILLIC_PAIRS: Record<string, string> = { Cinzel: "Cinzel Cyrillic" };

/** A family name, quoted, with its Cyrillic companion when it has one. */
export function familyList(name: string): string {
  const n = name.replace(/["\\]/g, "");
  const pair = CYRILLIC_PAIRS[n];
  return pair ? `"${n}", "${pair}"` : `"${n}"`;
}

export function fontStack(v: string): string {
  if (v === "@title") return "var(--qv-font-title)";
  if (v === "@ui") return "var(--qv-font-ui)";
  if (v === "@body") return "var(--qv-font-body)";
  return `${familyList(v)}, var(--qv-font-body)`;
}

export function blockLook(style: Record<string, unknown> | undefined): BlockLook {
  const out: BlockLook = { style: {}, classes: [], attrs: {} };
  if (!style) return out;
  const s = out.style;
  const g = (k: string) => style[k];
  const transforms: string[] = [];
  const filters: string[] = [];

  if (g("position") === "absolute") {
    s.position = "absolute";
    for (const side of ["left", "top", "right", "bottom"]) {
      const v = px(g(side));
      if (v !== undefined) s[side] = v;
    }
    if (s.left === undefined && s.right === undefined) s.left = 0;
    if (s.top === undefined && s.bottom === undefined) s.top = 0;
    const center = typeof g("center") === "string" ? (g("center") as string) : "";
    const cx = center.includes("x"), cy = center.includes("y");
    if (cx) s.left = "50%";
    if (cy) s.top = "50%";
    if (cx || cy) transforms.push(`translate(${cx ? "-50%" : "0"}, ${cy ? "-50%" : "0"})`);
    s.zIndex = 35;
  }
  for (const k of ["width", "height", "maxWidth", "minHeight"]) {
    const v = px(g(k));
    if (v !== undefined) s[k] = v;
  }
  if (s.width !== undefined || s.height !== undefined) s.flexShrink = 0;
  if (text(g("flexGrow")) !== undefined) {
    s.flexGrow = Number(text(g("flexGrow"))) || 0;
    s.minHeight = s.minHeight ?? 0;
    s.minWidth = 0;
  }
  if (text(g("alignSelf"))) s.alignSelf = text(g("alignSelf"))!;
  if (text(g("zIndex")) !== undefined) s.zIndex = text(g("zIndex"))!;
  for (const k of ["padding", "margin"]) {
    const v = boxValues(g(k));
    if (v !== undefined) s[k] = v;
  }
  const surface = text(g("surface"));
  if (surface === "glass" || surface === "solid" || surface === "dark") out.classes.push(`qv-surface-${surface}`);

  const layers: string[] = [];
  if (text(g("gradient"))) layers.push(text(g("gradient"))!);
  if (text(g("backgroundImage"))) layers.push(assetUrl(text(g("backgroundImage"))!));
  if (layers.length) {
    s.backgroundImage = layers.join(", ");
    s.backgroundSize = text(g("backgroundSize")) ?? "cover";
    s.backgroundPosition = "center";
    s.backgroundRepeat = text(g("backgroundSize")) ? "repeat" : "no-repeat";
  } else if (text(g("backgroundSize"))) {
    s.backgroundSize = text(g("backgroundSize"))!;
  }
  if (text(g("backgroundColor"))) s.backgroundColor = text(g("backgroundColor"))!;
  const bb = numeric(g("backdropBlur"));
  if (bb !== undefined && bb > 0) s.backdropFilter = s.WebkitBackdropFilter = `blur(${bb}px)`;

  const shape = text(g("shape"));
  if (shape === "theme") out.classes.push("qv-shape-theme");
  else if (shape === "cut") {
    out.classes.push("qv-shape-cut");
    s["--qv-cut"] = `${numeric(g("cut")) ?? 14}px`;
  } else if (shape === "rounded") s.borderRadius = `${numeric(g("radius")) ?? 12}px`;
  else if (shape === "pill") s.borderRadius = "999px";
  else if (shape === "circle") {
    s.borderRadius = "50%";
    s.overflow = "hidden";
  }

  const bw = numeric(g("borderWidth"));
  if (bw !== undefined && bw > 0) {
    s.border = `${bw}px solid ${text(g("borderColor")) ?? "color-mix(in srgb, var(--qv-accent) 45%, transparent)"}`;
  }
  if (text(g("fontFamily"))) s.fontFamily = fontStack(text(g("fontFamily"))!);
  const fs = px(g("fontSize"));
  if (fs !== undefined) s.fontSize = fs;
  for (const k of ["fontWeight", "color", "textAlign", "textTransform"]) {
    if (text(g(k))) s[k] = text(g(k))!;
  }
  const ls = numeric(g("letterSpacing"));
  if (ls !== undefined) s.letterSpacing = `${ls / 100}em`;
  const lh = numeric(g("lineHeight"));
  if (lh !== undefined) s.lineHeight = lh / 100;
  const glow = numeric(g("textGlow"));
  if (glow !== undefined && glow > 0) s.textShadow = `0 0 ${glow}px color-mix(in srgb, var(--qv-accent) 80%, transparent)`;
  const op = numeric(g("opacity"));
  if (op !== undefined) s.opacity = Math.min(100, Math.max(0, op)) / 100;
  const sh = text(g("shadow"));
  if (sh && SHADOWS[sh]) s.boxShadow = SHADOWS[sh];
  const rot = numeric(g("rotate"));
  if (rot) transforms.push(`rotate(${rot}deg)`);
  const sc = numeric(g("scale"));
  if (sc !== undefined && sc !== 100) transforms.push(`scale(${sc / 100})`);
  const bl = numeric(g("blur"));
  if (bl) filters.push(`blur(${bl}px)`);
  if (text(g("blend"))) s.mixBlendMode = text(g("blend"))!;
  if (transforms.length) s.transform = transforms.join(" ");
  if (filters.length) s.filter = filters.join(" ");

  const anim = text(g("animation"));
  if (anim) {
    out.attrs["data-anim"] = anim;
    const d = numeric(g("animationDelay"));
    if (d !== undefined) s["--qv-anim-delay"] = `${d}ms`;
    const sp = numeric(g("animationSpeed"));
    if (sp !== undefined && sp > 0) s["--qv-anim-speed"] = String(sp / 100);
  }
  const hover = text(g("hover"));
  if (hover) out.attrs["data-hover"] = hover;
  return out;
}

/** The selector of a block: it matches the block by its id. */
export function blockSelector(id: string): string {
  return `[data-qv-id="${id.replace(/["\\]/g, (c) => "\\" + c)}"]`;
}

/** One block's rules: "&" stands for its selector; text without "&" is one rule's body. */
export function blockRules(id: string, css: string): string {
  const sel = blockSelector(id);
  const body = css.includes("&") ? css.replaceAll("&", sel) : `${sel} { ${css} }`;
  return `/* ${id.replaceAll("*/", "* /")} */\n${body}\n`;
}

/** Every block's rules, in order, for the sheet laid over the page. */
export function layoutRules(blocks: Iterable<Block>): string {
  let out = "";
  for (const b of blocks) if (b.css && b.css.trim() !== "") out += blockRules(b.id, b.css);
  return out;
}
