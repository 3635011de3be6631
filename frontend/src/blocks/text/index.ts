import type { BlockTable } from "../types";
import { Countdown, Herald, Ornament, Text } from "./Text";
import { texts } from "../../model/i18n";


export const textBlocks: BlockTable = {
  text: { component: Text, defaults: { source: "custom", text: texts("Новый текст", "Новий текст", "New text"), variant: "plain", useLogo: false, autosize: false, tag: "div" } },
  herald: {
    component: Herald,
    defaults: { label: texts("Хроники сервера", "Хроніки сервера", "Server chronicles"), source: "tagline", text: texts("Хроники Арденфолла · x50.000", "Хроніки Арденфолу · x50.000", "Chronicles of Ardenfall · x50.000") },
  },
  countdown: {
    component: Countdown,
    defaults: { date: "", dates: "", label: texts("До начала", "До початку", "Starts in"), after: "caption", done: texts("Началось!", "Почалося!", "It has begun!"), empty: "dashes" },
  },
  ornament: { component: Ornament, defaults: { width: 260, kind: "diamond" } },
};
