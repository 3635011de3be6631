// The "launcher" root of templates: what the page knows of the server, the state and the status.

import type { Info, ServerStatus, State } from "../../bridge/types";
import { sizeText } from "../format";
import type { Translator } from "../i18n";
import { readDate } from "./values";

const DAY = 86400 * 1000;

// Whole days since the start date when it is readable and not in the future.
export function daysSince(start: unknown, now: number): number | undefined {
  const d = readDate(start);
  if (!d || d.getTime() > now) return undefined;
  return Math.floor((now - d.getTime()) / DAY);
}

export function launcherFields(
  info: Info | null,
  state: State,
  status: ServerStatus | null,
  pendingFolder: string,
  t: Translator,
  lang: string,
  now: number,
): Record<string, unknown> {
  const size = (n: number) => sizeText(n, t, lang);
  return {
    serverName: info?.serverName ?? "",
    tagline: info?.tagline ?? "",
    description: info?.description ?? "",
    build: info?.build ?? 0,
    installDir: pendingFolder || info?.installDir || "",
    state: state.state,
    message: state.message,
    online: status?.online,
    players: status?.players,
    rate: status?.rate,
    start: status?.start,
    days: status ? daysSince(status.start, now) : undefined,
    fullSize: size(state.fullSize),
    fullDisk: size(state.fullDisk),
    patchSize: size(state.patchSize),
    patchDisk: size(state.patchDisk),
    installSize: size(state.bytes),
    installDisk: size(state.diskBytes),
    hasPatch: state.hasPatch,
    mode: state.mode,
  };
}

// A language code Intl accepts; "en" for one it does not.
export function intlLang(lang: string): string {
  try {
    return Intl.getCanonicalLocales(lang || "ru")[0] ?? "en";
  } catch {
    return "en";
  }
}
