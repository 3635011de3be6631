// The preview's additions to the screen, handed to App by the preview entry.
import type { PreviewSide } from "../App";
import { PreviewMode } from "./PreviewMode";
import { toDesigner } from "./protocol";
import { previewReload } from "./reload";

export const previewSide: PreviewSide = {
  Mode: PreviewMode,
  reload: previewReload,
  codeError: (message) => toDesigner({ type: "qv-code-error", where: "custom.js", message }),
};
