import { fillText, withItem } from "../../model/template/fill";
import { localise } from "../../model/i18n";
import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { useEnv } from "../env";
import { EmptyNote, useItems } from "./DataList";

interface Column {
  title: unknown;
  value: string;
  align: "left" | "center" | "right";
  width: string | number | undefined;
}

export function columnsOf(v: unknown): Column[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((c): c is Record<string, unknown> => typeof c === "object" && c !== null)
    .map((c) => {
      const w = typeof c.width === "number" ? c.width : typeof c.width === "string" ? c.width.trim() : "";
      return {
        title: c.title,
        value: typeof c.value === "string" ? c.value : "",
        align: c.align === "center" || c.align === "right" ? c.align : "left",
        width: w === "" ? undefined : typeof w === "number" || /^\d+$/.test(w) ? Number(w) : w,
      };
    });
}

export function DataTable({ block, props }: BlockProps) {
  const { lang } = useEnv();
  const limit = Math.min(100, Math.max(1, Math.round(Number(props.limit)) || 10));
  const { scope, items, count } = useItems(props.source, limit);
  const cols = columnsOf(props.columns);
  if (cols.length === 0) return null;
  if (items.length === 0) return <EmptyNote block={block} text={localise(props.empty, lang)} />;
  const cls = ["qv-datatable-in", props.striped !== false && "qv-striped", props.compact === true && "qv-compact"].filter(Boolean).join(" ");
  return (
    <BlockRoot block={block}>
    <table className={cls}>
      {props.header !== false && (
        <thead>
          <tr>
            {cols.map((c, i) => (
              <th key={i} style={{ textAlign: c.align, width: c.width }}>
                {fillText(localise(c.title, lang), scope)}
              </th>
            ))}
          </tr>
        </thead>
      )}
      <tbody>
        {items.map((item, r) => {
          const s = withItem(scope, item, r, count);
          return (
            <tr key={r}>
              {cols.map((c, i) => (
                <td key={i} style={{ textAlign: c.align, width: c.width }}>
                  {fillText(c.value, s)}
                </td>
              ))}
            </tr>
          );
        })}
      </tbody>
    </table>
    </BlockRoot>
  );
}
