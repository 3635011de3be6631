// The screen's state and every action the page can take. Components read snapshots through
// useScreen() and call the controller; only the bridge reaches the application.
import { useSyncExternalStore } from "react";
import { bridge, errorText, onProgress, onState } from "../bridge/qv";
import { dataSources } from "./data/scope";
import { noteOpener } from "./focus";
import type { Info, Locale, NewsItem, Progress, ServerStatus, SettingsInfo, Startup, State } from "../bridge/types";
import { blankState } from "../bridge/types";
import { walkLayout, type Layout, type PageDef } from "../model/block";
import { translator, type Strings, type Translator } from "../model/i18n";
import { livePages, readLayout } from "../model/layout";
import {
  acceptState,
  choiceNeeded,
  choiceRoute,
  isBusy,
  mainButton,
  retryCountdown,
  shownState,
  type Screen,
} from "../model/screen";
import { normaliseTheme, type Theme } from "../model/theme";

export interface Toast {
  id: number;
  ok: boolean;
  text: string;
}

export interface Snapshot {
  strings: Strings | null;
  lang: string;
  t: Translator;
  info: Info | null;
  theme: Theme;
  layout: Layout;
  pages: PageDef[];
  screen: Screen;
  /** The state as shown (a local error stands in as "error"). */
  shown: State;
  retryLeft: number;
  news: NewsItem[] | "loading" | "failed";
  status: ServerStatus | null;
  page: string;
  pendingFolder: string;
  settingsOpen: boolean;
  choice: { folder: string } | null;
  modals: string[];
  toasts: Toast[];
  languages: SettingsInfo["languages"];
  currentLanguage: string;
  ready: boolean;
  /** The main screen has drawn under the splash. */
  mainDrawn: boolean;
}

type Listener = () => void;

export class Controller {
  private snap: Snapshot;
  private listeners = new Set<Listener>();
  private retryTimer: ReturnType<typeof setInterval> | null = null;
  private statusTimer: ReturnType<typeof setInterval> | null = null;
  private toastSeq = 0;
  private unsubscribe: (() => void)[] = [];
  private openedOnStart = false;

  constructor() {
    const theme = normaliseTheme({});
    this.snap = {
      strings: null,
      lang: "en",
      t: translator({}),
      info: null,
      theme,
      layout: readLayout(undefined),
      pages: [],
      screen: { state: blankState(), lastSeq: -1, progress: null, localError: null },
      shown: blankState(),
      retryLeft: 0,
      news: "loading",
      status: null,
      page: "home",
      pendingFolder: "",
      settingsOpen: false,
      choice: null,
      modals: [],
      toasts: [],
      languages: [],
      currentLanguage: "",
      ready: false,
      mainDrawn: false,
    };
  }

  get = (): Snapshot => this.snap;

  subscribe = (fn: Listener): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  private set(patch: Partial<Snapshot>) {
    const next = { ...this.snap, ...patch };
    next.shown = shownState(next.screen);
    this.snap = next;
    for (const fn of this.listeners) fn();
  }

  // ---- start-up ----

  private starting: Promise<void> | null = null;

  /** The start-up sequence, once; a second caller gets the same promise. */
  start(): Promise<void> {
    this.starting ??= this.startOnce();
    return this.starting;
  }

  private async startOnce(): Promise<void> {
    this.unsubscribe.push(onState((s) => this.acceptState(s)));
    this.unsubscribe.push(onProgress((p) => this.acceptProgress(p)));
    performance.mark("qv-start-call");
    // One call brings the catalogue, the information, the settings and the state; a window that
    // does not know it gets the calls one by one.
    let first: Startup | null = null;
    try {
      first = await bridge.start();
    } catch {
      first = null;
    }
    performance.mark("qv-start-answer");
    if (first && first.locale && first.info && first.state) {
      this.applyLocale(first.locale);
      this.applyInfo(first.info, {
        languages: first.settings?.languages ?? [],
        currentLanguage: first.settings?.language ?? "",
      });
      this.acceptState(first.state);
      this.set({ ready: true });
    } else {
      await this.loadLocale();
      await this.loadInfo();
      try {
        this.acceptState(await bridge.ready());
      } catch (e) {
        this.setLocalError(errorText(e));
      }
      this.set({ ready: true });
      void this.loadLanguages();
    }
    performance.mark("qv-ready");
    this.statusTimer = setInterval(() => {
      if (this.snap.info?.hasStatus) void this.loadStatus();
    }, 60_000);
  }

  mainShown(): void {
    if (this.snap.mainDrawn) return;
    performance.mark("qv-main-drawn");
    this.set({ mainDrawn: true });
  }

  stop(): void {
    this.starting = null;
    for (const u of this.unsubscribe) u();
    this.unsubscribe = [];
    if (this.retryTimer) clearInterval(this.retryTimer);
    if (this.statusTimer) clearInterval(this.statusTimer);
  }

  async loadLocale(): Promise<void> {
    this.applyLocale(await bridge.getLocale());
  }

  private applyLocale(loc: Locale) {
    const strings = loc.strings ?? {};
    document.documentElement.lang = loc.lang || "en";
    this.set({ strings, lang: loc.lang || "en", t: translator(strings) });
  }

  async loadInfo(): Promise<void> {
    this.applyInfo(await bridge.getInfo());
  }

  private applyInfo(info: Info, extra: Partial<Snapshot> = {}) {
    const theme = normaliseTheme(info.theme);
    const layout = readLayout(theme.page);
    document.title = info.serverName || "QvLauncher";
    const pages = livePages(layout, info.hasNews);
    const patch: Partial<Snapshot> = { ...extra, info, theme, layout, pages };
    if (!this.openedOnStart) {
      this.openedOnStart = true;
      const start: string[] = [];
      for (const b of walkLayout(layout)) {
        if (b.type === "modal" && !b.hidden && b.props?.openOnStart === true) start.push(b.id);
      }
      if (start.length) patch.modals = start;
    }
    this.set(patch);
    if (info.hasNews) void this.loadNews();
    if (info.hasStatus) void this.loadStatus();
  }

  private async loadNews() {
    try {
      const items = await bridge.getNews();
      this.set({ news: Array.isArray(items) ? items : [] });
    } catch {
      this.set({ news: "failed" });
    }
  }

  private async loadStatus() {
    try {
      this.set({ status: (await bridge.getStatus()) ?? null });
    } catch {
      this.set({ status: null });
    }
  }

  async loadLanguages(): Promise<void> {
    try {
      const s = await bridge.getSettings();
      this.set({ languages: s.languages ?? [], currentLanguage: s.language });
    } catch {
      // The switcher stays hidden.
    }
  }

  // ---- events ----

  acceptState(s: State): void {
    const st = blankState(s);
    const screen = acceptState(this.snap.screen, st);
    if (screen === this.snap.screen) return;
    this.set({ screen });
    if (st.state === "retrying") this.startRetry(st.retryIn);
    else if (this.retryTimer) {
      clearInterval(this.retryTimer);
      this.retryTimer = null;
    }
  }

  acceptProgress(p: Progress): void {
    this.set({ screen: { ...this.snap.screen, progress: p } });
  }

  private startRetry(secs: number) {
    if (this.retryTimer) clearInterval(this.retryTimer);
    const began = Date.now();
    this.set({ retryLeft: retryCountdown(secs, 0) });
    this.retryTimer = setInterval(() => {
      this.set({ retryLeft: retryCountdown(secs, (Date.now() - began) / 1000) });
    }, 1000);
  }

  private setLocalError(text: string) {
    this.set({ screen: { ...this.snap.screen, localError: text } });
  }

  toast(ok: boolean, text: string): void {
    const id = ++this.toastSeq;
    this.set({ toasts: [...this.snap.toasts, { id, ok, text }] });
    setTimeout(() => this.set({ toasts: this.snap.toasts.filter((x) => x.id !== id) }), 2800);
  }

  busy(): boolean {
    return isBusy(this.snap.shown.state);
  }

  // ---- the design ----

  private hasBlock(pred: (type: string, id: string) => boolean): boolean {
    for (const b of walkLayout(this.snap.layout)) if (!b.hidden && pred(b.type, b.id)) return true;
    return false;
  }

  private choiceModal(): boolean {
    return this.hasBlock((type, id) => type === "modal" && id === "install-choice");
  }

  private modeBlock(): boolean {
    return this.hasBlock((type) => type === "installmode" || type === "installpick");
  }

  // ---- the main button and installs ----

  async main(): Promise<void> {
    const st = this.snap.shown;
    const b = mainButton(st.state);
    try {
      switch (b.press) {
        case "cancel":
          await bridge.cancel();
          break;
        case "play":
          await this.play();
          break;
        case "check":
          await bridge.check();
          break;
        case "install":
          if (!this.askChoice("")) await bridge.install();
          break;
        case "resume":
          await bridge.install();
          break;
        case "retry":
          this.set({ screen: { ...this.snap.screen, localError: null } });
          await bridge.check();
          break;
        case "none":
          break;
      }
    } catch (e) {
      this.toast(false, errorText(e));
    }
  }

  /** Opens the choice when the state needs one; true when the install now waits for it. */
  private askChoice(folder: string): boolean {
    if (!choiceNeeded(this.snap.shown)) return false;
    const route = choiceRoute(this.choiceModal(), this.modeBlock());
    if (route === "modal") {
      noteOpener();
      this.set({ pendingFolder: folder, modals: [...new Set([...this.snap.modals, "install-choice"])] });
      return true;
    }
    if (route === "dialog") {
      noteOpener();
      this.set({ choice: { folder } });
      return true;
    }
    return false;
  }

  async play(): Promise<void> {
    try {
      await bridge.play();
    } catch (e) {
      this.setLocalError(errorText(e));
    }
  }

  async installTo(folder: string): Promise<void> {
    if (this.askChoice(folder)) return;
    try {
      await bridge.installTo(folder);
      await this.loadInfo();
    } catch (e) {
      this.setLocalError(errorText(e));
    }
  }

  async installAs(mode: "full" | "patch", folder: string): Promise<void> {
    this.set({ choice: null, modals: [], settingsOpen: false, pendingFolder: "" });
    try {
      await bridge.installAs(mode, folder);
      await this.loadInfo();
    } catch (e) {
      this.setLocalError(errorText(e));
    }
  }

  closeChoice(): void {
    this.set({ choice: null });
  }

  // ---- dialogs, modals, pages ----

  openSettings(): void {
    noteOpener();
    this.set({ modals: [], choice: null, settingsOpen: true, pendingFolder: "" });
  }

  closeSettings(): void {
    this.set({ settingsOpen: false });
  }

  openModal(id: string): void {
    if (!id) return;
    noteOpener();
    this.set({ modals: [...new Set([...this.snap.modals, id])] });
  }

  closeModal(id: string): void {
    const modals = id ? this.snap.modals.filter((m) => m !== id) : [];
    // The folder waits only as long as its choice is open.
    this.set({ modals, pendingFolder: modals.includes("install-choice") ? this.snap.pendingFolder : "" });
  }

  showPage(id: string): void {
    this.set({ page: id });
  }

  /** After a language change: catalogue, server information, and the state in that language. */
  async relocalise(): Promise<void> {
    await this.loadLocale();
    await this.loadInfo();
    await bridge.restate();
  }

  async setLanguage(code: string): Promise<void> {
    try {
      await bridge.setLanguage(code);
      await this.relocalise();
      await this.loadLanguages();
    } catch (e) {
      this.toast(false, errorText(e));
    }
  }

  // ---- actions of buttons, menus and clickable blocks ----

  async action(name: string, arg = ""): Promise<void> {
    switch (name) {
      case "main":
        return this.main();
      case "play":
        return this.play();
      case "url":
        if (arg) await bridge.openURL(arg).catch(() => undefined);
        return;
      case "page":
        return this.showPage(arg);
      case "verify":
        if (!this.busy()) await bridge.verify().catch((e) => this.toast(false, errorText(e)));
        return;
      case "settings":
        return this.openSettings();
      case "installfull":
        return this.installAs("full", this.snap.pendingFolder);
      case "installpatch":
        return this.installAs("patch", this.snap.pendingFolder);
      case "modefull":
      case "modepatch":
        try {
          await bridge.setMode(name === "modefull" ? "full" : "patch");
        } catch (e) {
          this.toast(false, errorText(e));
        }
        return;
      case "folder":
        try {
          await bridge.openGameFolder();
        } catch (e) {
          this.toast(false, errorText(e));
        }
        return;
      case "modal":
        return this.openModal(arg);
      case "closemodal":
        return this.closeModal(arg);
      case "reload":
        if (arg) await dataSources.reload(arg);
        return;
      case "copy":
        try {
          await navigator.clipboard.writeText(arg);
          this.toast(true, this.snap.t("toast.copied"));
        } catch (e) {
          this.toast(false, errorText(e));
        }
        return;
      case "report":
        try {
          await bridge.copyReport();
          this.toast(true, this.snap.t("settings.report_done"));
        } catch (e) {
          this.toast(false, errorText(e));
        }
        return;
      default:
        return;
    }
  }
}

export const controller = new Controller();

export function useScreen(): Snapshot {
  return useSyncExternalStore(controller.subscribe, controller.get);
}
