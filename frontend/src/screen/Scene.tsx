// Behind the frame: video, picture or the built-in scene; embers, grain and vignette over it.
import { useEffect, useState } from "react";
import sceneUrl from "../assets/scene.svg";
import { embers } from "../model/embers";
import { useScreen } from "./controller";
import { preload, useImage } from "./images";

const POSITIONS: Record<string, string> = {
  top: "center top",
  center: "center center",
  bottom: "center bottom",
  left: "left center",
  right: "right center",
};

export { sceneUrl };

/** The band between the top bar and the bottom bar, in pixels from the window's edges. */
function useBand(full: boolean): { top: number; bottom: number } {
  const [band, setBand] = useState({ top: 0, bottom: 0 });
  useEffect(() => {
    if (full) {
      setBand({ top: 0, bottom: 0 });
      return;
    }
    const measure = () => {
      const top = document.querySelector('[data-qv-type="navbar"], [data-qv-type="windowbar"]');
      const bottom = document.querySelector('[data-qv-type="statusbar"]');
      const h = window.innerHeight;
      const t = top ? top.getBoundingClientRect().bottom : 0;
      const b = bottom ? h - bottom.getBoundingClientRect().top : 0;
      setBand((o) => (o.top === t && o.bottom === b ? o : { top: Math.max(0, t), bottom: Math.max(0, b) }));
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(document.body);
    const mo = new MutationObserver(measure);
    mo.observe(document.getElementById("root")!, { childList: true, subtree: true });
    return () => {
      ro.disconnect();
      mo.disconnect();
    };
  }, [full]);
  return band;
}

export function Scene() {
  const snap = useScreen();
  const bg = snap.theme.background;
  const fx = snap.theme.effects;
  const bgJpg = useImage(bg.image || bg.video || bg.none ? "" : "bg.jpg");
  useEffect(() => {
    if (!bg.image && !bg.video && !bg.none) preload(["bg.jpg"]);
  }, [bg.image, bg.video, bg.none]);
  const band = useBand(bg.full);
  const picture = bg.none ? "" : bg.image || (bgJpg === "ok" ? "bg.jpg" : bgJpg === "loading" ? "" : sceneUrl);
  const blur = bg.blur;
  const media: React.CSSProperties = {
    filter: blur > 0 ? `blur(${blur}px)` : undefined,
    transform: blur > 0 ? "scale(1.06)" : undefined,
    animationDuration: `${bg.zoomSpeed}s`,
  };
  return (
    <div className="qv-scene" aria-hidden="true">
      <div className="qv-scene-band" style={{ top: band.top, bottom: band.bottom }}>
        <div className={`qv-scene-media${bg.zoom ? " qv-zoom" : ""}`} style={media}>
          {bg.video ? (
            <video className="qv-scene-video" src={bg.video} autoPlay muted loop playsInline style={{ objectPosition: POSITIONS[bg.position] }} />
          ) : picture ? (
            <div className="qv-scene-picture" style={{ backgroundImage: `url("${picture}")`, backgroundPosition: POSITIONS[bg.position] }} />
          ) : null}
        </div>
        {bg.dim > 0 ? <div className="qv-scene-dim" style={{ opacity: bg.dim / 100 }} /> : null}
      </div>
      {fx.embers ? (
        <div className="qv-embers">
          {embers(fx.emberCount, fx.emberSpeed, fx.emberSize).map((e, i) => (
            <span
              key={i}
              className="qv-ember"
              style={{ left: `${e.left}%`, animationDuration: `${e.duration}s`, animationDelay: `${e.delay}s`, ["--qv-ember-scale" as string]: e.scale }}
            />
          ))}
        </div>
      ) : null}
      {fx.vignette > 0 ? <div className="qv-vignette" /> : null}
      {fx.grain > 0 ? <div className="qv-grain" /> : null}
    </div>
  );
}
