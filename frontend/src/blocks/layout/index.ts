import type { BlockTable } from "../types";
import { lazyBlock } from "../lazy";
import { Box, Divider, Grid, Spacer } from "./Box";
import { Card } from "./Card";
import { Outlet } from "./Outlet";
import { texts } from "../../model/i18n";

const Modal = lazyBlock(() => import("./Modal").then((m) => m.Modal));
const Tabs = lazyBlock(() => import("./Tabs").then((m) => m.Tabs));


export const layoutBlocks: BlockTable = {
  box: { component: Box, container: true, defaults: { direction: "column", gap: 12, justify: "flex-start", align: "stretch", wrap: false, scroll: false, drag: false } },
  grid: { component: Grid, container: true, defaults: { columns: 2, minWidth: 0, gap: 12, align: "stretch" } },
  card: { component: Card, container: true, defaults: { title: texts("Заголовок", "Заголовок", "Title"), icon: "", line: true, gap: 10 } },
  tabs: { component: Tabs, container: true, ownChildren: true, defaults: { variant: "underline", align: "flex-start", start: 1 } },
  spacer: { component: Spacer, defaults: { size: 24, grow: false } },
  divider: { component: Divider, defaults: { kind: "gradient", vertical: false, thickness: 1 } },
  modal: {
    component: Modal,
    container: true,
    ownChildren: true,
    defaults: { title: texts("Окно", "Вікно", "Window"), width: 520, gap: 12, closeButton: true, closeOnBackdrop: true, dim: "dark", openOnStart: false },
  },
  outlet: { component: Outlet, defaults: {} },
};
