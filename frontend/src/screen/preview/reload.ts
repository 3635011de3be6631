// What the page does on the designer's "qv-preview": everything is asked for again, and the
// page the designer names is shown ("@preloader": the start-up splash).

import { bridge } from "../../bridge/qv";
import { controller } from "../controller";
import { setPreviewSplash } from "../editing";

export async function previewReload(page: string): Promise<void> {
  await controller.loadLocale();
  await controller.loadInfo();
  controller.acceptState(await bridge.ready());
  setPreviewSplash(page === "@preloader");
  if (page && page !== "@preloader") controller.showPage(page);
}
