// The data that templates see on the page, and the page's one set of data sources.

import { useMemo, useSyncExternalStore } from "react";
import { bridge } from "../../bridge/qv";
import { apiRoot, type SourceAnswer } from "../../model/data/sources";
import type { Scope } from "../../model/template/fill";
import { launcherFields } from "../../model/template/launcher";
import { readsTime } from "../../model/template/expr";
import { useScreen } from "../controller";
import { DataSources } from "./dataSources";

export const dataSources = new DataSources((id) => bridge.fetchAPI(id) as Promise<SourceAnswer>);

export function useSources() {
  return useSyncExternalStore(
    (fn) => dataSources.subscribe(fn),
    () => dataSources.get(),
  );
}

// One shared one-second beat, running only while some template reads the time.
let beat = 0;
let timer: ReturnType<typeof setInterval> | undefined;
const beaters = new Set<() => void>();

function onBeat(fn: () => void): () => void {
  beaters.add(fn);
  timer ??= setInterval(() => {
    beat += 1;
    for (const f of beaters) f();
  }, 1000);
  return () => {
    beaters.delete(fn);
    if (beaters.size === 0 && timer !== undefined) {
      clearInterval(timer);
      timer = undefined;
    }
  };
}

const still = () => () => {};

function useBeat(on: boolean): number {
  return useSyncExternalStore(on ? onBeat : still, () => (on ? beat : 0));
}

export function useTemplateScope(): Scope {
  const snap = useScreen();
  const sources = useSources();
  const timed = useMemo(() => readsTime(snap.layout) || readsTime(snap.theme.custom), [snap.layout, snap.theme.custom]);
  const tick = useBeat(timed);
  const inputs = [sources, snap.info, snap.shown, snap.status, snap.pendingFolder, snap.t, snap.lang, tick];
  return useMemo(
    () => sharedScope(inputs, () => {
      const now = Date.now();
      return {
        api: apiRoot(sources),
        launcher: launcherFields(snap.info, snap.shown, snap.status, snap.pendingFolder, snap.t, snap.lang, now),
        lang: snap.lang,
        now,
      };
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- tick renews now
    inputs,
  );
}

// Every block reads the same scope: it is made once for the same inputs, not once per block.
let last: { inputs: unknown[]; scope: Scope } | null = null;

function sharedScope(inputs: unknown[], make: () => Scope): Scope {
  if (last && last.inputs.length === inputs.length && last.inputs.every((v, i) => v === inputs[i])) return last.scope;
  last = { inputs, scope: make() };
  return last.scope;
}
