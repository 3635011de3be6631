import { Diamond } from "lucide-react";
import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { useEnv } from "../env";
import { ICONS } from "../icons";
import { isWebAddress } from "../../model/media";

function sized(style: Record<string, unknown> | undefined): boolean {
  return !!style && ["width", "height"].some((k) => style[k] !== undefined && style[k] !== "");
}

export function Icon({ block, props }: BlockProps) {
  const { openUrl } = useEnv();
  const size = Number(props.size) > 0 ? Number(props.size) : 32;
  const stroke = Math.min(3, Math.max(0.5, Number(props.stroke) || 1.6));
  const url = typeof props.url === "string" ? props.url.trim() : "";
  const fill = sized(block.style);
  const name = String(props.name ?? "");
  // A name outside the list draws a diamond here, unlike elsewhere.
  const I = Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name]! : Diamond;
  const icon = <I size={fill ? "100%" : size} strokeWidth={stroke} aria-hidden="true" />;
  const cls = `qv-icon-block${fill ? " qv-fill" : ""}`;
  if (url && isWebAddress(url)) {
    return (
      <BlockRoot block={block}>
        <button type="button" className={`${cls} qv-plain-button`} aria-label={url} onClick={() => openUrl(url)}>
          {icon}
        </button>
      </BlockRoot>
    );
  }
  return (
    <BlockRoot block={block}>
      <span className={cls}>{icon}</span>
    </BlockRoot>
  );
}
