// The theme's custom.js: run as a strict function body with one `api` object, and undone
// completely (handlers, timers, then cleanups in reverse) before it runs again.

export interface CustomApi {
  root: HTMLElement;
  lang: string;
  serverName: string;
  build: number;
  q(selector: string): Element | null;
  all(selector: string): Element[];
  on(target: EventTarget | string, type: string, fn: (e: Event, el: Element | EventTarget) => void): () => void;
  timeout(fn: () => void, ms?: number): number;
  interval(fn: () => void, ms?: number): number;
  cleanup(fn: () => void): void;
}

export interface CustomContext {
  root: HTMLElement;
  lang: string;
  serverName: string;
  build: number;
}

export interface CustomError {
  message: string;
  line: number | null; // in the script's own numbering, from 1
}

const SOURCE = "qv-custom.js";
const KEY = "__qvCustom";

// The line in the script's own numbering: the wrapper puts the first line of the script on
// line 2 of the compiled source.
function scriptLine(line: number): number | null {
  return line >= 2 ? line - 1 : null;
}

function lineOfStack(stack: string | undefined): number | null {
  const m = stack ? new RegExp(`${SOURCE.replace(/[.]/g, "\\.")}[^:\\n]*:(\\d+):\\d+`).exec(stack) : null;
  return m?.[1] ? scriptLine(Number(m[1])) : null;
}

function describe(e: unknown): CustomError {
  if (e instanceof Error) return { message: `${e.name}: ${e.message}`, line: lineOfStack(e.stack) };
  return { message: String(e), line: null };
}

type Compiled = (api: CustomApi) => unknown;

// The inline script that defines the design's script as a function. The launcher allows
// exactly this text (by its hash) in its content policy: launcher/app.cpp builds the same.
export function customScriptText(code: string): string {
  return `window.${KEY} = function (api) { "use strict";\n${code}\n};\n//# sourceURL=${SOURCE}`;
}

// Compiles through a script element so that a syntax error reports its line.
function compile(code: string): { fn?: Compiled; error?: CustomError } {
  const holder = window as unknown as Record<string, Compiled | undefined>;
  delete holder[KEY];
  let error: CustomError | undefined;
  // Inserting the script runs it at once, so any error reported meanwhile is its own.
  const onError = (ev: ErrorEvent) => {
    ev.preventDefault();
    error = { message: ev.message, line: scriptLine(ev.lineno) };
  };
  window.addEventListener("error", onError);
  const script = document.createElement("script");
  script.textContent = customScriptText(code);
  document.head.appendChild(script);
  script.remove();
  window.removeEventListener("error", onError);
  const fn = holder[KEY];
  delete holder[KEY];
  if (error) return { error };
  if (!fn) return { error: { message: "custom.js did not compile", line: null } };
  return { fn };
}

export interface CustomRun {
  undo(): void;
  error: CustomError | null;
}

export function runCustomCode(code: string, ctx: CustomContext): CustomRun {
  const handlers: Array<() => void> = [];
  const timers: Array<{ id: number; repeat: boolean }> = [];
  const cleanups: Array<() => void> = [];
  let undone = false;

  const undo = () => {
    if (undone) return;
    undone = true;
    for (const t of timers) (t.repeat ? clearInterval : clearTimeout)(t.id);
    for (const off of handlers) off();
    for (const fn of cleanups.reverse()) {
      try {
        fn();
      } catch {
        // One broken cleanup must not keep the others from running.
      }
    }
  };

  const api: CustomApi = {
    root: ctx.root,
    lang: ctx.lang,
    serverName: ctx.serverName,
    build: ctx.build,
    q: (sel) => ctx.root.querySelector(sel),
    all: (sel) => Array.from(ctx.root.querySelectorAll(sel)),
    on(target, type, fn) {
      let off: () => void;
      if (typeof target === "string") {
        const listener = (e: Event) => {
          const start = e.target instanceof Element ? e.target : null;
          const match = start?.closest(target);
          if (match && ctx.root.contains(match)) fn(e, match);
        };
        ctx.root.addEventListener(type, listener);
        off = () => ctx.root.removeEventListener(type, listener);
      } else {
        const listener = (e: Event) => fn(e, target);
        target.addEventListener(type, listener);
        off = () => target.removeEventListener(type, listener);
      }
      if (undone) off();
      else handlers.push(off);
      return off;
    },
    timeout(fn, ms = 0) {
      const id = window.setTimeout(fn, ms);
      timers.push({ id, repeat: false });
      if (undone) clearTimeout(id);
      return id;
    },
    interval(fn, ms = 0) {
      const id = window.setInterval(fn, ms);
      timers.push({ id, repeat: true });
      if (undone) clearInterval(id);
      return id;
    },
    cleanup(fn) {
      if (typeof fn === "function") cleanups.push(fn);
    },
  };

  const compiled = compile(code);
  if (!compiled.fn) {
    undo();
    return { undo, error: compiled.error ?? null };
  }
  try {
    const result = compiled.fn(api);
    if (typeof result === "function") cleanups.push(result as () => void);
  } catch (e) {
    undo();
    return { undo, error: describe(e) };
  }
  return { undo, error: null };
}
