// Colours derived from the theme for the built-in look.
import type { Theme } from "./theme";

export interface RGB { r: number; g: number; b: number }
export interface HSL { h: number; s: number; l: number }

export function hexToRgb(hex: string): RGB {
  const n = parseInt(hex.replace("#", ""), 16);
  return { r: (n >> 16) & 255, g: (n >> 8) & 255, b: n & 255 };
}

export function rgbToHex({ r, g, b }: RGB): string {
  const c = (v: number) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, "0");
  return "#" + c(r) + c(g) + c(b);
}

export function rgbToHsl({ r, g, b }: RGB): HSL {
  const R = r / 255, G = g / 255, B = b / 255;
  const max = Math.max(R, G, B), min = Math.min(R, G, B);
  const l = (max + min) / 2;
  if (max === min) return { h: 0, s: 0, l };
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h = max === R ? (G - B) / d + (G < B ? 6 : 0) : max === G ? (B - R) / d + 2 : (R - G) / d + 4;
  h *= 60;
  return { h, s, l };
}

export function hslToRgb({ h, s, l }: HSL): RGB {
  const hh = (((h % 360) + 360) % 360) / 360;
  if (s === 0) return { r: l * 255, g: l * 255, b: l * 255 };
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const f = (t: number) => {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  return { r: f(hh + 1 / 3) * 255, g: f(hh) * 255, b: f(hh - 1 / 3) * 255 };
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** Shifts hue by dh degrees, multiplies saturation, adds to lightness. */
export function adjust(hex: string, dh: number, sMul: number, dl: number): string {
  const c = rgbToHsl(hexToRgb(hex));
  return rgbToHex(hslToRgb({ h: c.h + dh, s: clamp01(c.s * sMul), l: clamp01(c.l + dl) }));
}

/** a mixed share t (0..1) of the way towards b. */
export function mix(a: string, b: string, t: number): string {
  const x = hexToRgb(a), y = hexToRgb(b);
  return rgbToHex({ r: x.r + (y.r - x.r) * t, g: x.g + (y.g - x.g) * t, b: x.b + (y.b - x.b) * t });
}

export function alpha(hex: string, a: number): string {
  const { r, g, b } = hexToRgb(hex);
  return `rgba(${r}, ${g}, ${b}, ${a})`;
}

export function brightness(hex: string): number {
  const { r, g, b } = hexToRgb(hex);
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255;
}

function luminance(hex: string): number {
  const lin = (v: number) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
  const { r, g, b } = hexToRgb(hex);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** The contrast ratio of two colours (1 to 21). */
export function contrast(a: string, b: string): number {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x! + 0.05) / (y! + 0.05);
}

const DARK_TEXT = rgbToHex(hslToRgb({ h: 240, s: 0.04, l: 0.05 }));
const LIGHT_TEXT = rgbToHex(hslToRgb({ h: 40, s: 0.18, l: 0.96 }));

/** Dark or light text, whichever reads better on that colour. */
export function textOn(hex: string): string {
  return contrast(DARK_TEXT, hex) >= contrast(LIGHT_TEXT, hex) ? DARK_TEXT : LIGHT_TEXT;
}

export interface Derived {
  accentBright: string;
  accentDeep: string;
  accentDim: string;
  accent2Bright: string;
  buttonText: string;
  /** Text on the danger colour (the stop button). */
  badText: string;
  mutedSurface: string;
  hoverSurface: string;
  frame: string;
  inputFrame: string;
  graphite: string;
  panelRaised: string;
  line: string;
  line2: string;
  glow: string;
  glow2: string;
  ember: string;
  titleTop: string;
  titleMid: string;
  titleBottom: string;
}

export function derive(t: Theme): Derived {
  const c = t.colors;
  const accentBright = adjust(c.accent, -2.1, 1.22, 0.162);
  const accentDeep = adjust(c.accent, 5.7, 0.81, -0.236);
  const buttonText =
    c.buttonText ||
    (brightness(c.accent) > 0.55 ? DARK_TEXT : LIGHT_TEXT);
  return {
    accentBright,
    accentDeep,
    accentDim: adjust(c.accent, 0.6, 0.56, -0.077),
    accent2Bright: adjust(c.accent2, 0.7, 1.27, 0.124),
    buttonText,
    badText: textOn(c.danger),
    mutedSurface: mix(c.background, c.text, 0.1),
    hoverSurface: mix(c.background, c.accent, 0.14),
    frame: mix(c.background, c.accent, 0.16),
    inputFrame: mix(c.background, c.accent, 0.24),
    graphite: mix(c.background, c.panel, 0.65),
    panelRaised: mix(c.panel, c.text, 0.035),
    line: alpha(c.accent, 0.13),
    line2: alpha(c.accent, 0.3),
    glow: alpha(c.accent, 0.4),
    glow2: alpha(c.accent2, 0.4),
    ember: t.effects.emberColor || accentBright,
    titleTop: c.titleTop || "#ffffff",
    titleMid: c.titleMid || accentBright,
    titleBottom: c.titleBottom || accentDeep,
  };
}
