// Blocks of a small design fed by the double: data that changes, time that passes, defaults.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { catalogues, emit, launch, open, serve, settled } from "./harness.mjs";

const en = catalogues.en;
const text = (id, t) => ({ id, type: "text", props: { text: t } });
const theme = {
  page: {
    frame: {
      id: "frame", type: "box", style: { height: "100%" },
      children: [
        { id: "bar", type: "statusbar" },
        { id: "online", type: "online" },
        { id: "go", type: "button", props: { action: "main", label: "", variant: "tonal" } },
        text("clock", "{{ now }}"),
        text("dir", "{{ launcher.installDir }}"),
        { id: "install-choice", type: "modal", children: [text("choice-dir", "{{ launcher.installDir }}")] },
        { id: "outlet", type: "outlet" },
      ],
    },
    pages: [{ id: "home", root: { id: "r", type: "box" } }],
  },
};
const home = "/home/player/Games/Ardenfall";

let srv, browser;
before(async () => {
  srv = await serve();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await srv?.close();
});

async function start(scenario) {
  const o = await open(browser, srv.url, { info: { theme }, ...scenario });
  await settled(o.page);
  return o;
}
const textOf = (page, id) => page.locator(`[data-qv-id="${id}"]`).innerText();

test("the rate shows \"-\" when neither the block nor the status gives one", async () => {
  const { page, context } = await start({ status: { online: true, players: 12 } });
  const plate = page.locator('[data-qv-id="online"] .qv-rate-plate');
  assert.equal((await plate.locator(".qv-online-num").innerText()).trim(), "-");
  assert.equal((await plate.locator(".qv-online-label").innerText()).trim().toLowerCase(), en["status.rate"].toLowerCase());
  await context.close();
});

test("a main button block without a label says the main button's label as a button of its own variant", async () => {
  const { page, context } = await start({ state: { state: "install" } });
  const go = page.locator('[data-qv-id="go"] button');
  assert.equal((await go.innerText()).trim(), en["btn.install"]);
  assert.match(await go.getAttribute("class"), /\bqv-btn-tonal\b/);
  assert.equal(await page.locator('[data-qv-id="go"] .qv-main').count(), 0);
  await emit(page, "state", { seq: 50, state: "ready" });
  await page.waitForFunction((t) => document.querySelector('[data-qv-id="go"] button')?.innerText.trim() === t, en["btn.play"]);
  await context.close();
});

test("a block that failed on a progress event draws again when the next one comes", async () => {
  const { page, context } = await start({ state: { state: "working" } });
  const good = { stage: "download", done: 10, total: 100, files: 1, filesTotal: 4, speed: 4096 };
  await emit(page, "progress", { ...good, current: { not: "a name" } });
  await page.locator('[data-qv-id="bar"]').waitFor({ state: "detached" });
  await emit(page, "progress", { ...good, current: "data/a.pak" });
  await page.locator('[data-qv-id="bar"] .qv-current').waitFor();
  assert.equal(await page.locator('[data-qv-id="bar"] .qv-current').innerText(), "data/a.pak");
  await context.close();
});

test("\"now\" in a template moves on by itself", async () => {
  const { page, context } = await start({});
  const first = await textOf(page, "clock");
  assert.match(first, /^\d{13}$/);
  await page.waitForFunction((t) => document.querySelector('[data-qv-id="clock"]')?.innerText !== t, first, { timeout: 5000 });
  await context.close();
});

test("the folder waiting for the choice is forgotten when the choice closes", async () => {
  const { page, context } = await start({ state: { state: "install", canChoose: true, chosen: false, suggest: "/mnt/other" } });
  assert.equal(await textOf(page, "dir"), home);
  await page.locator(".qv-suggest").click();
  await page.locator('[data-qv-id="choice-dir"]').waitFor();
  assert.equal(await textOf(page, "dir"), "/mnt/other");
  await page.keyboard.press("Escape");
  await page.locator('[data-qv-id="choice-dir"]').waitFor({ state: "detached" });
  assert.equal(await textOf(page, "dir"), home);
  await context.close();
});
