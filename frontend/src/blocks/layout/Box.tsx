import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { bool, gap, oneOf } from "../props";
import { dragArea } from "../../screen/drag";

export function Box({ block, props, children }: BlockProps) {
  const dir = oneOf(props.direction, ["column", "row"], "column");
  return (
    <BlockRoot
      block={block}
      className={bool(props.scroll) ? "qv-scroll" : undefined}
      style={{
        display: "flex",
        flexDirection: dir,
        gap: gap(props.gap, 12),
        justifyContent: oneOf(props.justify, ["flex-start", "center", "flex-end", "space-between", "space-around"], "flex-start"),
        alignItems: oneOf(props.align, ["stretch", "flex-start", "center", "flex-end"], "stretch"),
        flexWrap: bool(props.wrap) ? "wrap" : "nowrap",
        position: "relative",
        minWidth: 0,
        minHeight: 0,
      }}
      onMouseDown={bool(props.drag) ? dragArea : undefined}
    >
      {children}
    </BlockRoot>
  );
}

export function Grid({ block, props, children }: BlockProps) {
  const cols = Math.min(8, Math.max(1, Math.round(Number(props.columns) || 2)));
  const min = Number(props.minWidth) || 0;
  return (
    <BlockRoot
      block={block}
      style={{
        display: "grid",
        position: "relative",
        gap: gap(props.gap, 12),
        gridTemplateColumns: min > 0 ? `repeat(auto-fill, minmax(${min}px, 1fr))` : `repeat(${cols}, minmax(0, 1fr))`,
        alignItems: oneOf(props.align, ["stretch", "flex-start", "center", "flex-end"], "stretch"),
      }}
    >
      {children}
    </BlockRoot>
  );
}

export function Spacer({ block, props }: BlockProps) {
  const grow = props.grow === true;
  const size = Number(props.size);
  return (
    <BlockRoot
      block={block}
      extra={{ "aria-hidden": "true" }}
      style={grow ? { flex: "1 1 auto" } : { flex: "0 0 auto", width: `${Number.isFinite(size) ? size : 24}px`, height: `${Number.isFinite(size) ? size : 24}px` }}
    />
  );
}

export function Divider({ block, props }: BlockProps) {
  const kind = oneOf(props.kind, ["line", "gradient", "dashed", "dotted", "diamond"], "gradient");
  const vertical = props.vertical === true;
  const th = Math.min(8, Math.max(1, Number(props.thickness) || 1));
  return (
    <BlockRoot
      block={block}
      className={`qv-divider-${kind}${vertical ? " qv-divider-v" : ""}`}
      style={{ ["--qv-th" as string]: `${th}px` }}
      extra={{ role: "separator", "aria-orientation": vertical ? "vertical" : "horizontal" }}
    >
      {kind === "diamond" ? <span className="qv-divider-gem" /> : null}
    </BlockRoot>
  );
}
