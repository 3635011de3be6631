// Preview mode around the screen: the designer's messages, the editing overlay and the page's
// own reports to the designer.

import { useEffect, useRef } from "react";
import { previewBridge } from "../../bridge/preview";
import { controller } from "../controller";
import { dataSources } from "../data/scope";
import { Overlay } from "./Overlay";
import { getEditing, setEditing, useEditing } from "../editing";
import { startPreviewProtocol, toDesigner } from "./protocol";

export function PreviewMode({ ready, page }: { ready: boolean; page: string }) {
  const edit = useEditing();
  useEffect(() => {
    const qv = previewBridge();
    if (!qv) return;
    return startPreviewProtocol({
      qv,
      setEdit: setEditing,
      getEdit: getEditing,
      setSources: (s) => dataSources.set(s),
      outlineRoot: () => document.getElementById("root") ?? document.body,
    });
  }, []);
  useEffect(() => {
    if (ready) toDesigner({ type: "qv-preview-ready" });
  }, [ready]);
  // The modal the designer has open; the one it had open before closes.
  const shownModal = useRef<string | null>(null);
  useEffect(() => {
    if (shownModal.current && shownModal.current !== edit.modal) controller.closeModal(shownModal.current);
    if (edit.modal) controller.openModal(edit.modal);
    shownModal.current = edit.modal;
  }, [edit.modal]);
  useEffect(() => {
    if (ready) toDesigner({ type: "qv-page", id: page });
  }, [ready, page]);
  return <Overlay edit={edit} />;
}
