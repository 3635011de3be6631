import type { BlockTable } from "../types";
import { Countdown, Herald, Ornament, Text } from "./Text";

const RU_EN = (ru: string, en: string) => ({ ru, en });

export const textBlocks: BlockTable = {
  text: { component: Text, defaults: { source: "custom", text: RU_EN("Новый текст", "New text"), variant: "plain", useLogo: false, autosize: false, tag: "div" } },
  herald: {
    component: Herald,
    defaults: { label: RU_EN("Хроники сервера", "Server chronicles"), source: "tagline", text: RU_EN("Хроники Арденфолла · x50.000", "Chronicles of Ardenfall · x50.000") },
  },
  countdown: {
    component: Countdown,
    defaults: { date: "", dates: "", label: RU_EN("До начала", "Starts in"), after: "caption", done: RU_EN("Началось!", "It has begun!"), empty: "dashes" },
  },
  ornament: { component: Ornament, defaults: { width: 260, kind: "diamond" } },
};
