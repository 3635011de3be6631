// The theme's custom markup layer and script.

import { useEffect } from "react";
import { runCustomCode } from "./customCode";

export interface CustomLayerProps {
  html: string;
  js: string;
  lang: string;
  serverName: string;
  build: number;
  // Where script errors go; only the designer hears of them.
  onError?: (message: string) => void;
}

export function CustomLayer({ html, js, lang, serverName, build, onError }: CustomLayerProps) {
  useEffect(() => {
    if (!js.trim()) return;
    const root = document.getElementById("root") ?? document.body;
    const run = runCustomCode(js, { root, lang, serverName, build });
    if (run.error && onError) {
      onError(run.error.line !== null ? `line ${run.error.line}: ${run.error.message}` : run.error.message);
    }
    return () => run.undo();
    // The script runs again only when its text changes, as the designer edits it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [js]);
  if (!html.trim()) return null;
  return <div className="qv-custom-html" dangerouslySetInnerHTML={{ __html: html }} />;
}
