// Whether the designer's editing overlay is on, for blocks that draw differently while editing.
// Outside the designer's preview it stays off: nothing in the launcher's page can turn it on.

import { useSyncExternalStore } from "react";

export interface EditSettings {
  edit: boolean;
  interact: boolean;
  selected: string | null;
  hover: string | null;
  modal: string | null;
  fixed: string[];
  names: Record<string, string>;
  zoom: number;
}

export const NO_EDIT: EditSettings = {
  edit: false,
  interact: false,
  selected: null,
  hover: null,
  modal: null,
  fixed: [],
  names: {},
  zoom: 1,
};

let current: EditSettings = NO_EDIT;
const listeners = new Set<() => void>();

export function setEditing(e: EditSettings): void {
  current = e;
  document.documentElement.classList.toggle("qv-editing", e.edit);
  for (const fn of listeners) fn();
}

export function getEditing(): EditSettings {
  return current;
}

export function useEditing(): EditSettings {
  return useSyncExternalStore(
    (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    () => current,
  );
}

// The designer asked for the start-up splash ("@preloader") instead of a page.
let splash = false;

export function setPreviewSplash(on: boolean): void {
  splash = on;
  for (const fn of listeners) fn();
}

export function usePreviewSplash(): boolean {
  return useSyncExternalStore(
    (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    () => splash,
  );
}
