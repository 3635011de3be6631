import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./assets/fonts.css";
import "./screen/page.css";
import "./blocks/extra.css";
import { installPreview } from "./bridge/preview";
import { App } from "./screen/App";
import { previewSide } from "./screen/preview/side";

// The page inside the designer (qvpublish preview): sample data instead of the launcher, and the
// designer's messages and editing overlay.
const preview = installPreview() ? previewSide : undefined;

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App preview={preview} />
  </StrictMode>,
);
