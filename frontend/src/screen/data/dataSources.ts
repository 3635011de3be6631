// The page side of the operator's data sources: each listed source fetched at start and then
// every `every` seconds; answers kept by id, good data surviving a later failure.

import type { InfoAPI } from "../../bridge/types";
import { failedAnswer, mergeAnswer, type SourceAnswer, type SourceEntry } from "../../model/data/sources";

export type Fetcher = (id: string) => Promise<SourceAnswer>;

export class DataSources {
  private entries: Record<string, SourceEntry> = {};
  private timers: Array<ReturnType<typeof setInterval>> = [];
  private listeners = new Set<() => void>();
  private generation = 0;
  private key = "";

  constructor(private fetcher: Fetcher) {}

  get(): Record<string, SourceEntry> {
    return this.entries;
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  // (Re)starts the fetching when the list of sources or the language differs from the last run.
  start(apis: InfoAPI[], lang: string): void {
    const key = JSON.stringify([apis.map((a) => [a.id, a.every]), lang]);
    if (key === this.key) return;
    this.stop();
    this.key = key;
    for (const a of apis) {
      if (typeof a.id !== "string" || a.id === "") continue;
      void this.fetch(a.id);
      if (a.every > 0) this.timers.push(setInterval(() => void this.fetch(a.id), a.every * 1000));
    }
  }

  stop(): void {
    this.generation++;
    this.key = "";
    for (const t of this.timers) clearInterval(t);
    this.timers = [];
  }

  reload(id: string): Promise<void> {
    return this.fetch(id);
  }

  // Answers given directly (the designer's sample data in preview mode).
  set(answers: Record<string, unknown>): void {
    const now = Date.now();
    const next: Record<string, SourceEntry> = {};
    for (const [id, a] of Object.entries(answers)) {
      const ans = typeof a === "object" && a !== null && "ok" in a ? (a as SourceAnswer) : { ok: true, data: a };
      next[id] = mergeAnswer(undefined, ans, now);
    }
    this.entries = next;
    this.notify();
  }

  private async fetch(id: string): Promise<void> {
    const gen = this.generation;
    let answer: SourceAnswer;
    try {
      answer = (await this.fetcher(id)) ?? failedAnswer("empty answer");
    } catch (e) {
      answer = failedAnswer(e);
    }
    // An answer of a run that was stopped since belongs to an old list or language.
    if (gen !== this.generation) return;
    this.entries = { ...this.entries, [id]: mergeAnswer(this.entries[id], answer, Date.now()) };
    this.notify();
  }

  private notify(): void {
    for (const fn of this.listeners) fn();
  }
}
