// The only module that touches window.qv, the object the launcher's window injects.
import type {
  APIResult,
  Info,
  Locale,
  NewsItem,
  Progress,
  ServerStatus,
  SettingsInfo,
  Startup,
  State,
} from "./types";

export type * from "./types";

interface QvWindow {
  minimise(): void;
  close(): void;
  drag?(): void;
  shown?(): void;
}

interface Qv {
  call(name: string, ...args: unknown[]): Promise<unknown>;
  on(event: string, fn: (value: unknown) => void): () => void;
  window?: QvWindow;
}

declare global {
  interface Window {
    qv?: Qv;
  }
}

function qv(): Qv {
  const q = window.qv;
  if (!q) throw new Error("window.qv is missing");
  return q;
}

/** Whether the page runs inside the launcher (or a test double of it). */
export function present(): boolean {
  return typeof window !== "undefined" && !!window.qv;
}

/** Tells the window that the page's first frame is painted, so its own splash may go. */
export function shown(): void {
  if (present()) window.qv!.window?.shown?.();
}

// A failed call rejects with the error's text; the page shows that text as it is.
async function call<T>(name: string, ...args: unknown[]): Promise<T> {
  try {
    return (await qv().call(name, ...args)) as T;
  } catch (e) {
    throw new Error(errorText(e));
  }
}

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  return String(e);
}

export const bridge = {
  getLocale: () => call<Locale>("GetLocale"),
  getInfo: () => call<Info>("GetInfo"),
  ready: () => call<State>("Ready"),
  start: () => call<Startup | null>("Start"),
  getState: () => call<State>("GetState"),
  restate: () => call<void>("Restate"),
  getNews: () => call<NewsItem[] | null>("GetNews"),
  getStatus: () => call<ServerStatus | null>("GetStatus"),
  getSettings: () => call<SettingsInfo>("GetSettings"),
  saveSettings: (folder: string, language: string) =>
    call<SettingsInfo>("SaveSettings", folder, language),
  setLanguage: (code: string) => call<SettingsInfo>("SetLanguage", code),
  setMode: (mode: string) => call<void>("SetMode", mode),
  switchToFull: () => call<void>("SwitchToFull"),
  browseFolder: (start: string) => call<string>("BrowseFolder", start),
  check: () => call<void>("Check"),
  install: () => call<void>("Install"),
  installAs: (mode: string, folder: string) => call<void>("InstallAs", mode, folder),
  installTo: (folder: string) => call<void>("InstallTo", folder),
  cancel: () => call<void>("Cancel"),
  play: () => call<void>("Play"),
  verify: () => call<void>("Verify"),
  openGameFolder: () => call<void>("OpenGameFolder"),
  openURL: (url: string) => call<void>("OpenURL", url),
  copyReport: () => call<void>("CopyReport"),
  fetchAPI: (id: string) => call<APIResult>("FetchAPI", id),
};

export function onState(fn: (s: State) => void): () => void {
  return qv().on("state", (v) => fn(v as State));
}

export function onProgress(fn: (p: Progress) => void): () => void {
  return qv().on("progress", (v) => fn(v as Progress));
}

export const windowControls = {
  minimise: () => window.qv?.window?.minimise(),
  close: () => window.qv?.window?.close(),
  drag: () => window.qv?.window?.drag?.(),
};
