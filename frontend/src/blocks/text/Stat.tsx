import { localise } from "../../model/i18n";
import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { useEnv } from "../env";
import { NamedIcon } from "../icons";

const LAYOUTS = ["column", "row", "reverse"];

export function Stat({ block, props }: BlockProps) {
  const { lang } = useEnv();
  const value = typeof props.value === "number" ? String(props.value) : localise(props.value, lang);
  const label = localise(props.label, lang);
  if (!value && !label) return null;
  const layout = LAYOUTS.includes(String(props.layout)) ? String(props.layout) : "column";
  const size = Math.min(160, Math.max(10, Number(props.size) || 36));
  const icon = typeof props.icon === "string" ? props.icon : "";
  return (
    <BlockRoot block={block}>
    <div className={`qv-stat-in qv-stat-${layout}`}>
      {icon && <NamedIcon name={icon} size={Math.round(size * 0.8)} />}
      <div className="qv-stat-body">
        <div className="qv-stat-value" style={{ fontSize: size }}>
          {value || "-"}
        </div>
        {label && <div className="qv-stat-label">{label}</div>}
      </div>
    </div>
    </BlockRoot>
  );
}
