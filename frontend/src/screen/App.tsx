import { type ComponentType, useEffect, useMemo, useState } from "react";
import { walkLayout } from "../model/block";
import { layoutRules } from "../model/style";
import { controller, useScreen } from "./controller";
import { dataSources } from "./data/scope";
import { Splash } from "./Splash";
import { bodyClasses, fontFilesCss, setSheet, themeVars } from "./themeVars";

// The main screen's code (the blocks and what they draw with) is fetched with the page and run
// once the splash's first frame is painted; the splash covers the screen until it is drawn.
type MainModule = typeof import("./Main");
let mainCode: Promise<MainModule> | null = null;

// The module once it is there, run only when wanted (index.html has it fetched from the start).
// Drawn as a plain update rather than a suspended one, whose retry React would slice into many
// short tasks, each letting the window repaint the animated splash.
function useMainModule(wanted: boolean): MainModule | null {
  const [m, setM] = useState<MainModule | null>(null);
  useEffect(() => {
    if (!wanted || m) return;
    mainCode ??= import("./Main");
    void mainCode.then((loaded) => setM(() => loaded));
  }, [wanted, m]);
  return m;
}

// What the designer's preview adds to the screen. Only the preview's own entry passes it, so the
// launcher's bundle carries none of it and nothing at run time can switch it on.
export interface PreviewSide {
  Mode: ComponentType<{ ready: boolean; page: string }>;
  reload(page: string): Promise<void>;
  codeError(message: string): void;
}

function noContextMenu(e: MouseEvent) {
  const t = e.target as HTMLElement | null;
  if (t && (t.closest("input, textarea") || t.isContentEditable)) return;
  e.preventDefault();
}

/** True from the frame after the one that first drew the splash: the main screen waits for it. */
function useSplashPainted(drawn: boolean): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    if (!drawn || painted) return;
    let t: ReturnType<typeof setTimeout> | undefined;
    // A timer set in the frame's callback runs once that frame is painted.
    const f = requestAnimationFrame(() => (t = setTimeout(() => setPainted(true), 0)));
    return () => {
      cancelAnimationFrame(f);
      if (t) clearTimeout(t);
    };
  }, [drawn, painted]);
  return painted;
}

export function App({ preview }: { preview?: PreviewSide } = {}) {
  const snap = useScreen();
  const splashPainted = useSplashPainted(!!snap.info);
  const Main = useMainModule(splashPainted);
  useEffect(() => {
    document.addEventListener("contextmenu", noContextMenu);
    controller.start().catch((e) => console.error("start-up failed", e));
    return () => {
      document.removeEventListener("contextmenu", noContextMenu);
      controller.stop();
    };
  }, []);

  // Data sources run outside preview mode, restarting on a new list or language.
  const apis = snap.info?.apis;
  useEffect(() => {
    if (!preview && apis && snap.ready) dataSources.start(apis, snap.lang);
  }, [preview, apis, snap.lang, snap.ready]);
  useEffect(() => () => dataSources.stop(), []);
  useEffect(() => {
    if (!preview) return;
    const on = (e: Event) => void preview.reload(String((e as CustomEvent).detail ?? ""));
    window.addEventListener("qv-preview", on);
    return () => window.removeEventListener("qv-preview", on);
  }, [preview]);

  const theme = snap.theme;
  const vars = useMemo(() => themeVars(theme), [theme]);
  useEffect(() => {
    const root = document.documentElement;
    for (const [k, v] of Object.entries(vars)) root.style.setProperty(k, v);
    document.body.className = bodyClasses(theme).join(" ");
    setSheet("qv-fonts", fontFilesCss(theme));
    setSheet("qv-custom-css", theme.custom.css);
  }, [vars, theme]);
  useEffect(() => {
    setSheet("qv-blocks-css", layoutRules(walkLayout(snap.layout)));
  }, [snap.layout]);

  // Nothing is drawn before the catalogue is there.
  if (!snap.strings) return null;
  return (
    <>
      {snap.info && splashPainted && Main ? <Main.default onCodeError={preview?.codeError} /> : null}
      <Splash />
      {preview ? <preview.Mode ready={snap.ready} page={snap.page} /> : null}
    </>
  );
}
