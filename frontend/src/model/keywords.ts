// Pictures chosen by words in a title or an address.

export type TabIcon = "register" | "donate" | "forum" | "files" | "about" | "home";

const TAB_ROWS: [TabIcon, string[]][] = [
  ["register", ["регистр", "register", "signup", "sign-up", "создать", "account", "аккаунт"]],
  ["donate", ["донат", "donat", "shop", "store", "магаз", "купить", "premium", "премиум"]],
  ["forum", ["форум", "forum", "community", "сообщ"]],
  ["files", ["файл", "file", "download", "скачать", "клиент", "client", "patch", "патч"]],
  ["about", ["описан", "о сервере", "about", "desc", "info", "wiki", "гайд", "guide", "новост", "news", "rules", "правил"]],
  ["home", ["главн", "home"]],
];

/** The tab icon for a page (id, title) or a link (title, address); null when nothing matches. */
export function tabIcon(...texts: string[]): TabIcon | null {
  const hay = texts.map((t) => t.toLowerCase());
  for (const [icon, words] of TAB_ROWS) {
    if (hay.some((h) => words.some((w) => h.includes(w)))) return icon;
  }
  if (hay.some((h) => h.trim() === "")) return "home";
  return null;
}

export type Medallion = "discord" | "support" | "telegram" | "forum";

const MEDAL_ROWS: [Medallion, string[]][] = [
  ["discord", ["discord", "дискорд"]],
  ["support", ["поддерж", "support", "helpdesk"]],
  ["telegram", ["telegram", "телеграм", "телега", "t.me"]],
  ["forum", ["форум", "forum"]],
];

/** The medallion of a link, testing its title first, then its address. */
export function medallion(title: string, url: string): Medallion | null {
  for (const text of [title, url]) {
    const h = text.toLowerCase();
    for (const [m, words] of MEDAL_ROWS) if (words.some((w) => h.includes(w))) return m;
  }
  return null;
}

/** A link icon that names a picture file (media/...) rather than an icon of the list. */
export function isPicturePath(icon: string | undefined): icon is string {
  return !!icon && /[/.]/.test(icon);
}
