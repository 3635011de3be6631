// Pieces that several launcher blocks share: main button, progress bar, status lines, folder
// line, language switcher, emblem and window buttons.
import { useEffect, useState } from "react";
import { usePadLast } from "../../screen/gamepad";
import { preload, useImage } from "../../screen/images";
import {
  CloudDownload, FolderSearch, LoaderCircle, Minus, Play, RotateCw, Settings, Square, X, ArrowDownToLine,
} from "lucide-react";
import { windowControls } from "../../bridge/qv";
import { sizeText } from "../../model/format";
import { isBusy, mainButton, percentText, saysNote, speedText, statusView, switcherCodes, type MainIcon, type StatusView } from "../../model/screen";
import { dottedTagline, initial } from "../../model/text";
import { SmallLogo } from "../../assets/art";
import { controller, useScreen, type Snapshot } from "../../screen/controller";

export function useStatus(): { snap: Snapshot; view: StatusView; busy: boolean } {
  const snap = useScreen();
  const view = statusView(snap.shown, snap.screen.progress, { t: snap.t, lang: snap.lang, retryIn: snap.retryLeft });
  return { snap, view, busy: isBusy(snap.shown.state) };
}

function MainGlyph({ icon, size }: { icon: MainIcon; size: number }) {
  const p = { size, "aria-hidden": true as const, strokeWidth: 2 };
  switch (icon) {
    case "stop":
      return <Square {...p} fill="currentColor" />;
    case "play":
      return <Play {...p} fill="currentColor" />;
    case "cloud-down":
      return <CloudDownload {...p} />;
    case "tray-down":
      return <ArrowDownToLine {...p} />;
    case "folder-search":
      return <FolderSearch {...p} />;
    case "retry":
      return <RotateCw {...p} />;
    case "spinner":
      return <LoaderCircle {...p} className="qv-spin" />;
    default:
      return <Play {...p} />;
  }
}

/** The main button: label and icon by state; width and font size when the block sets them. */
export function MainButton({ width = 0, font = 0, label }: { width?: number; font?: number; label?: string }) {
  const snap = useScreen();
  const b = mainButton(snap.shown.state);
  const ornate = snap.theme.shapes.ornaments;
  const cls = ["qv-main", ornate ? "qv-main-ornate" : "qv-main-plain", b.attention ? "qv-attention" : "", b.stop ? "qv-stop" : ""]
    .filter(Boolean)
    .join(" ");
  return (
    <button
      type="button"
      className={cls}
      data-state={snap.shown.state}
      disabled={b.disabled}
      onClick={() => void controller.main()}
      style={{ width: width > 0 ? `${width}px` : undefined, fontSize: font > 0 ? `${font}px` : undefined }}
    >
      <MainGlyph icon={b.icon} size={font > 0 ? Math.round(font * 1.05) : 20} />
      <span>{label || snap.t(b.label)}</span>
    </button>
  );
}

export function ProgressBar({ view, busy, plain = false }: { view: StatusView; busy: boolean; plain?: boolean }) {
  const f = view.fraction;
  const shine = busy && f !== null && f > 0 && f < 1;
  const tone = view.tone === "bad" || view.tone === "warn" ? view.tone : "accent";
  return (
    <div
      className={`qv-bar${plain ? " qv-bar-plain" : ""} qv-tone-${tone}${f === null ? " qv-bar-indeterminate" : ""}`}
      role="progressbar"
      aria-label={view.title || undefined}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={f === null ? undefined : Math.round(Math.min(1, f) * 100)}
    >
      <div className={`qv-bar-fill${shine ? " qv-bar-shine" : ""}`} style={f === null ? undefined : { width: `${Math.min(1, Math.max(0, f)) * 100}%` }} />
    </div>
  );
}

/** The note or, when stats are on and nothing needs saying, the transfer figures. */
export function NoteLine({ stats }: { stats: boolean }) {
  const { snap, view } = useStatus();
  const st = snap.shown.state;
  const p = snap.screen.progress;
  if (saysNote(view, st, stats)) {
    if (!view.note && !view.warning) return null;
    return (
      <div className="qv-note" title={[view.note, view.warning].filter(Boolean).join("\n")}>
        {view.note ? <span className="qv-note-text">{view.note}</span> : null}
        {view.warning ? <span className="qv-warning">{view.note ? " " : ""}{view.warning}</span> : null}
      </div>
    );
  }
  if (!stats) return null;
  const working = st === "working";
  const size = (n: number) => sizeText(n, snap.t, snap.lang);
  const speed = speedText(working, p, snap);
  const dl = working && p && p.stage === "download";
  const done = dl && p.total > 0 ? `${size(p.done)} / ${size(p.total)}` : "-";
  return (
    <div className="qv-stats">
      <span><em>{snap.t("stat.speed")}</em> {speed}</span>
      <span><em>{snap.t("stat.done")}</em> {done}</span>
      {dl && p.current ? <span className="qv-current" title={p.current}>{p.current}</span> : null}
      <span className="qv-percent">{percentText(view.fraction)}</span>
    </div>
  );
}

/** The install folder with its "change" button, and an "install to" suggestion. */
export function FolderLine({ change, always }: { change: boolean; always: boolean }) {
  const { snap, busy } = useStatus();
  const st = snap.shown;
  const suggest = st.state === "install" && st.suggest ? st.suggest : "";
  if (!always && !suggest) return null;
  const showFolder = st.state !== "install" || change;
  return (
    <div className="qv-folder">
      {showFolder ? (
        <>
          <span className="qv-folder-path" title={snap.info?.installDir}>
            {snap.t("bar.folder")}: {snap.info?.installDir}
          </span>
          {change ? (
            <button type="button" className="qv-link-btn" disabled={busy} onClick={() => controller.openSettings()}>
              {snap.t("bar.change")}
            </button>
          ) : null}
        </>
      ) : null}
      {suggest ? (
        <button type="button" className="qv-link-btn qv-suggest" onClick={() => void controller.installTo(suggest)}>
          {snap.t("btn.install_to", { dir: suggest })}
        </button>
      ) : null}
    </div>
  );
}

export function LanguageSwitcher() {
  const snap = useScreen();
  if (switcherCodes(snap.languages).length === 0) return null;
  const current = snap.currentLanguage || snap.lang;
  return (
    <div className="qv-langs" role="group" aria-label={snap.t("settings.language")}>
      {snap.languages.map((l) => (
        <button
          key={l.code}
          type="button"
          className={`qv-lang${l.code === current ? " qv-on" : ""}`}
          aria-pressed={l.code === current}
          title={l.name}
          onClick={() => l.code !== current && void controller.setLanguage(l.code)}
        >
          {l.code.toUpperCase()}
        </button>
      ))}
    </div>
  );
}

/** The brand mark: the theme's icon, else the built-in small logo, else a medallion letter. */
export function Emblem({ size = 40 }: { size?: number | string }) {
  const snap = useScreen();
  const icon = snap.theme.brand.icon;
  const iconState = useImage(icon);
  useEffect(() => preload([icon]), [icon]);
  const dim = typeof size === "number" ? `${size}px` : size;
  if (icon && iconState !== "failed") {
    return <img className="qv-emblem qv-emblem-img" src={icon} alt="" style={{ width: dim, height: dim }} />;
  }
  if (!icon && !snap.theme.brand.logo) return <SmallLogo className="qv-emblem" style={{ width: dim, height: dim }} />;
  return (
    <span className="qv-emblem qv-medallion" style={{ width: dim, height: dim }} aria-hidden="true">
      {initial(snap.info?.serverName ?? "")}
    </span>
  );
}

export function BrandLogo({ height }: { height?: string }) {
  const snap = useScreen();
  const state = useImage(snap.theme.brand.logo);
  useEffect(() => preload([snap.theme.brand.logo]), [snap.theme.brand.logo]);
  if (state === "ok") return <img className="qv-brand-logo" src={snap.theme.brand.logo} alt={snap.info?.serverName ?? ""} style={{ height }} />;
  return <Emblem />;
}

export function Tagline({ text }: { text: string }) {
  return text ? <span className="qv-tagline">{dottedTagline(text)}</span> : null;
}

export function WinButtons({ minimize = true, close = true }: { minimize?: boolean; close?: boolean }) {
  const snap = useScreen();
  return (
    <div className="qv-winbtns">
      {minimize ? (
        <button type="button" className="qv-winbtn" aria-label={snap.t("win.minimize")} title={snap.t("win.minimize")} onClick={() => windowControls.minimise()}>
          <Minus size={16} aria-hidden="true" />
        </button>
      ) : null}
      {close ? (
        <button type="button" className="qv-winbtn qv-winbtn-close" aria-label={snap.t("win.close")} title={snap.t("win.close")} onClick={() => windowControls.close()}>
          <X size={16} aria-hidden="true" />
        </button>
      ) : null}
    </div>
  );
}

/** The live status line: the title, and for a failure its reason, read out when it changes. */
export function StatusTitle({ view }: { view: StatusView }) {
  return (
    <div role="status" aria-live="polite">
      <div className="qv-status-title">{view.title}</div>
      {view.tone === "bad" && view.note ? <span className="qv-sr-only">{view.note}</span> : null}
    </div>
  );
}

/** Said after a control that opens an address in the player's browser. */
export function outwardText(t: (k: string) => string): string {
  return `(${t("link.browser")})`;
}

export function Outward() {
  const snap = useScreen();
  return <span className="qv-sr-only"> {outwardText(snap.t)}</span>;
}

/** What A would do on the focused control: its name when short, else "select". */
function focusedName(): string {
  const el = document.activeElement as HTMLElement | null;
  if (!el || el === document.body) return "";
  const name = (el.getAttribute("aria-label") || el.innerText || "").replace(/\s+/g, " ").trim();
  return name.length <= 24 ? name : "";
}

/** The gamepad's buttons, shown only while a gamepad was used last. */
export function PadHint() {
  const snap = useScreen();
  const pad = usePadLast();
  const [name, setName] = useState("");
  useEffect(() => {
    if (!pad) return;
    const update = () => setName(focusedName());
    update();
    document.addEventListener("focusin", update);
    return () => document.removeEventListener("focusin", update);
  }, [pad]);
  if (!pad) return null;
  return (
    <div className="qv-pad-hint" aria-hidden="true">
      <span><b className="qv-pad-glyph qv-pad-a">A</b>{name || snap.t("pad.select")}</span>
      <span><b className="qv-pad-glyph qv-pad-b">B</b>{snap.t("pad.back")}</span>
    </div>
  );
}

export function GearButton() {
  const snap = useScreen();
  return (
    <button type="button" className="qv-icon-btn qv-gear" aria-label={snap.t("settings.title")} title={snap.t("settings.title")} onClick={() => controller.openSettings()}>
      <Settings size={20} aria-hidden="true" />
    </button>
  );
}
