import type { BlockTable } from "../types";
import { FolderBlock, LanguageBlock, Navbar, PlayButton, ProgressBlock, StatusText, Statusbar, Windowbar, Winctl } from "./Bars";
import { Button, InstallMode, InstallPick, Links, News, Online, Ring } from "./Panels";
import { texts } from "../../model/i18n";


export const launcherBlocks: BlockTable = {
  navbar: { component: Navbar, defaults: { brand: "full", tabs: true, links: 5, icons: true, language: true, menu: true } },
  windowbar: { component: Windowbar, defaults: { title: "", icon: "Sword", tabs: false, minimize: true, close: true } },
  winctl: { component: Winctl, defaults: { minimize: true, close: true } },
  statusbar: { component: Statusbar, defaults: { crest: true, stats: true, settings: true, folder: false, playWidth: 0 } },
  playbutton: { component: PlayButton, defaults: { width: 0, font: 0 } },
  progress: { component: ProgressBlock, defaults: { variant: "ornate" } },
  statustext: { component: StatusText, defaults: { info: true, variant: "ornate" } },
  folder: { component: FolderBlock, defaults: { change: true } },
  ring: { component: Ring, defaults: { show: "percent", thickness: 8 } },
  installmode: {
    component: InstallMode,
    defaults: {
      clientLabel: texts("Клиент", "Клієнт", "Client"), patchLabel: texts("Патч", "Патч", "Patch"), showSize: true, clientSize: "", patchSize: "",
      icons: true, clientImage: "", patchImage: "", direction: "row", gap: 12,
    },
  },
  installpick: { component: InstallPick, defaults: { mode: "full", label: texts("Клиент", "Клієнт", "Client"), showSize: true, size: "", icons: true, image: "" } },
  news: { component: News, defaults: { count: 3, columns: 1, header: true, compact: true, scroll: false } },
  online: { component: Online, defaults: { players: true, rate: "" } },
  links: { component: Links, defaults: { count: 4, variant: "medallions", direction: "column" } },
  language: { component: LanguageBlock, defaults: {} },
  button: {
    component: Button,
    defaults: { label: texts("Наш сайт", "Наш сайт", "Website"), action: "url", url: "https://", page: "", modal: "", api: "", text: "", variant: "outline", icon: "ArrowUpRight", iconRight: true },
  },
};
