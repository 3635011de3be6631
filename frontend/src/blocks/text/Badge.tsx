import { localise } from "../../model/i18n";
import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { useEnv } from "../env";
import { NamedIcon } from "../icons";

const TONES = ["accent", "success", "warning", "danger", "muted"];

export function Badge({ block, props }: BlockProps) {
  const { lang } = useEnv();
  const text = localise(props.text, lang);
  const icon = typeof props.icon === "string" ? props.icon : "";
  if (!text && !icon) return null;
  const tone = TONES.includes(String(props.tone)) ? String(props.tone) : "accent";
  return (
    <BlockRoot block={block}>
    <span className={`qv-badge-in qv-tone-${tone}`}>
      {props.dot === true && <span className="qv-badge-dot" aria-hidden />}
      {icon && <NamedIcon name={icon} size={14} />}
      {text && <span>{text}</span>}
    </span>
    </BlockRoot>
  );
}
