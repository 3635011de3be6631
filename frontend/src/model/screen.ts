// The screen's rules: which state is accepted, what the status line says, what the main button
// does, and when the full-or-patch choice is asked.
import type { Progress, State } from "../bridge/types";
import { sizeText, timeLeft } from "./format";
import type { Translator } from "./i18n";

export interface Screen {
  state: State;
  lastSeq: number;
  progress: Progress | null;
  localError: string | null;
}

/** Takes a state unless it is older than the last one accepted. */
export function acceptState(s: Screen, next: State): Screen {
  if (next.seq < s.lastSeq) return s;
  return {
    state: next,
    lastSeq: next.seq,
    progress: next.state === "working" ? null : s.progress,
    localError: null,
  };
}

export function isBusy(state: string): boolean {
  return state === "working" || state === "retrying" || state === "restart";
}

/** The state the screen shows: a local error stands in as "error" with its text. */
export function shownState(s: Screen): State {
  if (s.localError === null) return s.state;
  return { ...s.state, state: "error", message: s.localError };
}

export type Tone = "accent" | "ok" | "warn" | "bad";

export interface StatusView {
  title: string;
  note: string;
  /** 0..1, or null for an indeterminate bar. */
  fraction: number | null;
  tone: Tone;
  warning: string;
}

function ratio(done: number, total: number): number | null {
  return total > 0 ? done / total : null;
}

function keptFraction(p: Progress | null): number {
  if (!p) return 0;
  return ratio(p.done, p.total) ?? 0;
}

export interface Fmt {
  t: Translator;
  lang: string;
  /** Seconds shown by the retry countdown. */
  retryIn?: number;
}

/**
 * Whether the note line says the note and the warning rather than the transfer figures. A
 * warning always gets through: a "ready" that carries one (the previous launcher restored after
 * a failed update) would otherwise say it nowhere while the figures are on.
 */
export function saysNote(view: StatusView, state: string, stats: boolean): boolean {
  return (
    !stats ||
    view.warning !== "" ||
    view.tone === "bad" ||
    view.tone === "warn" ||
    state === "install" ||
    state === "update"
  );
}

export function statusView(st: State, p: Progress | null, f: Fmt): StatusView {
  const { t, lang } = f;
  const size = (n: number) => sizeText(n, t, lang);
  const v: StatusView = { title: "", note: "", fraction: null, tone: "accent", warning: "" };
  switch (st.state) {
    case "working": {
      if (!p || p.stage === "manifest") {
        v.title = t("progress.checking_updates");
      } else if (p.stage === "check") {
        v.title = t("progress.checking_files");
        v.note = t("progress.count", { n: p.files, total: p.filesTotal });
        v.fraction = ratio(p.done, p.total);
      } else if (p.stage === "self") {
        v.title = t("progress.self");
        v.note = t("progress.count", { n: size(p.done), total: size(p.total) });
        v.fraction = ratio(p.done, p.total);
      } else {
        v.title = t("progress.download");
        v.note = t("progress.files", { n: p.files, total: p.filesTotal });
        if (p.speed > 1024) {
          const left = timeLeft((p.total - p.done) / p.speed, t);
          if (left) v.note += "  ·  " + t("progress.left", { time: left });
        }
        v.fraction = ratio(p.done, p.total);
      }
      break;
    }
    case "ready":
      v.title = st.message || t("msg.ready");
      v.tone = "ok";
      v.warning = st.warning;
      v.fraction = 1;
      break;
    case "update":
      v.title = t("state.update");
      v.note = st.message;
      if (st.bytes > 0) {
        v.note = (v.note ? v.note + " " : "") + t("state.update_detail", { download: size(st.bytes) });
      }
      v.fraction = 0;
      break;
    case "install": {
      v.title = t("state.install");
      v.warning = st.warning;
      const key =
        st.mode === "patch" && st.hasPatch ? "state.install_patch_detail" : "state.install_detail";
      v.note = t(key, { download: size(st.bytes), disk: size(st.diskBytes) });
      if (st.free >= 0) v.note += " " + t("state.free", { free: size(st.free) });
      v.fraction = 0;
      break;
    }
    case "foreign":
      v.title = t("state.foreign");
      v.tone = "warn";
      v.note = t("state.foreign_detail", { download: size(st.bytes) });
      v.fraction = 0;
      break;
    case "paused":
      v.title = st.message || t("msg.paused");
      v.tone = "warn";
      v.note = t("state.paused_hint");
      v.fraction = keptFraction(p);
      break;
    case "offline":
      v.title = t("state.offline");
      v.tone = "warn";
      v.note = t("state.offline_hint");
      v.fraction = 0;
      break;
    case "retrying":
      v.title = t("state.retrying");
      v.tone = "warn";
      v.note = t("state.retry_in", { sec: f.retryIn ?? st.retryIn });
      v.fraction = keptFraction(p);
      break;
    case "error":
      v.title = t("state.error");
      v.tone = "bad";
      v.note = st.message;
      v.fraction = 0;
      break;
    case "restart":
      v.title = st.message;
      break;
  }
  return v;
}

/** Seconds the retry countdown shows `elapsed` whole seconds after the state arrived. */
export function retryCountdown(retryIn: number, elapsed: number): number {
  return Math.max(1, Math.round(retryIn) - Math.max(0, Math.floor(elapsed)));
}

export type MainIcon =
  | "stop"
  | "play"
  | "cloud-down"
  | "tray-down"
  | "folder-search"
  | "resume"
  | "retry"
  | "spinner";

export type MainPress = "cancel" | "play" | "check" | "install" | "resume" | "retry" | "none";

export interface MainButton {
  label: string; // catalogue key
  icon: MainIcon;
  press: MainPress;
  disabled: boolean;
  attention: boolean;
  stop: boolean;
}

export function mainButton(state: string): MainButton {
  const b = (label: string, icon: MainIcon, press: MainPress): MainButton => ({
    label,
    icon,
    press,
    disabled: false,
    attention: false,
    stop: false,
  });
  switch (state) {
    case "working":
    case "retrying":
      return { ...b("btn.stop", "stop", "cancel"), stop: true };
    case "ready":
    case "offline":
      return b("btn.play", "play", "play");
    case "update":
      return { ...b("btn.update", "cloud-down", "check"), attention: true };
    case "install":
      return b("btn.install", "tray-down", "install");
    case "foreign":
      return b("btn.convert", "folder-search", "install");
    case "paused":
      return b("btn.resume", "resume", "resume");
    case "error":
      return b("btn.retry", "retry", "retry");
    case "restart":
      return { ...b("btn.play", "spinner", "none"), disabled: true };
    default:
      return b("btn.play", "resume", "none");
  }
}

export function choiceNeeded(st: State): boolean {
  return (st.state === "install" || st.state === "foreign") && st.canChoose && !st.chosen;
}

export type ChoiceRoute = "modal" | "dialog" | "direct";

/** How an install that needs the choice proceeds, by what the design carries. */
export function choiceRoute(hasChoiceModal: boolean, hasModeBlock: boolean): ChoiceRoute {
  if (hasChoiceModal) return "modal";
  if (!hasModeBlock) return "dialog";
  return "direct";
}

/** Percentage text of a fraction: integer part, capped at 100; "-" when indeterminate. */
export function percentText(fraction: number | null): string {
  if (fraction === null || !Number.isFinite(fraction)) return "-";
  return `${Math.min(100, Math.floor(Math.max(0, fraction) * 100 + 1e-9))}%`;
}

/**
 * The speed figure of the bottom bar and the ring: the transfer's speed while working, "-" at
 * 1024 bytes per second or less (too slow a rate to say anything).
 */
export function speedText(working: boolean, p: Progress | null, f: Fmt): string {
  if (!working || !p || !(p.speed > 1024)) return "-";
  return f.t("progress.speed", { speed: sizeText(p.speed, f.t, f.lang) });
}

/** The online panel's rate: the block's own, else the server status's, else "-". */
export function rateText(blockRate: unknown, statusRate: unknown): string {
  for (const r of [blockRate, statusRate]) {
    if (typeof r === "number" && Number.isFinite(r)) return String(r);
    if (typeof r === "string" && r.trim() !== "") return r;
  }
  return "-";
}

/** The language switcher's buttons: one per language, none when there is only one. */
export function switcherCodes(languages: { code: string }[]): string[] {
  return languages.length >= 2 ? languages.map((l) => l.code) : [];
}
