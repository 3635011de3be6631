import type { MouseEvent } from "react";
import { windowControls } from "../bridge/qv";

const INTERACTIVE = "button, a, input, select, textarea, label, [role=button], [role=tab], [role=menuitem], [data-no-drag]";

/** A press on a drag area moves the window, unless it lands on something clickable. */
export function dragArea(e: MouseEvent): void {
  if (e.button !== 0) return;
  const t = e.target as Element | null;
  if (t?.closest(INTERACTIVE)) return;
  e.preventDefault();
  windowControls.drag();
}
