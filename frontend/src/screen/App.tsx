import { type ComponentType, useEffect, useMemo } from "react";
import { BlockView } from "../blocks/render";
import { walkLayout } from "../model/block";
import { layoutRules } from "../model/style";
import { controller, useScreen } from "./controller";
import { CustomLayer } from "./custom/CustomLayer";
import { dataSources } from "./data/scope";
import { ChoiceDialog, SettingsDialog, Toasts } from "./Dialogs";
import { Scene } from "./Scene";
import { Splash } from "./Splash";
import { bodyClasses, fontFilesCss, setSheet, themeVars } from "./themeVars";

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

export function App({ preview }: { preview?: PreviewSide } = {}) {
  const snap = useScreen();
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
      {snap.info ? (
        <>
          <Scene />
          <div className="qv-frame">
            <BlockView block={snap.layout.frame} />
          </div>
          <CustomLayer
            html={theme.custom.html}
            js={theme.custom.js}
            lang={snap.lang}
            serverName={snap.info.serverName}
            build={snap.info.build}
            onError={preview?.codeError}
          />
          <SettingsDialog />
          <ChoiceDialog />
          <Toasts />
        </>
      ) : null}
      <Splash />
      {preview ? <preview.Mode ready={snap.ready} page={snap.page} /> : null}
    </>
  );
}
