// Where the keyboard focus goes: back to the control that opened a dialog when it closes, and to
// the main action once the main screen shows.

let opener: HTMLElement | null = null;

/** The control that now opens a dialog; a menu entry stands for its menu's button. */
export function noteOpener(): void {
  let el = document.activeElement as HTMLElement | null;
  if (!el || el === document.body) return;
  // Opened from inside another dialog (the choice's "change"): the first opener stays.
  if (el.closest("[role=dialog]") && opener?.isConnected) return;
  const menu = el.closest<HTMLElement>("[role=menu]");
  if (menu) el = menu.id ? document.querySelector<HTMLElement>(`[aria-controls="${CSS.escape(menu.id)}"]`) : null;
  opener = el;
}

function mainAction(): HTMLElement | null {
  return document.querySelector<HTMLElement>("button.qv-main:not(:disabled)");
}

/** For a dialog's onCloseAutoFocus: the opener takes the focus back, else the main action. */
export function returnFocus(e: Event): void {
  e.preventDefault();
  const el = opener;
  opener = null;
  // A dialog still open (one opened from another) keeps the focus.
  if (document.querySelector("[role=dialog]")) return;
  const target = el && el.isConnected && !(el as HTMLButtonElement).disabled ? el : mainAction();
  target?.focus();
}

/** Focuses without the ring until the player presses a key (or the focus moves on). */
function quietFocus(el: HTMLElement): void {
  el.setAttribute("data-qv-quiet", "");
  const wake = () => {
    el.removeAttribute("data-qv-quiet");
    window.removeEventListener("keydown", wake, true);
    el.removeEventListener("blur", wake);
  };
  window.addEventListener("keydown", wake, true);
  el.addEventListener("blur", wake);
  el.focus();
}

/** Once the splash has gone, the main action gets the focus unless the player placed it already. */
export function startFocus(): () => void {
  const root = document.documentElement;
  let done = false;
  const attempt = () => {
    if (done || root.dataset.splash !== "gone") return;
    done = true;
    observer.disconnect();
    const el = mainAction();
    const free = !document.activeElement || document.activeElement === document.body;
    if (el && free) quietFocus(el);
  };
  const observer = new MutationObserver(attempt);
  observer.observe(root, { attributes: true, attributeFilter: ["data-splash"] });
  const frame = requestAnimationFrame(attempt);
  return () => {
    done = true;
    observer.disconnect();
    cancelAnimationFrame(frame);
  };
}
