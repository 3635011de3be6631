import type { BlockTable } from "../types";
import { DataList } from "./DataList";
import { DataTable } from "./DataTable";
import { Meter } from "./Meter";
import { Repeat } from "./Repeat";

const noData = { ru: "Пока нет данных", en: "No data yet", uk: "Поки немає даних" };

export const dataBlocks: BlockTable = {
  repeat: {
    component: Repeat,
    ownChildren: true,
    container: true,
    itemKeys: ["source"],
    defaults: { source: "", limit: 0, direction: "column", gap: 8, wrap: false, empty: "" },
  },
  datalist: {
    component: DataList,
    itemKeys: ["source", "itemTitle", "itemText", "itemMeta", "itemBadge", "itemImage", "itemUrl"],
    defaults: {
      source: "",
      limit: 5,
      layout: "list",
      columns: 2,
      itemTitle: "{{item.title}}",
      itemText: "{{item.text}}",
      itemMeta: "{{item.date}}",
      itemBadge: "",
      itemImage: "",
      itemUrl: "{{item.url}}",
      numbered: false,
      empty: noData,
    },
  },
  datatable: {
    component: DataTable,
    itemKeys: ["source", "columns"],
    defaults: {
      source: "",
      limit: 10,
      columns: [
        { title: { ru: "№", en: "#", uk: "№" }, value: "{{index|plus:1}}", align: "center", width: 48 },
        { title: { ru: "Имя", en: "Name", uk: "Ім'я" }, value: "{{item.name}}", align: "left", width: "" },
        { title: { ru: "Очки", en: "Points", uk: "Очки" }, value: "{{item.points|number}}", align: "right", width: 90 },
      ],
      header: true,
      striped: true,
      compact: false,
      empty: noData,
    },
  },
  meter: {
    component: Meter,
    defaults: {
      value: "70",
      max: "100",
      label: { ru: "Заполнение", en: "Progress", uk: "Заповнення" },
      display: "percent",
      variant: "bar",
      tone: "accent",
    },
  },
};
