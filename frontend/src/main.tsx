import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./assets/fonts.css";
import "./screen/page.css";
import "./blocks/extra.css";
import { App } from "./screen/App";

// The launcher's page: it runs only with the window's bridge. The designer's preview is a
// separate entry (preview.tsx) that the launcher does not carry.
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
