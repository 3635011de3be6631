// The default design at the smallest, usual and largest window sizes, in each built-in language:
// every tab reachable, nothing of the bars clipped or covered, the hero and the rail in their room.
// The file being fetched is the one figure that may be shortened: its whole name is its tooltip.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { catalogues, emit, launch, open, serve, settled } from "./harness.mjs";

const SIZES = [[640, 400], [960, 560], [1200, 700], [1600, 1000]];
const LINKS = {
  ru: ["Регистрация", "Форум", "Донат", "Discord", "Telegram"],
  uk: ["Реєстрація", "Форум", "Донат", "Discord", "Telegram"],
  en: ["Registration", "Forum", "Donate", "Discord", "Telegram"],
};
const HOME = { ru: "Главная", uk: "Головна", en: "Home" };
const ADDRESSES = ["register", "forum", "shop", "discord", "telegram"];
const linksOf = (lang) => LINKS[lang].map((title, i) => ({ title, url: `https://ardenfall.example/${ADDRESSES[i]}` }));

let srv, browser;
before(async () => {
  srv = await serve();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await srv?.close();
});

/** Boxes of what must be whole, and whether each is the topmost thing at its centre. */
function survey() {
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  const hit = (el) => {
    const r = el.getBoundingClientRect();
    const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!at && (el === at || el.contains(at));
  };
  const all = (sel) => [...document.querySelectorAll(sel)];
  const clipped = (el) => el.scrollWidth > el.clientWidth + 1;
  return {
    win: { width: innerWidth, height: innerHeight },
    // The label as drawn, without what only a screen reader hears.
    tabs: all(".qv-navbar .qv-nav-tabs .qv-navtab").map((el) => ({
      text: [...el.children].filter((c) => !c.matches(".qv-sr-only")).map((c) => c.textContent).join("").trim(), box: box(el), hit: hit(el),
    })),
    nav: box(document.querySelector(".qv-nav-tabs")),
    name: { box: box(document.querySelector(".qv-nav-name")), clipped: clipped(document.querySelector(".qv-nav-name")) },
    buttons: all(".qv-navbar .qv-winbtn, .qv-navbar .qv-lang, .qv-navbar .qv-icon-btn").map((el) => ({ label: el.getAttribute("aria-label") || el.innerText, box: box(el), hit: hit(el) })),
    bar: box(document.querySelector(".qv-statusbar")),
    barParts: all(".qv-statusbar .qv-crest, .qv-statusbar .qv-status-title, .qv-statusbar .qv-bar, .qv-statusbar .qv-stats > span, .qv-statusbar .qv-note, .qv-statusbar .qv-gear, .qv-statusbar .qv-main")
      .map((el) => ({ cls: el.className.baseVal ?? el.className, box: box(el), clipped: el.matches(".qv-stats > span:not(.qv-current)") && clipped(el) })),
    stats: document.querySelector(".qv-stats") ? box(document.querySelector(".qv-stats")) : null,
    hero: all("#hero > *, .qv-countdown-field, .qv-herald-text").map((el) => ({ cls: el.className, box: box(el) })),
    outlet: box(document.querySelector('[data-block-id="outlet"], .qv-outlet') ?? document.body),
    rail: all(".qv-medal, .qv-online").map((el) => ({ cls: el.className, box: box(el), hit: hit(el) })),
    navbar: box(document.querySelector(".qv-navbar")),
  };
}

const inside = (b, o, slack = 0.5) => b.left >= o.left - slack && b.top >= o.top - slack && b.right <= o.right + slack && b.bottom <= o.bottom + slack;

for (const lang of ["ru", "uk", "en"]) {
  describe(`default design in ${lang}`, () => {
    for (const [width, height] of SIZES) {
      test(`${width}×${height}`, async () => {
        const status = { online: true, players: 1287, rate: "x50" };
        const { page, context, errors } = await open(browser, srv.url, { lang, status, info: { links: linksOf(lang) }, state: { state: "working" } }, { width, height });
        await settled(page);
        await emit(page, "progress", { stage: "download", done: 734003200, total: 1610612736, files: 412, filesTotal: 1288, speed: 8912896, current: "system/textures/world_02.utx" });
        await page.evaluate(() => document.fonts.ready);
        await page.waitForTimeout(300);
        const s = await page.evaluate(survey);
        const win = { left: 0, top: 0, right: width, bottom: height };

        // Tabs: those drawn lie inside the tab strip and answer the pointer; the rest are in the menu.
        const shown = [];
        for (const t of s.tabs) {
          assert.ok(inside(t.box, s.nav) && inside(t.box, win), `tab «${t.text}» leaves its strip: ${JSON.stringify(t.box)}`);
          assert.ok(t.hit, `tab «${t.text}» is covered`);
          shown.push(t.text.toLowerCase());
        }
        const wanted = [HOME[lang], ...LINKS[lang]];
        const hidden = wanted.filter((w) => !shown.includes(w.toLowerCase()));
        if (hidden.length) {
          await page.getByRole("button", { name: catalogues[lang]["nav.menu"] ?? catalogues.en["nav.menu"] }).click();
          // A link's entry also says that it opens in the browser.
          for (const h of hidden) await page.getByRole("menuitem", { name: new RegExp(`^${h}( \\(|$)`) }).waitFor({ timeout: 2000 });
          await page.keyboard.press("Escape");
        }
        assert.ok(!s.name.clipped && inside(s.name.box, win), "the server name is cut");
        for (const b of s.buttons) assert.ok(inside(b.box, win) && b.hit, `top bar button ${b.label} is cut or covered`);

        // The bottom bar: every part inside the bar and the window, no figure cut off.
        for (const p of s.barParts) {
          assert.ok(inside(p.box, s.bar) && inside(p.box, win), `${p.cls} leaves the bottom bar: ${JSON.stringify(p.box)}`);
          assert.ok(!p.clipped, `${p.cls} is cut`);
          if (s.stats && /qv-stats|qv-percent/.test(p.cls)) assert.ok(inside(p.box, s.stats), `${p.cls} leaves its row`);
        }
        // The hero between the bars and the window's sides; the rail clear of both bars.
        for (const h of s.hero) {
          if (h.box.width === 0) continue;
          assert.ok(h.box.left >= 0 && h.box.right <= width && h.box.top >= s.navbar.bottom - 0.5 && h.box.bottom <= s.bar.top + 0.5, `${h.cls} is cut: ${JSON.stringify(h.box)}`);
        }
        for (const r of s.rail) {
          assert.ok(r.box.top >= s.navbar.bottom && r.box.bottom <= s.bar.top && r.box.right <= width, `${r.cls} overlaps a bar: ${JSON.stringify(r.box)}`);
          assert.ok(r.hit, `${r.cls} is covered`);
        }
        assert.deepEqual(errors, []);
        await context.close();
      });
    }
  });
}

describe("fonts", () => {
  // The default design names Cinzel (title, captions) and Raleway (body); Cinzel has no Cyrillic.
  const families = (requests) => [...new Set(requests.filter((u) => u.endsWith(".woff2")).map((u) => u.split("/").pop().replace(/-\d{3}-normal.*$/, "")))].sort();
  for (const [lang, wanted] of [
    ["ru", ["cinzel-latin", "cormorant-sc-cyrillic", "raleway-cyrillic", "raleway-latin"]],
    ["uk", ["cinzel-latin", "cormorant-sc-cyrillic", "raleway-cyrillic", "raleway-latin"]],
    ["en", ["cinzel-latin", "raleway-latin"]],
  ]) {
    test(`${lang}: Cyrillic in the display face's companion, and only the faces the design uses`, async () => {
      const { page, context, requests } = await open(browser, srv.url, { lang, state: { state: "ready" } });
      await settled(page);
      await page.evaluate(() => document.fonts.ready);
      assert.deepEqual(families(requests), wanted);
      await context.close();
    });
  }
});

describe("long messages", () => {
  const message = [
    "Every mirror failed:",
    "https://mirror-one.example/ardenfall/: connection timed out after 30 seconds",
    "https://mirror-two.example/ardenfall/: the server answered 503 Service Unavailable",
    "https://mirror-three.example/ardenfall/: the certificate is not valid for this name",
  ].join("\n");
  for (const [width, height] of [[640, 400], [1200, 700]]) {
    test(`a four-line error keeps inside the bottom bar at ${width}×${height}, whole in its tooltip`, async () => {
      const { page, context } = await open(browser, srv.url, { state: { state: "error", message } }, { width, height });
      await settled(page);
      const { note, bar, title } = await page.evaluate(() => {
        const n = document.querySelector(".qv-statusbar .qv-note");
        const box = (el) => el.getBoundingClientRect().toJSON();
        return { note: box(n), bar: box(document.querySelector(".qv-statusbar")), title: n.getAttribute("title") };
      });
      assert.ok(note.bottom <= bar.bottom && note.top >= bar.top, `the note leaves the bar: ${JSON.stringify(note)}`);
      assert.equal(title, message);
      await context.close();
    });
  }
});

test("a tab moved to the menu opens its link from the keyboard", async () => {
  const { page, context } = await open(browser, srv.url, { lang: "ru", info: { links: linksOf("ru") }, state: { state: "ready" } }, { width: 640, height: 400 });
  await settled(page);
  assert.equal(await page.locator(".qv-nav-tabs .qv-navtab", { hasText: "Регистрация" }).count(), 0);
  const menu = page.getByRole("button", { name: catalogues.ru["nav.menu"] });
  await menu.focus();
  await page.keyboard.press("Enter");
  const item = page.getByRole("menuitem", { name: /^Регистрация \(/ });
  await item.waitFor();
  for (let i = 0; i < 12 && !(await item.evaluate((e) => e.hasAttribute("data-highlighted"))); i++) await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__qvCalls.some((c) => c.name === "OpenURL"));
  const open_ = (await page.evaluate(() => window.__qvCalls)).find((c) => c.name === "OpenURL");
  assert.deepEqual(open_.args, ["https://ardenfall.example/register"]);
  await context.close();
});

describe("title bar tabs", () => {
  // A design whose top is the simple title bar, with six pages named in Russian.
  const titles = ["Главная", "Новости", "Регистрация", "Правила сервера", "Поддержка", "Сообщество"];
  const theme = {
    effects: { preloader: "off" },
    page: {
      frame: {
        id: "frame", type: "box", style: { height: "100%" },
        children: [{ id: "bar", type: "windowbar", props: { tabs: true } }, { id: "outlet", type: "outlet" }],
      },
      pages: titles.map((t, i) => ({ id: `p${i}`, title: { ru: t }, nav: true, root: { id: `r${i}`, type: "box" } })),
    },
  };
  for (const [width, height] of [[640, 400], [1200, 700]]) {
    test(`every tab is drawn whole or in the menu at ${width}×${height}`, async () => {
      const { page, context, errors } = await open(browser, srv.url, { lang: "ru", info: { theme }, state: { state: "ready" } }, { width, height });
      await settled(page);
      await page.evaluate(() => document.fonts.ready);
      await page.waitForTimeout(200);
      const s = await page.evaluate(() => {
        const box = (el) => el.getBoundingClientRect().toJSON();
        const strip = document.querySelector(".qv-windowbar-tabs");
        const tabs = [...strip.querySelectorAll(".qv-navtab")].map((el) => {
          const r = el.getBoundingClientRect();
          const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return { text: el.innerText.trim(), box: r.toJSON(), hit: !!at && (el === at || el.contains(at)) };
        });
        const buttons = [...document.querySelectorAll(".qv-windowbar .qv-winbtn")].map((el) => box(el));
        return { strip: box(strip), tabs, buttons, title: box(document.querySelector(".qv-windowbar-title")) };
      });
      const shown = [];
      for (const t of s.tabs) {
        assert.ok(inside(t.box, s.strip) && t.box.right <= width, `tab «${t.text}» leaves its strip: ${JSON.stringify(t.box)}`);
        assert.ok(t.hit, `tab «${t.text}» is covered`);
        shown.push(t.text.toLowerCase());
      }
      for (const b of s.buttons) assert.ok(b.right <= width && b.left >= s.strip.right - 0.5, "a window button is cut or under the tabs");
      assert.ok(s.title.right <= s.strip.left + 0.5, "the title runs under the tabs");
      const hidden = titles.filter((t) => !shown.includes(t.toLowerCase()));
      if (width === 640) assert.ok(hidden.length > 0, "six Russian tabs cannot all fit at 640 pixels");
      if (hidden.length) {
        await page.locator(".qv-windowbar .qv-nav-more").click();
        for (const h of hidden) await page.getByRole("menuitem", { name: h, exact: true }).waitFor({ timeout: 2000 });
        // A page reached through the menu is shown.
        await page.getByRole("menuitem", { name: hidden.at(-1), exact: true }).click();
        await page.locator(`[data-qv-id="r${titles.indexOf(hidden.at(-1))}"]`).waitFor({ state: "attached", timeout: 2000 });
        assert.equal(await page.locator('[data-qv-id="r0"]').count(), 0);
      }
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
