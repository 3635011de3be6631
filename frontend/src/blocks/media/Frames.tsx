import type { BlockProps } from "../types";
import { webviewAddress, youtubeEmbed, youtubeId } from "../../model/media";

export function Webview({ props }: BlockProps) {
  const url = webviewAddress(String(props.url ?? ""));
  if (!url) return null;
  return (
    <iframe
      className="qv-webview"
      src={url}
      title={url}
      referrerPolicy="no-referrer"
      sandbox="allow-scripts allow-same-origin allow-forms allow-popups"
    />
  );
}

export function Youtube({ props }: BlockProps) {
  const id = youtubeId(String(props.video ?? ""));
  if (!id) return null;
  const autoplay = props.autoplay === true;
  const mute = props.mute !== false;
  return (
    <iframe
      className="qv-youtube"
      src={youtubeEmbed(id, autoplay, mute)}
      title="YouTube"
      allow="autoplay; encrypted-media; picture-in-picture"
      allowFullScreen
    />
  );
}
