// What the page keeps of each data source's answers.

import type { Value } from "../template/values";

export interface SourceAnswer {
  ok?: boolean;
  status?: number;
  data?: Value;
  text?: string;
  error?: string;
}

export interface SourceEntry {
  ok: boolean;
  data?: Value;
  text?: string;
  error?: string;
  at: number; // milliseconds when the answer arrived
}

// A failed answer keeps earlier good data and text; only its error is taken.
export function mergeAnswer(prev: SourceEntry | undefined, answer: SourceAnswer, at: number): SourceEntry {
  const ok = answer.ok === true;
  if (!ok && prev && prev.ok) return { ...prev, error: answer.error ?? "", at };
  return { ok, data: answer.data, text: answer.text, error: answer.error, at };
}

export function failedAnswer(err: unknown): SourceAnswer {
  return { ok: false, error: err instanceof Error ? err.message : String(err) };
}

// The "api" root of templates: each source's data when it has data, else its text.
export function apiRoot(entries: Record<string, SourceEntry>): Record<string, Value> {
  const out: Record<string, Value> = {};
  for (const [id, e] of Object.entries(entries)) {
    out[id] = e.data !== undefined && e.data !== null ? e.data : e.text;
  }
  return out;
}
