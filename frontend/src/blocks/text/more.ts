import type { BlockTable } from "../types";
import { Badge } from "./Badge";
import { Clock } from "./Clock";
import { Heading } from "./Heading";
import { ListBlock } from "./ListBlock";
import { Markdown } from "./Markdown";
import { Marquee } from "./Marquee";
import { Stat } from "./Stat";

const rules = {
  ru: "## Правила сервера\n\n- Уважайте других игроков\n- Без читов и ботов\n- Споры решает **администрация**\n\nПодробнее на [форуме](https://example.com/forum).",
  en: "## Server rules\n\n- Respect other players\n- No cheats or bots\n- Disputes are settled by the **staff**\n\nMore on the [forum](https://example.com/forum).",
  uk: "## Правила сервера\n\n- Поважайте інших гравців\n- Без читів і ботів\n- Суперечки вирішує **адміністрація**\n\nДокладніше на [форумі](https://example.com/forum).",
};

export const moreTextBlocks: BlockTable = {
  heading: {
    component: Heading,
    defaults: { text: { ru: "Заголовок", en: "Heading", uk: "Заголовок" }, level: "h2", decor: "underline" },
  },
  markdown: { component: Markdown, defaults: { text: rules } },
  badge: {
    component: Badge,
    defaults: { text: { ru: "Новое", en: "New", uk: "Нове" }, tone: "accent", icon: "", dot: false },
  },
  list: {
    component: ListBlock,
    defaults: {
      items: {
        ru: "Ежедневные осады\nКланы и альянсы\nЧестная экономика",
        en: "Daily sieges\nClans and alliances\nA fair economy",
        uk: "Щоденні облоги\nКлани та альянси\nЧесна економіка",
      },
      marker: "diamond",
      gap: 6,
    },
  },
  marquee: {
    component: Marquee,
    defaults: {
      text: {
        ru: "Добро пожаловать на сервер! Осада крепости каждую субботу в 20:00",
        en: "Welcome to the server! Fortress siege every Saturday at 20:00",
        uk: "Ласкаво просимо на сервер! Облога фортеці щосуботи о 20:00",
      },
      separator: "   ◆   ",
      speed: 60,
      pause: true,
    },
  },
  stat: {
    component: Stat,
    defaults: {
      value: "1 287",
      label: { ru: "игроков онлайн", en: "players online", uk: "гравців онлайн" },
      icon: "Users",
      layout: "column",
      size: 36,
    },
  },
  clock: {
    component: Clock,
    defaults: {
      zone: "Europe/Moscow",
      custom: "",
      format: "time",
      label: { ru: "Время сервера", en: "Server time", uk: "Час сервера" },
    },
  },
};
