import { Diamond } from "lucide-react";
import type { BlockProps } from "../types";
import { useEnv } from "../env";
import { NamedIcon } from "./NamedIcon";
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
  const icon = <NamedIcon name={String(props.name ?? "")} size={fill ? "100%" : size} stroke={stroke} fallback={Diamond} />;
  const cls = `qv-icon-block${fill ? " qv-fill" : ""}`;
  if (url && isWebAddress(url)) {
    return (
      <button type="button" className={`${cls} qv-plain-button`} aria-label={url} onClick={() => openUrl(url)}>
        {icon}
      </button>
    );
  }
  return <span className={cls}>{icon}</span>;
}
