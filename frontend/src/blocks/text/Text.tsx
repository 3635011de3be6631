import { useEffect, useRef, useState } from "react";
import type { BlockProps } from "../types";
import { useEditing } from "../../screen/editing";
import { BlockRoot } from "../render";
import { bool, loc, num, oneOf, str } from "../props";
import { Gem, Logo } from "../../assets/art";
import { countdown, fields } from "../../model/countdown";
import { dotCount, fillText, heraldParts, titleSize } from "../../model/text";
import { useScreen } from "../../screen/controller";
import { useImage, preload } from "../../screen/images";

function TitleLogo() {
  const snap = useScreen();
  const logo = snap.theme.brand.logo;
  const h = snap.theme.brand.logoHeight;
  const theme = useImage(logo);
  const asset = useImage("logo.png");
  useEffect(() => preload(logo ? [logo] : ["logo.png"]), [logo]);
  const style = { height: h > 0 ? `${h}px` : "min(26vh, 22vw)" };
  const name = snap.info?.serverName ?? "";
  if (logo && theme !== "failed") return <img className="qv-title-logo" src={logo} alt={name} style={style} />;
  if (!logo && asset === "ok") return <img className="qv-title-logo" src="logo.png" alt={name} style={style} />;
  if ((logo && theme === "loading") || (!logo && asset === "loading")) return <span className="qv-title-logo" style={style} />;
  // The drawing is decoration elsewhere; here it is the page's heading and carries the name.
  return <Logo className="qv-title-logo" style={style} role="img" aria-label={name} aria-hidden={false} />;
}

export function Text({ block, props }: BlockProps) {
  const snap = useScreen();
  const info = snap.info;
  const source = oneOf(props.source, ["custom", "serverName", "tagline", "description", "build"], "custom");
  const variant = oneOf(props.variant, ["plain", "metal", "caps", "chip", "mono"], "plain");
  const tag = oneOf(props.tag, ["div", "h1", "h2", "p"], "div");
  const build = info?.build ?? 0;
  let text =
    source === "serverName" ? info?.serverName ?? ""
    : source === "tagline" ? info?.tagline ?? ""
    : source === "description" ? info?.description ?? ""
    : source === "build" ? snap.t("bar.build", { build })
    : loc(props.text, snap.lang);
  text = fillText(text, info?.serverName ?? "", build);
  const ornate = snap.theme.shapes.ornaments;
  const style: React.CSSProperties = {};
  if (variant === "metal" && bool(props.autosize) && ornate && !block.style?.fontSize) {
    style.fontSize = `${titleSize(text, snap.theme.fonts.titleScale)}vw`;
  }
  if (source === "serverName" && bool(props.useLogo)) {
    return (
      <BlockRoot block={block} as={tag} className="qv-text qv-text-logo">
        <TitleLogo />
      </BlockRoot>
    );
  }
  return (
    <BlockRoot block={block} as={tag} className={`qv-text qv-text-${variant}`} style={style}>
      {variant === "metal" ? <span className="qv-metal" data-text={text}>{text}</span> : text}
    </BlockRoot>
  );
}

export function Herald({ block, props }: BlockProps) {
  const snap = useScreen();
  const label = loc(props.label, snap.lang);
  const text = str(props.source, "tagline") === "custom" ? loc(props.text, snap.lang) : snap.info?.tagline ?? "";
  if (!text && !label) return null;
  const parts = heraldParts(text);
  const ornate = snap.theme.shapes.ornaments;
  return (
    <BlockRoot block={block} className={`qv-herald${ornate ? "" : " qv-herald-plain"}`}>
      {label ? (
        <div className="qv-herald-label">
          {ornate ? <span className="qv-herald-rule" aria-hidden="true" /> : null}
          <span>{label}</span>
          {ornate ? <span className="qv-herald-rule" aria-hidden="true" /> : null}
        </div>
      ) : null}
      {text ? (
        <div className="qv-herald-text">
          {parts.lead ? <span>{parts.lead}</span> : null}
          {parts.lead && ornate ? <Gem className="qv-herald-gem" /> : parts.lead ? " " : null}
          <span className="qv-herald-last">
            {parts.last}
            {parts.small ? <small>{parts.small}</small> : null}
          </span>
        </div>
      ) : null}
    </BlockRoot>
  );
}

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);
  return now;
}

export function Countdown({ block, props }: BlockProps) {
  const snap = useScreen();
  const now = useNow();
  const ref = useRef<HTMLDivElement>(null);
  const v = countdown(str(props.date), str(props.dates), str(props.after, "caption"), str(props.empty, "dashes"), now);
  // While the designer edits, blocks a countdown hides stay visible.
  const editing = useEditing().edit;
  const hideParent = v.mode === "hideParent" && !editing;
  useEffect(() => {
    const parent = ref.current?.parentElement?.closest<HTMLElement>("[data-qv-id]");
    if (!parent) return;
    if (hideParent) {
      parent.style.display = "none";
      return () => {
        parent.style.display = "";
      };
    }
  }, [hideParent]);
  if (v.mode === "hide" && !editing) return null;
  const f = fields(v.seconds);
  const caption = v.caption === "done" ? loc(props.done, snap.lang) : loc(props.label, snap.lang);
  const units = ["timer.d", "timer.h", "timer.m", "timer.s"];
  return (
    <BlockRoot block={block} className={`qv-countdown${snap.theme.shapes.ornaments ? " qv-countdown-ornate" : ""}`} extra={{ role: "timer" }}>
      <div ref={ref} style={hideParent ? { display: "none" } : undefined} className="qv-countdown-inner">
        {caption ? <div className="qv-countdown-label">{caption}</div> : null}
        <div className="qv-countdown-fields">
          {f.map((x, i) => (
            <div key={i} className="qv-countdown-field">
              <span className="qv-countdown-num">{x}</span>
              <span className="qv-countdown-unit">{snap.t(units[i]!)}</span>
            </div>
          ))}
        </div>
      </div>
    </BlockRoot>
  );
}

export function Ornament({ block, props }: BlockProps) {
  const snap = useScreen();
  const width = num(props.width, 260, 0);
  const kind = oneOf(props.kind, ["diamond", "center", "line", "hairline", "dots"], "diamond");
  const style: React.CSSProperties = kind === "hairline" ? { width: "100%" } : { width: `${width}px`, maxWidth: "100%" };
  if (!snap.theme.shapes.ornaments) {
    return <BlockRoot block={block} className="qv-ornament qv-ornament-plain" style={style} extra={{ role: "separator" }} />;
  }
  return (
    <BlockRoot block={block} className={`qv-ornament qv-ornament-${kind}`} style={style} extra={{ role: "separator" }}>
      {kind === "dots" ? (
        Array.from({ length: dotCount(width) }, (_, i) => <span key={i} className="qv-orn-dot" />)
      ) : kind === "diamond" || kind === "center" ? (
        <>
          <span className="qv-orn-line" />
          {kind === "center" ? <span className="qv-orn-small" /> : null}
          <Gem className="qv-orn-gem" />
          {kind === "center" ? <span className="qv-orn-small" /> : null}
          <span className="qv-orn-line qv-orn-line-r" />
        </>
      ) : (
        <span className="qv-orn-line qv-orn-full" />
      )}
    </BlockRoot>
  );
}
