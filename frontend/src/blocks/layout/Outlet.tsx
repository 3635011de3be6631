import type { BlockProps } from "../types";
import { BlockRoot, BlockView } from "../render";
import { currentPage } from "../../model/layout";
import { useScreen } from "../../screen/controller";

export function Outlet({ block }: BlockProps) {
  const snap = useScreen();
  const page = currentPage(snap.pages, snap.page);
  return (
    <BlockRoot block={block} as="main" style={{ position: "relative", minHeight: 0 }}>
      {page ? <BlockView key={page.id} block={page.root} /> : null}
    </BlockRoot>
  );
}
