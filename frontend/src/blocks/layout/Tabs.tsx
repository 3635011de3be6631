import { Tabs as T } from "radix-ui";
import type { BlockProps } from "../types";
import { BlockRoot, BlockView } from "../render";
import { oneOf } from "../props";

export function Tabs({ block, props }: BlockProps) {
  const kids = (block.children ?? []).filter((c) => !c.hidden);
  const tabs = kids.filter((c) => c.type !== "modal");
  const modals = kids.filter((c) => c.type === "modal");
  const start = Math.min(tabs.length, Math.max(1, Math.round(Number(props.start) || 1)));
  const variant = oneOf(props.variant, ["underline", "pills", "boxed"], "underline");
  const align = oneOf(props.align, ["flex-start", "center", "stretch"], "flex-start");
  if (tabs.length === 0) return <BlockRoot block={block}>{modals.map((m) => <BlockView key={m.id} block={m} />)}</BlockRoot>;
  return (
    <BlockRoot block={block} className={`qv-tabs-${variant}`}>
      <T.Root defaultValue={tabs[start - 1]!.id} className="qv-tabs-root">
        <T.List className="qv-tabs-list" style={{ justifyContent: align === "stretch" ? "stretch" : align }}>
          {tabs.map((c) => (
            <T.Trigger key={c.id} value={c.id} className="qv-tab" style={align === "stretch" ? { flex: 1 } : undefined}>
              {c.name || c.type}
            </T.Trigger>
          ))}
        </T.List>
        {tabs.map((c) => (
          <T.Content key={c.id} value={c.id} className="qv-tabs-panel">
            <BlockView block={c} />
          </T.Content>
        ))}
      </T.Root>
      {modals.map((m) => (
        <BlockView key={m.id} block={m} />
      ))}
    </BlockRoot>
  );
}
