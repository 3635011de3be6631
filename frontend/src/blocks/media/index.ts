import type { BlockTable } from "../types";
import { lazyBlock } from "../lazy";
import { Gallery } from "./Gallery";
import { Icon } from "./Icon";
import { EmblemBlock } from "./Emblem";
import { ImageBlock, VideoBlock } from "./Image";
import { Webview, Youtube } from "./Frames";

const Html = lazyBlock(() => import("./Html").then((m) => m.Html));

export const mediaBlocks: BlockTable = {
  icon: { component: Icon, defaults: { name: "Sword", size: 32, stroke: 1.6, url: "" } },
  emblem: { component: EmblemBlock, defaults: { size: 64 } },
  image: { component: ImageBlock, defaults: { src: "", fit: "contain", url: "" } },
  video: { component: VideoBlock, defaults: { src: "", fit: "cover", loop: true, sound: false } },
  html: {
    component: Html,
    escapeTemplates: true,
    defaults: { html: '<div style="text-align:center">Rates: <b>x50</b> exp · <b>x10</b> adena · <b>x5</b> drop</div>' },
  },
  gallery: {
    component: Gallery,
    defaults: { items: [], interval: 5, effect: "slide", fit: "cover", arrows: true, dots: true },
  },
  webview: { component: Webview, defaults: { url: "https://" } },
  youtube: { component: Youtube, defaults: { video: "", autoplay: false, mute: true } },
};
