// The theme as CSS variables and the three replaceable style sheets.
import { derive } from "../model/colours";
import type { Theme } from "../model/theme";
import { familyList, fontStack } from "../model/style";

const TITLE_FALLBACK = '"Times New Roman", Georgia, serif';
const BODY_FALLBACK = 'Tahoma, "Segoe UI", sans-serif';

function family(name: string, fallback: string): string {
  return `${familyList(name)}, ${fallback}`;
}

export function themeVars(t: Theme): Record<string, string> {
  const d = derive(t);
  const c = t.colors;
  const v: Record<string, string> = {
    "--qv-accent": c.accent,
    "--qv-accent2": c.accent2,
    "--qv-bg": c.background,
    "--qv-panel": c.panel,
    "--qv-text": c.text,
    "--qv-muted": c.muted,
    "--qv-ok": c.success,
    "--qv-warn": c.warning,
    "--qv-bad": c.danger,
    "--qv-accent-bright": d.accentBright,
    "--qv-accent-deep": d.accentDeep,
    "--qv-accent-dim": d.accentDim,
    "--qv-accent2-bright": d.accent2Bright,
    "--qv-button-text": d.buttonText,
    "--qv-bad-text": d.badText,
    "--qv-muted-surface": d.mutedSurface,
    "--qv-hover": d.hoverSurface,
    "--qv-frame": d.frame,
    "--qv-input-frame": d.inputFrame,
    "--qv-graphite": d.graphite,
    "--qv-panel-raised": d.panelRaised,
    "--qv-line": d.line,
    "--qv-line2": d.line2,
    "--qv-glow": d.glow,
    "--qv-glow2": d.glow2,
    "--qv-ember": d.ember,
    "--qv-title-top": d.titleTop,
    "--qv-title-mid": d.titleMid,
    "--qv-title-bottom": d.titleBottom,
    "--qv-font-title": family(t.fonts.title, TITLE_FALLBACK),
    "--qv-font-ui": family(t.fonts.ui, TITLE_FALLBACK),
    "--qv-font-body": family(t.fonts.body, BODY_FALLBACK),
    "--qv-title-weight": t.fonts.titleWeight,
    "--qv-title-transform": t.fonts.titleUppercase ? "uppercase" : "none",
    "--qv-title-scale": String(t.fonts.titleScale / 100),
    "--qv-title-spacing": `${t.fonts.titleSpacing / 100}em`,
    "--qv-cut": `${t.shapes.cut}px`,
    "--qv-radius": t.shapes.ornaments ? "2px" : `${t.shapes.radius}px`,
    "--qv-theme-radius": `${t.shapes.radius}px`,
    "--qv-panel-opacity": String(t.shapes.panelOpacity / 100),
    "--qv-panel-blur": `${t.shapes.panelBlur}px`,
    "--qv-border": String(t.shapes.border / 100),
    "--qv-grain": String(t.effects.grain / 100),
    "--qv-vignette": String(t.effects.vignette / 100),
  };
  return v;
}

export function bodyClasses(t: Theme): string[] {
  return [
    t.shapes.ornaments ? "qv-ornate" : "qv-plain",
    `qv-btnshape-${t.shapes.button}`,
    `qv-panel-${t.shapes.panel}`,
    t.effects.animations ? "qv-animate" : "qv-still",
  ];
}

export function fontFilesCss(t: Theme): string {
  return t.fontFiles
    .map((f) => `@font-face { font-family: "${f.name}"; src: url("${encodeURI(f.file)}"); font-display: swap; }`)
    .join("\n");
}

export { fontStack };

/** Replaces the text of the style element with this id, creating it when missing. */
export function setSheet(id: string, css: string): void {
  let el = document.getElementById(id) as HTMLStyleElement | null;
  if (!el) {
    el = document.createElement("style");
    el.id = id;
    document.head.appendChild(el);
  }
  if (el.textContent !== css) el.textContent = css;
}
