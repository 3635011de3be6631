import { Fragment } from "react";
import { withItem } from "../../model/template/fill";
import { localise } from "../../model/i18n";
import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { ScopeContext, useEnv } from "../env";
import { EmptyNote, useItems } from "./DataList";

// The children once per item, each seeing the item in its templates.
export function Repeat({ block, props }: BlockProps) {
  const { lang, renderBlock } = useEnv();
  const limit = Math.max(0, Math.round(Number(props.limit)) || 0);
  const { scope, items, count } = useItems(props.source, limit);
  if (items.length === 0) return <EmptyNote block={block} text={localise(props.empty, lang)} />;
  const gap = Number(props.gap);
  return (
    <BlockRoot block={block}>
    <div
      className="qv-repeat-in"
      style={{
        display: "flex",
        flexDirection: props.direction === "row" ? "row" : "column",
        flexWrap: props.wrap === true ? "wrap" : "nowrap",
        gap: Number.isFinite(gap) ? gap : 8,
      }}
    >
      {items.map((item, i) => (
        <ScopeContext.Provider key={i} value={withItem(scope, item, i, count)}>
          {(block.children ?? []).map((c) => (
            <Fragment key={c.id}>{renderBlock(c)}</Fragment>
          ))}
        </ScopeContext.Provider>
      ))}
    </div>
    </BlockRoot>
  );
}
