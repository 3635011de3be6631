// Link pictures from the design's media folder, in the top bar and the medallions.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launch, open, serve, settled } from "./harness.mjs";

const MARK = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><circle cx="4" cy="4" r="4" fill="#c33"/></svg>';
let srv, browser;
before(async () => {
  srv = await serve({ "/media/vote.svg": Buffer.from(MARK) });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await srv?.close();
});

test("a link's picture is drawn; one that fails to load falls back to the keyword icon or the first letter", async () => {
  const links = [
    { title: "Vote", url: "https://vote.example/", icon: "media/vote.svg" },
    { title: "Shop", url: "https://shop.example/", icon: "media/missing.png" },
    { title: "Quests", url: "https://quests.example/", icon: "media/missing.webp" },
  ];
  const { page, context, errors } = await open(browser, srv.url, { info: { links } });
  await settled(page);
  const tab = (title) => page.locator(".qv-nav-tabs .qv-navlink", { hasText: title });
  const medal = (title) => page.locator(`.qv-medal[title="${title}"]`);
  await page.waitForFunction(() => [...document.querySelectorAll(".qv-link-pic")].some((i) => i.complete && i.naturalWidth > 0));
  for (const where of [tab("Vote"), medal("Vote")]) {
    assert.equal(await where.locator("img.qv-link-pic").getAttribute("src"), "media/vote.svg");
    assert.ok(await where.locator("img.qv-link-pic").evaluate((i) => i.naturalWidth > 0));
  }
  // The missing pictures: the tab takes its keyword icon or an arrow, the medallion the first letter.
  await page.waitForFunction(() => !document.querySelector('.qv-link-pic[src*="missing"]'));
  for (const t of ["Shop", "Quests"]) assert.equal(await tab(t).locator("svg").count(), 1, t);
  assert.equal((await medal("Shop").innerText()).trim(), "S");
  assert.equal((await medal("Quests").innerText()).trim(), "Q");
  assert.deepEqual(errors, []);
  await context.close();
});
