import { localise } from "../../model/i18n";
import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { useEnv } from "../env";

const LEVELS = ["h1", "h2", "h3", "h4"] as const;
const DECOR = ["none", "underline", "sides", "ornament"];

export function Heading({ block, props }: BlockProps) {
  const { lang } = useEnv();
  const level = LEVELS.find((l) => l === props.level) ?? "h2";
  const decor = DECOR.includes(String(props.decor)) ? String(props.decor) : "underline";
  const H = level;
  const text = localise(props.text, lang);
  return (
    <BlockRoot block={block}>
    <H className={`qv-heading-in qv-decor-${decor}`}>
      {decor === "sides" || decor === "ornament" ? <span className="qv-heading-side" aria-hidden /> : null}
      <span className="qv-heading-text">{text}</span>
      {decor === "sides" || decor === "ornament" ? <span className="qv-heading-side" aria-hidden /> : null}
    </H>
    </BlockRoot>
  );
}
