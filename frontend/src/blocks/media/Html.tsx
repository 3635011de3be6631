import { useMemo, type MouseEvent } from "react";
import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { useEnv } from "../env";
import { isWebAddress } from "../../model/media";
import { cleanMarkup } from "../../model/markup";

// The operator's markup, filled with outside data, so drawn only as cleanMarkup leaves it;
// links never move the window: web links open in the browser, anything else does nothing.
export function Html({ block, props }: BlockProps) {
  const { openUrl } = useEnv();
  const html = String(props.html ?? "");
  const clean = useMemo(() => cleanMarkup(html), [html]);
  const onClick = (e: MouseEvent) => {
    const a = e.target instanceof Element ? e.target.closest("a[href]") : null;
    if (!a) return;
    e.preventDefault();
    const href = a.getAttribute("href") ?? "";
    if (isWebAddress(href)) openUrl(href);
  };
  return (
    <BlockRoot block={block}>
      <div className="qv-html-in" onClick={onClick} dangerouslySetInnerHTML={{ __html: clean }} />
    </BlockRoot>
  );
}
