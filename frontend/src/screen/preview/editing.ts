// Whether the designer's editing overlay is on, for blocks that draw differently while editing.

import { useSyncExternalStore } from "react";
import { NO_EDIT, type EditSettings } from "./protocol";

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
