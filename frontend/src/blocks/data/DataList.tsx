import { listFrom, limitItems } from "../../model/data/listSource";
import { evaluateSource, fillText, withItem } from "../../model/template/fill";
import { localise } from "../../model/i18n";
import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { useEnv, useScope } from "../env";
import { isWebAddress } from "../../model/media";

const LAYOUTS = ["list", "cards", "compact", "news"];

function clampInt(v: unknown, lo: number, hi: number, def: number): number {
  const n = Math.round(Number(v));
  return Number.isFinite(n) && v !== "" && v !== null ? Math.min(hi, Math.max(lo, n)) : def;
}

export function useItems(source: unknown, limit: number) {
  const scope = useScope();
  const all = listFrom(evaluateSource(source, scope));
  return { scope, items: limitItems(all, limit), count: Math.min(all.length, limit > 0 ? limit : all.length) };
}

export function EmptyNote({ block, text }: { block: BlockProps["block"]; text: string }) {
  return text ? (
    <BlockRoot block={block}>
      <div className="qv-empty-note">{text}</div>
    </BlockRoot>
  ) : null;
}

export function DataList({ block, props }: BlockProps) {
  const { lang, openUrl } = useEnv();
  const limit = clampInt(props.limit, 1, 50, 5);
  const { scope, items, count } = useItems(props.source, limit);
  const layout = LAYOUTS.includes(String(props.layout)) ? String(props.layout) : "list";
  const columns = clampInt(props.columns, 1, 4, 2);
  if (items.length === 0) return <EmptyNote block={block} text={localise(props.empty, lang)} />;
  const tpl = (k: string) => (typeof props[k] === "string" ? (props[k] as string) : "");
  return (
    <BlockRoot block={block}>
    <div
      className={`qv-datalist-in qv-layout-${layout}`}
      style={layout === "cards" ? { gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` } : undefined}
    >
      {items.map((item, i) => {
        const s = withItem(scope, item, i, count);
        const part = (k: string) => fillText(tpl(k), s).trim();
        const [title, text, meta, badge, image, url] = ["itemTitle", "itemText", "itemMeta", "itemBadge", "itemImage", "itemUrl"].map(part);
        const open = url && isWebAddress(url) ? () => openUrl(url) : undefined;
        return (
          <div
            key={i}
            className={`qv-datalist-item${open ? " qv-clickable" : ""}`}
            onClick={open}
            role={open ? "link" : undefined}
            tabIndex={open ? 0 : undefined}
            onKeyDown={open ? (e) => e.key === "Enter" && open() : undefined}
          >
            {props.numbered === true && <span className="qv-datalist-num">{i + 1}</span>}
            {image && <img className="qv-datalist-image" src={image} alt="" draggable={false} />}
            <div className="qv-datalist-body">
              {(badge || title) && (
                <div className="qv-datalist-head">
                  {badge && <span className="qv-badge-in qv-tone-accent">{badge}</span>}
                  {title && <span className="qv-datalist-title">{title}</span>}
                </div>
              )}
              {text && <div className="qv-datalist-text">{text}</div>}
              {meta && <div className="qv-datalist-meta">{meta}</div>}
            </div>
          </div>
        );
      })}
    </div>
    </BlockRoot>
  );
}
