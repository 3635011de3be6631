import { useLayoutEffect, useRef, useState } from "react";
import { localise } from "../../model/i18n";
import { marqueeRun } from "../../model/marquee";
import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { useEnv } from "../env";

export function Marquee({ block, props }: BlockProps) {
  const { lang } = useEnv();
  const text = localise(props.text, lang);
  const separator = typeof props.separator === "string" ? props.separator : "   ◆   ";
  const speed = Math.min(300, Math.max(10, Number(props.speed) || 60));
  const box = useRef<HTMLDivElement>(null);
  const probe = useRef<HTMLSpanElement>(null);
  const [size, setSize] = useState({ container: 0, copy: 0 });
  useLayoutEffect(() => {
    const measure = () =>
      setSize({ container: box.current?.clientWidth ?? 0, copy: probe.current?.offsetWidth ?? 0 });
    measure();
    const ro = new ResizeObserver(measure);
    if (box.current) ro.observe(box.current);
    return () => ro.disconnect();
  }, [text, separator]);
  const { copies, seconds } = marqueeRun(size.container, size.copy, speed);
  const unit = `${text}${separator}`;
  const row = Array.from({ length: copies }, (_, i) => (
    <span key={i} className="qv-marquee-copy">
      {unit}
    </span>
  ));
  return (
    <BlockRoot block={block}>
    <div ref={box} className={`qv-marquee-in${props.pause === false ? "" : " qv-marquee-pause"}`}>
      <span ref={probe} className="qv-marquee-copy qv-marquee-probe" aria-hidden>
        {unit}
      </span>
      <div
        className="qv-marquee-track"
        style={{
          animationDuration: `${seconds}s`,
          ["--qv-marquee-shift" as string]: `-${size.copy * copies}px`,
        }}
      >
        {row}
        <span aria-hidden>{row}</span>
      </div>
    </div>
    </BlockRoot>
  );
}
