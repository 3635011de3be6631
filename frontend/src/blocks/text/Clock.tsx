import { useEffect, useState } from "react";
import { clockText, clockZone } from "../../model/clock";
import { localise } from "../../model/i18n";
import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { useEnv } from "../env";

export function Clock({ block, props }: BlockProps) {
  const { lang } = useEnv();
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const id = setInterval(() => setNow(new Date()), 1000);
    return () => clearInterval(id);
  }, []);
  const zone = clockZone(String(props.zone ?? "local"), String(props.custom ?? ""));
  const label = localise(props.label, lang);
  return (
    <BlockRoot block={block} className="qv-clock-in">
      {label && <div className="qv-clock-label">{label}</div>}
      <div className="qv-clock-time">{clockText(now, lang, String(props.format ?? "time"), zone)}</div>
    </BlockRoot>
  );
}
