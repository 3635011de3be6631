// Preview mode: the page inside the operator's designer, with no application bound. The bound
// methods are replaced by substitutes with sample data, events are delivered locally, and the
// designer steers the page with window messages.

import type { Info, Locale, NewsItem, Progress, SettingsInfo, State } from "./types";
import { blankState } from "./types";

export const SAMPLE_STATES = ["ready", "working", "install", "update", "paused", "offline", "error"] as const;

const GB = 1024 ** 3;
const MB = 1024 ** 2;

function sampleText(lang: string, ru: string, en: string): string {
  return lang === "ru" || lang === "uk" ? ru : en;
}

export function sampleState(name: string, seq: number, lang: string): State {
  const base = { seq, fullSize: 9.1 * GB, fullDisk: 14.2 * GB, patchSize: 1.3 * GB, patchDisk: 2.1 * GB };
  switch (name) {
    case "working":
      return blankState({ ...base, state: "working" });
    case "install":
      return blankState({
        ...base,
        state: "install",
        bytes: 9.1 * GB,
        diskBytes: 14.2 * GB,
        free: 212 * GB,
        mode: "full",
        hasPatch: true,
      });
    case "update":
      return blankState({
        ...base,
        state: "update",
        message: sampleText(lang, "Вышло обновление 1.4.2.", "Update 1.4.2 is out."),
        bytes: 356 * MB,
        diskBytes: 512 * MB,
      });
    case "paused":
      return blankState({ ...base, state: "paused" });
    case "offline":
      return blankState({ ...base, state: "offline" });
    case "error":
      return blankState({
        ...base,
        state: "error",
        message: sampleText(lang, "Не удалось связаться с сервером обновлений.", "Could not reach the update server."),
      });
    default:
      return blankState({ ...base, state: "ready" });
  }
}

// Step n of the looping sample download.
export function sampleProgress(n: number): Progress {
  const steps = 40;
  const i = n % (steps + 1);
  const total = 2.4 * GB;
  return {
    stage: "download",
    done: Math.round((total * i) / steps),
    total,
    files: Math.round((1832 * i) / steps),
    filesTotal: 1832,
    speed: 11.6 * MB + (i % 7) * 420 * 1024,
    current: `data/world/region_${String(i).padStart(2, "0")}.pak`,
  };
}

export function sampleNews(lang: string, now: number): NewsItem[] {
  const day = 86400 * 1000;
  const titles = sampleText(
    lang,
    "Осада крепости в субботу|Обновление 1.4.2|Новый сезон арены|Турнир гильдий|Технические работы",
    "Fortress siege on Saturday|Update 1.4.2|A new arena season|Guild tournament|Maintenance",
  ).split("|");
  const text = sampleText(
    lang,
    "Сбор у главных ворот за час до начала. Лучшие отряды получат награды.",
    "Gather at the main gate an hour before the start. The best squads get rewards.",
  );
  return titles.map((title, i) => ({
    title,
    date: new Date(now - i * 3 * day).toISOString().slice(0, 10),
    text,
    url: "",
  }));
}

export interface PreviewData {
  info: Info;
  locale: Locale;
  state: string;
  sources: Record<string, unknown>;
}

export function emptyInfo(): Info {
  return {
    serverName: "",
    tagline: "",
    description: "",
    links: [],
    installDir: "",
    build: 0,
    keys: [],
    accent: "",
    theme: {},
    hasNews: true,
    hasStatus: true,
    apis: [],
  };
}

// The preview applies to a page whose address has "preview" and that runs outside the launcher.
export function previewWanted(): boolean {
  if (typeof window === "undefined" || window.qv) return false;
  return new URLSearchParams(window.location.search).has("preview");
}

type Handler = (v: unknown) => void;

export interface PreviewQv {
  call(name: string, ...args: unknown[]): Promise<unknown>;
  on(event: string, fn: Handler): () => void;
  window: { minimise(): void; close(): void; drag(): void };
  emit(event: string, value: unknown): void;
  data: PreviewData;
  setState(name: string): void;
  stop(): void;
}

export function createPreviewQv(now: () => number = Date.now): PreviewQv {
  const handlers = new Map<string, Set<Handler>>();
  let seq = 0;
  let tick = 0;
  let timer: ReturnType<typeof setInterval> | undefined;
  const data: PreviewData = { info: emptyInfo(), locale: { lang: "ru", strings: {} }, state: "ready", sources: {} };
  const lang = () => data.locale.lang || "ru";

  const emit = (event: string, value: unknown) => {
    for (const fn of handlers.get(event) ?? []) fn(value);
  };
  const current = () => sampleState(data.state, seq, lang());
  const loop = () => {
    if (timer) clearInterval(timer);
    timer = undefined;
    if (data.state !== "working") return;
    tick = 0;
    timer = setInterval(() => emit("progress", sampleProgress(++tick)), 400);
  };

  const settings = (): SettingsInfo => ({
    installDir: data.info.installDir || "C:\\Games\\Server",
    defaultDir: data.info.installDir || "C:\\Games\\Server",
    isDefault: true,
    language: lang(),
    languages: [
      { code: "ru", name: "Русский" },
      { code: "en", name: "English" },
      { code: "uk", name: "Українська" },
    ],
    stats: false,
    statsOn: false,
    mode: "full",
    canChoose: false,
  });

  const methods: Record<string, (...args: unknown[]) => unknown> = {
    GetLocale: () => data.locale,
    GetInfo: () => data.info,
    Ready: () => current(),
    Start: () => ({ locale: data.locale, info: data.info, settings: settings(), state: current() }),
    GetState: () => current(),
    Restate: () => emit("state", sampleState(data.state, ++seq, lang())),
    GetNews: () => {
      const own = (data.info as unknown as { news?: unknown }).news;
      return Array.isArray(own) ? own : sampleNews(lang(), now());
    },
    GetStatus: () => ({ online: true, players: 1287 }),
    GetSettings: settings,
    SaveSettings: settings,
    SetLanguage: settings,
    SetStats: settings,
    FetchAPI: (id) => ({ ok: false, status: 0, error: `preview: ${String(id)}` }),
    BrowseFolder: (start) => start,
  };

  return {
    data,
    async call(name, ...args) {
      const m = methods[name];
      return m ? m(...args) : undefined;
    },
    on(event, fn) {
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(fn);
      return () => set.delete(fn);
    },
    window: { minimise() {}, close() {}, drag() {} },
    emit,
    setState(name) {
      data.state = (SAMPLE_STATES as readonly string[]).includes(name) ? name : "ready";
      emit("state", sampleState(data.state, ++seq, lang()));
      loop();
    },
    stop() {
      if (timer) clearInterval(timer);
      timer = undefined;
    },
  };
}

let installed: PreviewQv | null = null;

// Binds the substitutes as the page's application when the page runs in preview mode.
export function installPreview(): PreviewQv | null {
  if (installed) return installed;
  if (!previewWanted()) return null;
  installed = createPreviewQv();
  window.qv = installed;
  return installed;
}

export function previewBridge(): PreviewQv | null {
  return installed;
}
