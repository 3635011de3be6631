// Records the application sends to the page, with the JSON keys it uses.

export interface InfoLink {
  title: string;
  url: string;
  icon?: string;
}

export interface InfoAPI {
  id: string;
  every: number;
}

export interface Info {
  serverName: string;
  tagline: string;
  description: string;
  links: InfoLink[];
  installDir: string;
  build: number;
  /** The launcher program's own version, build and commit; older launchers send none. */
  version?: string;
  keys: string[];
  accent: string;
  theme: Record<string, unknown>;
  hasNews: boolean;
  hasStatus: boolean;
  apis: InfoAPI[];
}

export type StateName =
  | "working"
  | "retrying"
  | "paused"
  | "error"
  | "offline"
  | "restart"
  | "ready"
  | "update"
  | "install"
  | "foreign";

export interface State {
  seq: number;
  state: StateName | string;
  message: string;
  warning: string;
  suggest: string;
  bytes: number;
  diskBytes: number;
  free: number;
  retryIn: number;
  mode: string;
  chosen: boolean;
  hasPatch: boolean;
  canChoose: boolean;
  fullSize: number;
  fullDisk: number;
  patchSize: number;
  patchDisk: number;
}

export type Stage = "manifest" | "check" | "download" | "self";

export interface Progress {
  stage: Stage | string;
  done: number;
  total: number;
  files: number;
  filesTotal: number;
  speed: number;
  current: string;
}

export interface Language {
  code: string;
  name: string;
}

export interface SettingsInfo {
  installDir: string;
  defaultDir: string;
  isDefault: boolean;
  language: string;
  languages: Language[];
  stats: boolean;
  statsOn: boolean;
  mode: string;
  canChoose: boolean;
}

export interface Locale {
  lang: string;
  strings: Record<string, string>;
}

/** The answer of Start: everything the first screen draws, in one call. */
export interface Startup {
  locale: Locale;
  info: Info;
  settings: SettingsInfo;
  state: State;
}

export interface NewsItem {
  title: string;
  date: string;
  text: string;
  url: string;
}

export interface ServerStatus {
  online: boolean;
  players?: number;
  rate?: string;
  start?: string;
}

export interface APIResult {
  [key: string]: unknown;
}

/** Fills in what an older or partial record leaves out, so the screen never meets undefined. */
export function blankState(over: Partial<State> = {}): State {
  return {
    seq: 0,
    state: "working",
    message: "",
    warning: "",
    suggest: "",
    bytes: 0,
    diskBytes: 0,
    free: -1,
    retryIn: 0,
    mode: "",
    chosen: false,
    hasPatch: false,
    canChoose: false,
    fullSize: 0,
    fullDisk: 0,
    patchSize: 0,
    patchDisk: 0,
    ...over,
  };
}
