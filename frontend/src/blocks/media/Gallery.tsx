import { useEffect, useState } from "react";
import { ChevronLeft, ChevronRight } from "lucide-react";
import { localise } from "../../model/i18n";
import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { useEnv } from "../env";

interface Slide {
  src: string;
  caption: string;
  url: string;
}

export function slides(items: unknown, lang: string): Slide[] {
  if (!Array.isArray(items)) return [];
  return items
    .filter((i): i is Record<string, unknown> => typeof i === "object" && i !== null)
    .map((i) => ({
      src: typeof i.src === "string" ? i.src.trim() : "",
      caption: localise(i.caption, lang),
      url: typeof i.url === "string" ? i.url.trim() : "",
    }))
    .filter((s) => s.src !== "");
}

export function Gallery({ block, props }: BlockProps) {
  const { lang, t, openUrl } = useEnv();
  const list = slides(props.items, lang);
  const [at, setAt] = useState(0);
  const n = list.length;
  const interval = Number(props.interval);
  const seconds = Number.isFinite(interval) ? interval : 5;
  useEffect(() => {
    if (n < 2 || seconds <= 0) return;
    const id = setInterval(() => setAt((i) => (i + 1) % n), seconds * 1000);
    return () => clearInterval(id);
  }, [n, seconds, at]);
  if (n === 0) return null;
  const cur = at % n;
  const fit = props.fit === "contain" ? "contain" : "cover";
  const effect = props.effect === "fade" ? "fade" : "slide";
  const go = (i: number) => setAt(((i % n) + n) % n);
  return (
    <BlockRoot block={block}>
    <div className={`qv-gallery-in qv-gallery-${effect}`}>
      <div className="qv-gallery-track" style={effect === "slide" ? { transform: `translateX(-${cur * 100}%)` } : undefined}>
        {list.map((s, i) => (
          <figure
            key={i}
            className={`qv-gallery-slide${i === cur ? " qv-current" : ""}${s.url ? " qv-clickable" : ""}`}
            aria-hidden={i !== cur}
            onClick={s.url ? () => openUrl(s.url) : undefined}
          >
            <img src={s.src} alt={s.caption} style={{ objectFit: fit }} draggable={false} />
            {s.caption && <figcaption>{s.caption}</figcaption>}
          </figure>
        ))}
      </div>
      {n >= 2 && props.arrows !== false && (
        <>
          <button type="button" className="qv-gallery-arrow qv-prev" aria-label={t("gallery.prev")} onClick={() => go(cur - 1)}>
            <ChevronLeft size={22} />
          </button>
          <button type="button" className="qv-gallery-arrow qv-next" aria-label={t("gallery.next")} onClick={() => go(cur + 1)}>
            <ChevronRight size={22} />
          </button>
        </>
      )}
      {n >= 2 && props.dots !== false && (
        <div className="qv-gallery-dots">
          {list.map((_, i) => (
            <button
              type="button"
              key={i}
              className={i === cur ? "qv-current" : ""}
              aria-label={`${i + 1} / ${n}`}
              aria-current={i === cur}
              onClick={() => go(i)}
            />
          ))}
        </div>
      )}
    </div>
    </BlockRoot>
  );
}
