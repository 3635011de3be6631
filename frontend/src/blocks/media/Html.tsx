import type { MouseEvent } from "react";
import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { useEnv } from "../env";
import { isWebAddress } from "../../model/media";

// The operator's markup as it stands; web links open in the browser instead of the window.
export function Html({ block, props }: BlockProps) {
  const { openUrl } = useEnv();
  const onClick = (e: MouseEvent) => {
    const a = e.target instanceof Element ? e.target.closest("a[href]") : null;
    const href = a?.getAttribute("href") ?? "";
    if (a && isWebAddress(href)) {
      e.preventDefault();
      openUrl(href);
    }
  };
  return (
    <BlockRoot block={block}>
      <div className="qv-html-in" onClick={onClick} dangerouslySetInnerHTML={{ __html: String(props.html ?? "") }} />
    </BlockRoot>
  );
}
