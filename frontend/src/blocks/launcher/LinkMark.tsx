// A link's own mark: its picture (media/...) or named icon; the caller's fallback when it has
// neither or the picture fails to load.
import { useEffect, type ReactNode } from "react";
import { hasIcon, NamedIcon } from "../icons";
import { isPicturePath } from "../../model/keywords";
import { preload, useImage } from "../../screen/images";

export function LinkMark({ icon, size, fallback }: { icon?: string; size: number; fallback: ReactNode }) {
  const picture = isPicturePath(icon) ? icon : "";
  const state = useImage(picture);
  useEffect(() => preload([picture]), [picture]);
  if (picture && state !== "failed") {
    return <img className="qv-link-pic" src={picture} alt="" width={size} height={size} draggable={false} />;
  }
  if (!picture && hasIcon(icon)) return <NamedIcon name={icon} size={size} />;
  return <>{fallback}</>;
}
