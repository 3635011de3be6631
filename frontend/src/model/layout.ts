// The design's layout: the frame, the pages, and the built-in default design.
import type { Block, Layout, PageDef } from "./block";
import { texts } from "./i18n";


/** The built-in design, used whenever the theme carries no usable layout. */
export function defaultLayout(): Layout {
  return {
    frame: {
      id: "frame",
      type: "box",
      props: { direction: "column", gap: 0 },
      style: { height: "100%" },
      children: [
        {
          id: "navbar",
          type: "navbar",
          props: { brand: "full", tabs: true, links: 5, icons: true, language: true, menu: true },
          style: { height: "9%" },
        },
        { id: "outlet", type: "outlet", style: { flexGrow: "1" } },
        {
          id: "footer",
          type: "box",
          props: { direction: "column", gap: 0 },
          // The bar's figures need this much at the smallest window.
          style: { height: "13.5%", minHeight: "64px" },
          children: [
            {
              id: "statusbar",
              type: "statusbar",
              props: { crest: true, stats: true, settings: true, folder: false, playWidth: 0 },
              style: { height: "100%" },
            },
          ],
        },
      ],
    },
    pages: [
      {
        id: "home",
        title: texts("Главная", "Головна", "Home"),
        nav: true,
        root: {
          id: "home",
          type: "box",
          props: { direction: "row", gap: 0 },
          style: { height: "100%" },
          children: [
            {
              id: "hero",
              type: "box",
              props: {
                direction: "column",
                justify: "center",
                align: "center",
                gap: "min(1.6vw, 2.4vh)",
              },
              style: { width: "46vw", height: "100%", padding: "0 2vw" },
              children: [
                {
                  id: "title",
                  type: "text",
                  props: { source: "serverName", variant: "metal", tag: "h1", autosize: true, useLogo: true },
                },
                {
                  id: "info",
                  type: "box",
                  props: { direction: "column", align: "center", justify: "center" },
                  children: [
                    {
                      id: "herald",
                      type: "herald",
                      props: { source: "tagline", label: texts("Хроники сервера", "Хроніки сервера", "Server chronicles") },
                    },
                    {
                      id: "timer",
                      type: "countdown",
                      props: {
                        date: "",
                        label: texts("Осада через", "Облога через", "Siege in"),
                        done: texts("Началось!", "Почалося!", "It has begun!"),
                        empty: "dashes",
                      },
                    },
                  ],
                },
              ],
            },
            {
              id: "rail",
              type: "box",
              props: { direction: "column", align: "center", justify: "center", gap: "0.5vw" },
              style: { position: "absolute", right: "1.1%", top: "52.9%", center: "y", width: "max(6.6vw, 76px)" },
              css:
                "&::before, &::after { content: ''; width: 1px; height: 5vh; background: var(--qv-line2); }",
              children: [
                { id: "online", type: "online", props: { players: true, rate: "" }, style: { width: "100%" } },
                { id: "rail-line", type: "ornament", props: { kind: "hairline" }, style: { width: "64%" } },
                { id: "links", type: "links", props: { count: 4, variant: "medallions", direction: "column" } },
              ],
            },
          ],
        },
      },
    ],
  };
}

function isObject(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === "object" && !Array.isArray(v);
}

let anon = 0;

/** Takes what a block record can be drawn from; anything else is no block. */
export function readBlock(v: unknown): Block | null {
  if (!isObject(v)) return null;
  const type = typeof v.type === "string" ? v.type : "";
  const id = typeof v.id === "string" && v.id !== "" ? v.id : `block-${++anon}`;
  const b: Block = { id, type };
  if (typeof v.name === "string") b.name = v.name;
  if (isObject(v.props)) b.props = v.props;
  if (isObject(v.style)) b.style = v.style;
  if (typeof v.css === "string") b.css = v.css;
  if (v.hidden === true) b.hidden = true;
  if (isObject(v.click)) b.click = v.click;
  if (Array.isArray(v.children)) {
    b.children = v.children.map(readBlock).filter((c): c is Block => c !== null);
  }
  return b;
}

function readPage(v: unknown): PageDef | null {
  if (!isObject(v)) return null;
  const root = readBlock(v.root);
  if (!root) return null;
  const p: PageDef = { id: typeof v.id === "string" ? v.id : "", root, nav: v.nav === true, title: v.title };
  if (typeof v.when === "string") p.when = v.when;
  return p;
}

/** The theme's layout when it is usable, else the default design. */
export function readLayout(page: unknown): Layout {
  if (!isObject(page)) return defaultLayout();
  const frame = readBlock(page.frame);
  if (!frame || !Array.isArray(page.pages)) return defaultLayout();
  const pages = page.pages.map(readPage).filter((p): p is PageDef => p !== null);
  if (pages.length === 0) return defaultLayout();
  return { frame, pages };
}

/** Pages that exist for this server ("when": "news" needs news). */
export function livePages(l: Layout, hasNews: boolean): PageDef[] {
  return l.pages.filter((p) => p.when !== "news" || hasNews);
}

/** The page the outlet shows: the current id, else the first page. */
export function currentPage(pages: PageDef[], id: string): PageDef | undefined {
  return pages.find((p) => p.id === id) ?? pages[0];
}
