// The "html" block treats its filled markup as untrusted: every case of fixtures/html-vectors.json
// (whose "about" says what each kind of case must show) on a fresh page in Chromium, with the
// case's answer coming from a data source through the window.qv double.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { calls, launch, open, serve } from "./harness.mjs";

const table = JSON.parse(readFileSync(new URL("./fixtures/html-vectors.json", import.meta.url), "utf8"));
// A picture of the page's own, for the relative addresses of the cases.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);
const BLOCK = '[data-qv-id="html"]';

let srv, browser;
before(async () => {
  srv = await serve({ "/qv-image.png": PNG });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await srv?.close();
});

const block = (id, type, props, children) => ({ id, type, props, ...(children ? { children } : {}) });
const design = (template) => ({
  effects: { preloader: "off" },
  page: {
    frame: block("outlet", "outlet", {}),
    pages: [{ id: "home", title: "Home", nav: true, root: block("root", "box", {}, [
      block("html", "html", { html: template }),
      // Filled from the same data: once it shows the answer's length, the html block has the answer too.
      block("arrived", "heading", { text: `{{api.${table.source}|length}}`, decor: "none" }),
    ]) }],
  },
});

/** The page with the case's block drawn from the data source's answer. */
async function show(c) {
  const o = await open(browser, srv.url, {
    info: { theme: design(c.template), apis: [{ id: table.source, every: 0 }] },
    sources: { [table.source]: { ok: true, status: 200, text: c.answer } },
  });
  const left = o.page.waitForEvent("framenavigated", { predicate: (f) => f === o.page.mainFrame(), timeout: 15000 });
  // The block's own code loads the first time a design draws one: its markup is there once
  // its inner element is.
  const drawn = o.page.waitForFunction(
    (n) =>
      document.querySelector('[data-qv-id="arrived"]')?.textContent === n &&
      !!document.querySelector('[data-qv-id="html"] .qv-html-in'),
    String(c.answer.length),
    { timeout: 15000 },
  );
  await Promise.race([left, drawn]).catch(() => undefined);
  left.catch(() => undefined);
  drawn.catch(() => undefined);
  return o;
}

// Whatever a player might do to the block, then time for the loads that it started.
async function poke(page, click) {
  if (click) {
    for (const el of await page.locator(`${BLOCK} :is(a, button, input, summary)`).all()) {
      await el.click({ timeout: 2000 }).catch(() => undefined);
    }
  }
  await page.waitForTimeout(800);
  await page.waitForFunction(() => [...document.images].every((i) => i.complete), null, { timeout: 5000 }).catch(() => undefined);
}

const hitRequests = (requests) => requests.filter((u) => new URL(u).pathname.startsWith("/hit/"));

describe("html block markup from a data source", () => {
  for (const c of table.attacks) {
    test(`does not let through: ${c.name}`, async () => {
      const { page, context, requests, documents } = await show(c);
      try {
        await poke(page, c.click === true);
        assert.deepEqual(documents, [srv.url], "the window stays on the page");
        assert.deepEqual(hitRequests(requests), [], "nothing is fetched for the markup");
        const hits = (await calls(page)).filter((x) => x.name === "Hit");
        assert.deepEqual(hits, [], "no script ran");
        assert.equal(await page.textContent('[data-qv-id="arrived"]'), String(c.answer.length), "the answer arrived");
        assert.equal(await page.locator(`${BLOCK} .qv-html-in`).count(), 1, "the block's own code has drawn it");
        const left = await page.evaluate(
          ([sel, never, absent]) => {
            const root = document.querySelector(sel);
            if (!root) return ["the block is missing"];
            const found = [never, ...absent].flatMap((s) => [...root.querySelectorAll(s)].map((e) => `${s}: ${e.outerHTML}`));
            for (const e of root.querySelectorAll("*")) {
              for (const a of e.attributes) if (/^on/i.test(a.name)) found.push(`${a.name}: ${e.outerHTML}`);
            }
            return found;
          },
          [BLOCK, table.never, c.absent ?? []],
        );
        assert.deepEqual(left, []);
      } finally {
        await context.close();
      }
    });
  }

  for (const c of table.benign) {
    test(`keeps ${c.name}`, async () => {
      const { page, context, errors, requests, documents } = await show(c);
      try {
        const inner = page.locator(BLOCK);
        for (const sel of c.present) assert.equal(await inner.locator(sel).count(), 1, sel);
        if (c.text !== undefined) assert.equal((await inner.textContent()).trim(), c.text);
        if (c.loaded) {
          await page.waitForFunction(
            (s) => [...document.querySelectorAll(s)].every((i) => i.complete && i.naturalWidth > 0),
            `${BLOCK} ${c.loaded}`,
            { timeout: 5000 },
          );
        }
        if (c.opens) {
          await inner.locator(`a[href='${c.opens}']`).click();
          await page.waitForFunction(() => window.__qvCalls.some((x) => x.name === "OpenURL"), null, { timeout: 5000 });
          const opened = (await calls(page)).filter((x) => x.name === "OpenURL").map((x) => x.args[0]);
          assert.deepEqual(opened, [c.opens]);
        }
        await poke(page, false);
        assert.deepEqual(documents, [srv.url]);
        assert.deepEqual(hitRequests(requests), []);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }
});
