// The main screen under the splash: the scene, the design's frame, the design's own code, the
// notices, and the built-in dialogs once one is first opened. App runs this module after the
// splash's first frame, so the splash paints without waiting for it.
import { lazy, Suspense, useEffect, useState } from "react";
import { BlockView } from "../blocks/render";
import { controller, useScreen } from "./controller";
import { CustomLayer } from "./custom/CustomLayer";
import { startFocus } from "./focus";
import { startGamepad } from "./gamepad";
import { Scene } from "./Scene";
import { Toasts } from "./Toasts";

performance.mark("qv-main-code");

const dialogs = () => import("./Dialogs");
const SettingsDialog = lazy(() => dialogs().then((m) => ({ default: m.SettingsDialog })));
const ChoiceDialog = lazy(() => dialogs().then((m) => ({ default: m.ChoiceDialog })));

export default function Main({ onCodeError }: { onCodeError?: (message: string) => void }) {
  const snap = useScreen();
  // Mounted from the first opening on, so that they close with their own animation.
  const [dialogsWanted, setDialogsWanted] = useState(false);
  const wanted = dialogsWanted || snap.settingsOpen || snap.choice !== null;
  useEffect(() => {
    if (wanted) setDialogsWanted(true);
  }, [wanted]);
  useEffect(() => controller.mainShown(), []);
  useEffect(() => startFocus(), []);
  useEffect(() => startGamepad(), []);
  if (!snap.info) return null;
  return (
    <>
      <Scene />
      <div className="qv-frame">
        <BlockView block={snap.layout.frame} />
      </div>
      <CustomLayer
        html={snap.theme.custom.html}
        js={snap.theme.custom.js}
        lang={snap.lang}
        serverName={snap.info.serverName}
        build={snap.info.build}
        onError={onCodeError}
      />
      {wanted ? (
        <Suspense fallback={null}>
          <SettingsDialog />
          <ChoiceDialog />
        </Suspense>
      ) : null}
      <Toasts />
    </>
  );
}
