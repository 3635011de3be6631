// Loads each picture once and tells components whether it loaded.
import { useSyncExternalStore } from "react";

export type ImageState = "none" | "loading" | "ok" | "failed";

const states = new Map<string, ImageState>();
const listeners = new Set<() => void>();

export function loadImage(src: string): ImageState {
  if (!src) return "none";
  const s = states.get(src);
  if (s) return s;
  states.set(src, "loading");
  const img = new Image();
  const done = (v: ImageState) => {
    states.set(src, v);
    for (const fn of listeners) fn();
  };
  img.onload = () => done("ok");
  img.onerror = () => done("failed");
  img.src = src;
  return "loading";
}

export function useImage(src: string): ImageState {
  return useSyncExternalStore(
    (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    () => (src ? (states.get(src) ?? "loading") : "none"),
  );
}

/** Starts loading during render's commit; call from an effect or event, not from render. */
export function preload(srcs: string[]): void {
  for (const s of srcs) loadImage(s);
}
