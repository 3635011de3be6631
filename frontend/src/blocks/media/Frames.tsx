import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { webviewAddress, youtubeEmbed, youtubeId } from "../../model/media";

export function Webview({ block, props }: BlockProps) {
  const url = webviewAddress(String(props.url ?? ""));
  if (!url) return null;
  return (
    <BlockRoot block={block}>
    <iframe
      className="qv-webview-in"
      src={url}
      title={url}
      referrerPolicy="no-referrer"
      sandbox="allow-scripts allow-same-origin allow-forms allow-popups"
    />
    </BlockRoot>
  );
}

export function Youtube({ block, props }: BlockProps) {
  const id = youtubeId(String(props.video ?? ""));
  if (!id) return null;
  const autoplay = props.autoplay === true;
  const mute = props.mute !== false;
  return (
    <BlockRoot block={block}>
    <iframe
      className="qv-youtube-in"
      src={youtubeEmbed(id, autoplay, mute)}
      title="YouTube"
      // What the player needs: its own scripts and storage, casting, and its links to the video
      // site as new windows (which the launcher hands to the browser). Never the top window.
      sandbox="allow-scripts allow-same-origin allow-presentation allow-popups"
      allow="autoplay; encrypted-media; picture-in-picture"
      allowFullScreen
    />
    </BlockRoot>
  );
}
