import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./assets/fonts.css";
import "./screen/page.css";
import "./blocks/extra.css";
import { installPreview } from "./bridge/preview";
import { App } from "./screen/App";

// Outside the launcher, with "preview" in the address, the page runs in the designer's preview.
installPreview();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
