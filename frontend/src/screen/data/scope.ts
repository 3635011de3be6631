// The data that templates see on the page, and the page's one set of data sources.

import { useMemo, useSyncExternalStore } from "react";
import { bridge } from "../../bridge/qv";
import { apiRoot, type SourceAnswer } from "../../model/data/sources";
import type { Scope } from "../../model/template/fill";
import { launcherFields } from "../../model/template/launcher";
import { useScreen } from "../controller";
import { DataSources } from "./dataSources";

export const dataSources = new DataSources((id) => bridge.fetchAPI(id) as Promise<SourceAnswer>);

export function useSources() {
  return useSyncExternalStore(
    (fn) => dataSources.subscribe(fn),
    () => dataSources.get(),
  );
}

export function useTemplateScope(): Scope {
  const snap = useScreen();
  const sources = useSources();
  return useMemo(
    () => {
      const now = Date.now();
      return {
        api: apiRoot(sources),
        launcher: launcherFields(snap.info, snap.shown, snap.status, snap.pendingFolder, snap.t, snap.lang, now),
        lang: snap.lang,
        now,
      };
    },
    [sources, snap.info, snap.shown, snap.status, snap.pendingFolder, snap.t, snap.lang],
  );
}
