import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./assets/fonts.css";
import "./screen/page.css";
import "./blocks/extra.css";
import { App } from "./screen/App";
import { controller } from "./screen/controller";

// The bundle has been fetched, parsed and run up to here (read by bench/page).
performance.mark("qv-script");
// The start-up call goes out before React's first pass; App's own start joins it.
void controller.start().catch((e) => console.error("start-up failed", e));

// The launcher's page: it runs only with the window's bridge. The designer's preview is a
// separate entry (preview.tsx) that the launcher does not carry.
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
