// The start-up splash: it stays until the application is ready, its pictures have loaded and
// its minimum time has passed, then fills its bar, fades and leaves.
import { useEffect, useState } from "react";
import { Logo } from "../assets/art";
import { shown as tellWindow } from "../bridge/qv";
import { dottedTagline } from "../model/text";
import { useScreen } from "./controller";
import { usePreviewSplash } from "./editing";
import { preload, useImage } from "./images";
import { sceneUrl } from "./Scene";

type Phase = "wait" | "fill" | "fade" | "gone";

export function Splash() {
  const snap = useScreen();
  // The designer may ask to see the splash; it then stays.
  const hold = usePreviewSplash();
  const fx = snap.theme.effects;
  const logoSrc = fx.preloaderLogo || snap.theme.brand.logo;
  const logoState = useImage(fx.preloader === "logo" ? logoSrc : "");
  const ornateLogo = useImage(fx.preloader === "ornate" ? snap.theme.brand.logo : "");
  const sceneState = useImage(fx.preloader === "ornate" ? sceneUrl : "");
  let kind = fx.preloader;
  if (kind === "logo" && (!logoSrc || logoState === "failed")) kind = "plain";
  const [phase, setPhase] = useState<Phase>("wait");
  const [logoAt, setLogoAt] = useState<number | null>(null);
  const [grow, setGrow] = useState(false);
  // The window has been told that this splash is on screen (and has taken its own away).
  const [told, setTold] = useState(false);

  useEffect(() => {
    if (!snap.info) return;
    const srcs = [sceneUrl];
    if (snap.theme.brand.logo) srcs.push(snap.theme.brand.logo);
    if (logoSrc) srcs.push(logoSrc);
    preload(fx.preloader === "off" ? [] : srcs);
    const t = requestAnimationFrame(() => setGrow(true));
    return () => cancelAnimationFrame(t);
  }, [snap.info, fx.preloader, logoSrc, snap.theme.brand.logo]);

  useEffect(() => {
    if (kind === "logo" && logoState === "ok" && logoAt === null) setLogoAt(performance.now());
  }, [kind, logoState, logoAt]);

  const loaded =
    kind === "ornate"
      ? sceneState !== "loading" && ornateLogo !== "loading"
      : kind === "logo"
        ? logoState === "ok"
        : true;

  useEffect(() => {
    if (phase !== "wait" || !snap.info || !snap.ready || !snap.mainDrawn || !loaded || !told || kind === "off")
      return;
    const minAt =
      kind === "ornate" ? 1400 : kind === "plain" ? 700 : (logoAt ?? performance.now()) + fx.preloaderTime * 1000;
    const t = setTimeout(() => setPhase("fill"), Math.max(0, minAt - 300 - performance.now()));
    return () => clearTimeout(t);
  }, [phase, snap.info, snap.ready, snap.mainDrawn, loaded, told, kind, logoAt, fx.preloaderTime]);

  // The bar fills over 300 ms; 420 ms after it began the splash fades for 500 ms.
  useEffect(() => {
    if (phase === "fill") {
      const t = setTimeout(() => setPhase("fade"), 420);
      return () => clearTimeout(t);
    }
    if (phase === "fade") {
      const t = setTimeout(() => setPhase("gone"), 500);
      return () => clearTimeout(t);
    }
  }, [phase]);

  // The window draws the splash itself until this one is on screen as it will stay: server
  // information in, pictures and fonts loaded, and two frames later (the first is painted then).
  useEffect(() => {
    if (told || !snap.info || !loaded) return;
    let live = true;
    let frame = 0;
    void (document.fonts?.ready ?? Promise.resolve()).then(() => {
      if (!live) return;
      frame = requestAnimationFrame(() => {
        frame = requestAnimationFrame(() => {
          setTold(true);
          tellWindow();
        });
      });
    });
    return () => {
      live = false;
      cancelAnimationFrame(frame);
    };
  }, [told, snap.info, loaded]);

  useEffect(() => {
    document.documentElement.dataset.splash = phase === "gone" || kind === "off" ? "gone" : "shown";
  }, [phase, kind]);

  if (kind === "off" || (phase === "gone" && !hold)) return null;
  // Until the server information arrives the window shows only its background colour.
  if (!snap.info) return <div className="qv-splash qv-splash-blank" />;
  const shown: Phase = hold ? "wait" : phase;
  // Still and at its start until the window's own copy of it has gone, so the hand-over is seamless.
  const width = shown !== "wait" ? 100 : kind === "ornate" && grow && told ? 90 : 4;
  const barStyle: React.CSSProperties = {
    width: `${width}%`,
    transitionDuration: shown !== "wait" ? "300ms" : kind === "ornate" ? "1300ms" : "0ms",
  };
  const label = snap.t("boot.loading");
  return (
    <div
      className={`qv-splash qv-splash-${kind}${shown === "fade" ? " qv-splash-fade" : ""}${told ? "" : " qv-splash-held"}`}
      role="status"
      aria-label={label}
    >
      {kind === "ornate" ? (
        <>
          <div className="qv-splash-bg" style={{ backgroundImage: `url("${sceneUrl}")` }} />
          <div className="qv-splash-emblem">
            <div className="qv-splash-rings" aria-hidden="true">
              <span />
              <span />
              <span />
            </div>
            {snap.theme.brand.logo && ornateLogo === "ok" ? (
              <img className="qv-splash-logo" src={snap.theme.brand.logo} alt="" />
            ) : (
              <Logo className="qv-splash-logo" />
            )}
          </div>
        </>
      ) : null}
      {kind === "logo" ? (
        <img className={`qv-splash-image${fx.preloaderBlack ? " qv-black-out" : ""}`} src={logoSrc} alt="" />
      ) : (
        <div className="qv-splash-names">
          <div className="qv-splash-name">{snap.info.serverName}</div>
          {snap.info.tagline ? <div className="qv-splash-tagline">{dottedTagline(snap.info.tagline)}</div> : null}
        </div>
      )}
      {kind !== "logo" ? (
        <div className="qv-splash-bar">
          <div className="qv-splash-fill" style={barStyle} />
        </div>
      ) : null}
      <div className="qv-splash-label">{label}</div>
    </div>
  );
}
