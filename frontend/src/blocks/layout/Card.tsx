import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { NamedIcon } from "../icons";
import { gap, loc } from "../props";
import { useScreen } from "../../screen/controller";

export function Card({ block, props, children }: BlockProps) {
  const { lang } = useScreen();
  const title = loc(props.title, lang);
  const icon = props.icon;
  return (
    <BlockRoot block={block} className="qv-panel">
      {title || icon ? (
        <div className={`qv-card-head${props.line !== false ? " qv-card-line" : ""}`}>
          <NamedIcon name={icon} size={18} />
          {title ? <span>{title}</span> : null}
        </div>
      ) : null}
      <div className="qv-card-body" style={{ gap: gap(props.gap, 10) }}>
        {children}
      </div>
    </BlockRoot>
  );
}
