import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { Emblem } from "../launcher/parts";

function sized(style: Record<string, unknown> | undefined): boolean {
  return !!style && ["width", "height"].some((k) => style[k] !== undefined && style[k] !== "");
}

// The top bar's brand mark at the given height, or filling the block when its style sizes it.
export function EmblemBlock({ block, props }: BlockProps) {
  const size = Number(props.size) > 0 ? Number(props.size) : 64;
  return (
    <BlockRoot block={block} className="qv-emblem-block">
      <Emblem size={sized(block.style) ? "100%" : size} />
    </BlockRoot>
  );
}
