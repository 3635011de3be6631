// What the page does on the designer's "qv-preview": everything is asked for again, and the
// page the designer names is shown.

import { bridge } from "../../bridge/qv";
import { controller } from "../controller";

export async function previewReload(page: string): Promise<void> {
  await controller.loadLocale();
  await controller.loadInfo();
  controller.acceptState(await bridge.ready());
  if (page && page !== "@preloader") controller.showPage(page);
}
