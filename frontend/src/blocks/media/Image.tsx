import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { useEnv } from "../env";

const FITS = ["contain", "cover", "fill"];

export function ImageBlock({ block, props }: BlockProps) {
  const { openUrl } = useEnv();
  const src = typeof props.src === "string" ? props.src.trim() : "";
  if (!src) return null;
  const fit = FITS.includes(String(props.fit)) ? String(props.fit) : "contain";
  const url = typeof props.url === "string" ? props.url.trim() : "";
  const img = <img className="qv-image-in" src={src} alt="" style={{ objectFit: fit as "contain" }} draggable={false} />;
  if (!url) return <BlockRoot block={block}>{img}</BlockRoot>;
  return (
    <BlockRoot block={block}>
    <a className="qv-image-link" href={url} onClick={(e) => { e.preventDefault(); openUrl(url); }}>
      {img}
    </a>
    </BlockRoot>
  );
}

export function VideoBlock({ block, props }: BlockProps) {
  const src = typeof props.src === "string" ? props.src.trim() : "";
  if (!src) return null;
  const fit = props.fit === "contain" ? "contain" : "cover";
  const sound = props.sound === true;
  return (
    <BlockRoot block={block}>
    <video
      className="qv-video-in"
      src={src}
      autoPlay
      playsInline
      loop={props.loop !== false}
      muted={!sound}
      style={{ objectFit: fit }}
    />
    </BlockRoot>
  );
}
