import { localise } from "../../model/i18n";
import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { useEnv } from "../env";

const MARKERS = ["dot", "check", "diamond", "dash", "number", "none"];

export function listLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
}

export function ListBlock({ block, props }: BlockProps) {
  const { lang } = useEnv();
  const marker = MARKERS.includes(String(props.marker)) ? String(props.marker) : "diamond";
  const gap = Number(props.gap);
  const lines = listLines(localise(props.items, lang));
  const Tag = marker === "number" ? "ol" : "ul";
  return (
    <BlockRoot block={block}>
    <Tag className={`qv-list-in qv-marker-${marker}`} style={{ gap: Number.isFinite(gap) ? gap : 6 }}>
      {lines.map((l, i) => (
        <li key={i}>{l}</li>
      ))}
    </Tag>
    </BlockRoot>
  );
}
