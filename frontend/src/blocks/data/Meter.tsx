import { meterView, SEGMENTS } from "../../model/data/meter";
import { localise } from "../../model/i18n";
import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { useEnv } from "../env";

const TONES = ["accent", "success", "warning", "danger"];

export function Meter({ block, props }: BlockProps) {
  const { lang } = useEnv();
  const display = ["percent", "value", "none"].includes(String(props.display)) ? String(props.display) : "percent";
  const variant = ["bar", "ring", "segments"].includes(String(props.variant)) ? String(props.variant) : "bar";
  const tone = TONES.includes(String(props.tone)) ? String(props.tone) : "accent";
  const v = meterView(props.value, props.max, display, lang);
  const label = localise(props.label, lang);
  const pct = `${v.fraction * 100}%`;
  return (
    <BlockRoot block={block}>
    <div className={`qv-meter-in qv-variant-${variant} qv-tone-${tone}`} role="meter" aria-valuenow={Math.round(v.fraction * 100)} aria-valuemin={0} aria-valuemax={100} aria-label={label || undefined}>
      {variant === "ring" ? (
        <div className="qv-meter-ring" style={{ ["--qv-meter-in" as string]: pct }}>
          <span className="qv-meter-caption">{v.caption}</span>
        </div>
      ) : (
        <>
          <div className="qv-meter-head">
            {label && <span className="qv-meter-label">{label}</span>}
            {v.caption && <span className="qv-meter-caption">{v.caption}</span>}
          </div>
          {variant === "segments" ? (
            <div className="qv-meter-segments">
              {Array.from({ length: SEGMENTS }, (_, i) => (
                <span key={i} className={i < v.segments ? "qv-on" : ""} />
              ))}
            </div>
          ) : (
            <div className="qv-meter-bar">
              <span style={{ width: pct }} />
            </div>
          )}
        </>
      )}
      {variant === "ring" && label && <div className="qv-meter-label">{label}</div>}
    </div>
    </BlockRoot>
  );
}
