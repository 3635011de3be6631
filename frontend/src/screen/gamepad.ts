// The gamepad on the page: the D-pad and the left stick move the focus to the nearest control,
// A acts, B goes back, Start opens the settings, the shoulder buttons switch tabs. The rules are
// in model/gamepad.ts; this polls the pad and carries them out on the page.
import { useSyncExternalStore } from "react";
import { idle, nearest, padDirection, PAD, pressedNow, repeatStep, type Dir, type Repeat } from "../model/gamepad";
import { controller } from "./controller";

// ---- whether the pad was used last (for the hint and the focus look) ----

let padLast = false;
const listeners = new Set<() => void>();

function setPadLast(on: boolean) {
  if (padLast === on) return;
  padLast = on;
  if (on) document.documentElement.setAttribute("data-qv-pad", "");
  else document.documentElement.removeAttribute("data-qv-pad");
  for (const fn of listeners) fn();
}

export function usePadLast(): boolean {
  return useSyncExternalStore(
    (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    () => padLast,
  );
}

// ---- the page's controls ----

const CONTROLS =
  'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"]), [role="button"], [role="menuitem"], [role="option"], [role="tab"]';

/** Where the focus may move: the open menu or list, else the open dialog, else the page. */
function scope(): { root: ParentNode; list: boolean; wrap: boolean } {
  const lists = document.querySelectorAll<HTMLElement>('[role="menu"], [role="listbox"]');
  if (lists.length) return { root: lists[lists.length - 1]!, list: true, wrap: true };
  const dialogs = document.querySelectorAll<HTMLElement>('[role="dialog"]');
  if (dialogs.length) return { root: dialogs[dialogs.length - 1]!, list: false, wrap: true };
  return { root: document, list: false, wrap: false };
}

function usable(el: HTMLElement): boolean {
  if ((el as HTMLButtonElement).disabled || el.closest("[inert], [aria-hidden=true], .qv-nav-measure")) return false;
  if (el.getAttribute("data-disabled") !== null) return false;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility === "visible";
}

function controls(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CONTROLS)].filter(usable);
}

function focusPad(el: HTMLElement) {
  // The same ring as the keyboard's.
  el.focus({ focusVisible: true } as FocusOptions);
}

function key(el: Element, k: string) {
  el.dispatchEvent(new KeyboardEvent("keydown", { key: k, code: k, bubbles: true, cancelable: true }));
}

function move(dir: Dir) {
  const s = scope();
  const active = document.activeElement as HTMLElement | null;
  const inScope = active && active !== document.body && (s.root === document || (s.root as HTMLElement).contains(active));
  // Menus and lists move by their own arrow keys (they keep their highlight in step).
  if (s.list && inScope && (dir === "up" || dir === "down")) return key(active!, dir === "up" ? "ArrowUp" : "ArrowDown");
  const all = controls(s.root);
  if (!all.length) return;
  if (!inScope) {
    const main = all.find((e) => e.matches("button.qv-main"));
    return focusPad(main ?? all[0]!);
  }
  const others = all.filter((e) => e !== active);
  const box = (e: Element) => {
    const r = e.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  };
  const i = nearest(box(active!), others.map(box), dir, s.wrap);
  if (i >= 0) focusPad(others[i]!);
}

function activate() {
  const el = document.activeElement as HTMLElement | null;
  if (!el || el === document.body) return move("down");
  const role = el.getAttribute("role");
  // Radix opens its lists and picks their items on keys rather than clicks.
  if (role === "combobox" || role === "menuitem" || role === "option" || role === "tab") return key(el, "Enter");
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) return;
  el.click();
}

function back() {
  // Radix dialogs, menus and lists close on Escape at their document.
  const target = document.activeElement ?? document.body;
  if (document.querySelector('[role="dialog"], [role="menu"], [role="listbox"]')) key(target, "Escape");
}

function switchTab(step: 1 | -1) {
  const snap = controller.get();
  const nav = snap.pages.filter((p) => p.nav);
  if (nav.length >= 2) {
    const i = nav.findIndex((p) => p.id === snap.page);
    controller.showPage(nav[(i + step + nav.length) % nav.length]!.id);
    return;
  }
  // A tabs block of the design: the one holding the focus, else the first on the page.
  const active = document.activeElement;
  const list = active?.closest('[role="tablist"]') ?? active?.closest("[data-qv-type=tabs]")?.querySelector('[role="tablist"]') ??
    document.querySelector('[role="tablist"]');
  if (!list) return;
  const tabs = [...list.querySelectorAll<HTMLElement>('[role="tab"]')].filter(usable);
  const on = tabs.findIndex((t) => t.getAttribute("aria-selected") === "true");
  const next = tabs[(on + step + tabs.length) % tabs.length];
  if (next) {
    focusPad(next);
    next.click();
  }
}

// ---- polling ----

/** Reads the pads every frame while one is connected; returns the stop function. */
export function startGamepad(): () => void {
  let frame = 0;
  let before: boolean[] = [];
  let repeat: Repeat = idle;

  const tick = () => {
    frame = requestAnimationFrame(tick);
    const pads = (navigator.getGamepads?.() ?? []).filter((p): p is Gamepad => !!p && p.connected);
    if (!pads.length) {
      frame && cancelAnimationFrame(frame);
      frame = 0;
      return;
    }
    // Nothing happens while the window is not the one the player is using.
    if (!document.hasFocus()) {
      before = [];
      repeat = idle;
      return;
    }
    const pad = pads.find((p) => p.mapping === "standard") ?? pads[0]!;
    const now = pad.buttons.map((b) => b.pressed);
    const dir = padDirection(now, pad.axes);
    const step = repeatStep(repeat, dir, performance.now());
    repeat = step.next;
    // Buttons held when the window got the focus back do not act.
    const down = before.length ? pressedNow(before, now) : [];
    before = now;
    if (!step.fire && !down.length) return;
    setPadLast(true);
    if (step.fire && dir) move(dir);
    for (const b of down) {
      if (b === PAD.a) activate();
      else if (b === PAD.b) back();
      else if (b === PAD.start) controller.openSettings();
      else if (b === PAD.lb) switchTab(-1);
      else if (b === PAD.rb) switchTab(1);
    }
  };
  const connected = () => {
    if (!frame) frame = requestAnimationFrame(tick);
  };
  // The player's own keys and pointer (not the keys the pad sends to menus) end the pad's turn.
  const otherInput = (e: Event) => e.isTrusted && setPadLast(false);
  window.addEventListener("gamepadconnected", connected);
  window.addEventListener("keydown", otherInput, true);
  window.addEventListener("pointerdown", otherInput, true);
  connected();
  return () => {
    cancelAnimationFrame(frame);
    frame = 0;
    window.removeEventListener("gamepadconnected", connected);
    window.removeEventListener("keydown", otherInput, true);
    window.removeEventListener("pointerdown", otherInput, true);
    setPadLast(false);
  };
}
