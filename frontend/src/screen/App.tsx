import { useEffect, useMemo } from "react";
import { BlockView } from "../blocks/render";
import { walkLayout } from "../model/block";
import { layoutRules } from "../model/style";
import { controller, useScreen } from "./controller";
import { ChoiceDialog, SettingsDialog, Toasts } from "./Dialogs";
import { Scene } from "./Scene";
import { Splash } from "./Splash";
import { bodyClasses, fontFilesCss, setSheet, themeVars } from "./themeVars";

function noContextMenu(e: MouseEvent) {
  const t = e.target as HTMLElement | null;
  if (t && (t.closest("input, textarea") || t.isContentEditable)) return;
  e.preventDefault();
}

export function App() {
  const snap = useScreen();
  useEffect(() => {
    document.addEventListener("contextmenu", noContextMenu);
    controller.start().catch((e) => console.error("start-up failed", e));
    return () => {
      document.removeEventListener("contextmenu", noContextMenu);
      controller.stop();
    };
  }, []);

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
          <SettingsDialog />
          <ChoiceDialog />
          <Toasts />
        </>
      ) : null}
      <Splash />
    </>
  );
}
