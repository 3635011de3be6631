// The built page in Debian's Chromium, driven through a scripted window.qv.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { calls, catalogues, emit, launch, open, serve, settled } from "./harness.mjs";

const en = catalogues.en;
const ru = { ...catalogues.en, ...catalogues.ru };
let srv, browser;
before(async () => {
  srv = await serve();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await srv?.close();
});

async function start(scenario = {}) {
  const o = await open(browser, srv.url, scenario);
  await settled(o.page);
  return o;
}
const mainButton = (page) => page.locator("button.qv-main").first();
const names = async (page) => (await calls(page)).map((c) => c.name);

describe("start-up", () => {
  test("one call brings the catalogue, the information, the settings and the state", async () => {
    const { page, context, errors } = await start({ lang: "ru" });
    // Window messages (the splash's "shown") are not operations.
    const first = (await names(page)).filter((n) => !["GetNews", "GetStatus"].includes(n) && !n.startsWith("window."));
    assert.deepEqual(first, ["Start"]);
    assert.equal(await page.title(), "Ardenfall");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "ru");
    assert.equal((await mainButton(page).innerText()).trim().toLowerCase(), ru["btn.install"].toLowerCase());
    // The language switcher has its list from the same answer.
    assert.ok(await page.locator(".qv-lang").count());
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("a window without the one call gets the catalogue, the information and the state in turn", async () => {
    const { page, context, errors } = await start({ noStart: true });
    const order = (await names(page)).filter((n) => ["GetLocale", "GetInfo", "Ready"].includes(n));
    assert.deepEqual(order, ["GetLocale", "GetInfo", "Ready"]);
    assert.equal((await mainButton(page).innerText()).trim().toLowerCase(), en["btn.install"].toLowerCase());
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("tells the window once, when its splash is on screen as the window drew it", async () => {
    const { page, context } = await start();
    const shown = (await calls(page)).filter((c) => c.name === "window.shown");
    assert.equal(shown.length, 1);
    // The bar still at its start and the rings at rest, as the window's own splash shows them.
    assert.deepEqual(shown[0].args[0], { splash: true, bar: "4%", rings: "paused" });
    await context.close();
  });

  test("shows no splash when the theme turns it off", async () => {
    const { page, context } = await open(browser, srv.url, { info: { theme: { effects: { preloader: false } } } });
    await page.waitForSelector("button.qv-main");
    assert.equal(await page.locator(".qv-splash").count(), 0);
    await context.close();
  });
});

describe("states", () => {
  const GiB = 1024 ** 3;
  const cases = [
    ["working", {}, en["progress.checking_updates"], en["btn.stop"]],
    ["ready", {}, en["msg.ready"], en["btn.play"]],
    ["update", { bytes: 3 * 1024 * 1024 }, en["state.update"], en["btn.update"]],
    ["install", { bytes: 1.5 * GiB }, en["state.install"], en["btn.install"]],
    ["foreign", {}, en["state.foreign"], en["btn.convert"]],
    ["paused", {}, en["msg.paused"], en["btn.resume"]],
    ["offline", {}, en["state.offline"], en["btn.play"]],
    ["retrying", { retryIn: 5 }, en["state.retrying"], en["btn.stop"]],
    ["error", { message: "Disk is full" }, en["state.error"], en["btn.retry"]],
    ["restart", { message: "Restarting…" }, "Restarting…", en["btn.play"]],
  ];
  let page, context;
  before(async () => ({ page, context } = await start()));
  after(async () => context.close());

  let seq = 10;
  for (const [state, extra, title, label] of cases) {
    test(`${state} shows «${title}» and «${label}»`, async () => {
      await emit(page, "state", { seq: ++seq, state, message: "", warning: "", ...extra });
      await page.waitForFunction((t) => document.querySelector(".qv-status-title")?.textContent === t, title);
      assert.equal((await mainButton(page).innerText()).trim().toLowerCase(), label.toLowerCase());
      assert.equal(await mainButton(page).isDisabled(), state === "restart");
    });
  }

  test("an older state changes nothing", async () => {
    await emit(page, "state", { seq: 100, state: "ready" });
    await emit(page, "state", { seq: 99, state: "install" });
    await page.waitForTimeout(100);
    assert.equal(await page.locator(".qv-status-title").textContent(), en["msg.ready"]);
  });

  test("progress fills the bar and a new working state clears it", async () => {
    await emit(page, "state", { seq: 200, state: "working" });
    await emit(page, "progress", { stage: "download", done: 50, total: 200, files: 3, filesTotal: 9, speed: 1024, current: "data/a.pak" });
    await page.waitForFunction(() => document.querySelector(".qv-bar-fill")?.style.width === "25%");
    assert.equal(await page.locator(".qv-status-title").textContent(), en["progress.download"]);
    assert.match(await page.locator(".qv-percent").textContent(), /25%/);
    await emit(page, "state", { seq: 201, state: "working" });
    await page.waitForFunction((t) => document.querySelector(".qv-status-title")?.textContent === t, en["progress.checking_updates"]);
    assert.equal(await page.locator(".qv-bar-indeterminate").count(), 1);
  });

  test("a ready state's warning stands in the bottom bar in place of the figures", async () => {
    const warning = en["msg.rolled_back"];
    await emit(page, "state", { seq: 300, state: "ready", message: "", warning });
    await page.waitForFunction((t) => document.querySelector(".qv-statusbar .qv-warning")?.textContent === t, warning);
    assert.equal(await page.locator(".qv-statusbar .qv-stats").count(), 0);
    await emit(page, "state", { seq: 301, state: "ready", message: "", warning: "" });
    await page.locator(".qv-statusbar .qv-stats").waitFor();
    assert.equal(await page.locator(".qv-statusbar .qv-warning").count(), 0);
  });
});

describe("dialogs", () => {
  test("the main button opens the full-or-patch choice and the choice installs", async () => {
    const { page, context } = await start({
      state: { state: "install", canChoose: true, chosen: false, hasPatch: true, patchSize: 1048576, patchDisk: 2097152 },
    });
    await mainButton(page).click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    assert.match(await dialog.innerText(), new RegExp(en["choose.title"], "i"));
    assert.ok(!(await names(page)).includes("Install"));
    await dialog.getByText(en["choose.patch"], { exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    // The fresh GetInfo after the choice (the start-up had its information from Start) may come
    // a moment after the dialog has gone.
    await page
      .waitForFunction(() => window.__qvCalls.filter((x) => x.name === "GetInfo").length >= 1, null, { timeout: 5000 })
      .catch(() => {});
    const c = await calls(page);
    assert.deepEqual(c.find((x) => x.name === "InstallAs")?.args, ["patch", ""]);
    assert.equal(c.filter((x) => x.name === "GetInfo").length, 1);
    await context.close();
  });

  test("with an install-mode block in the design the main button installs at once", async () => {
    const theme = {
      page: {
        frame: { id: "f", type: "box", children: [{ id: "m", type: "installmode" }, { id: "p", type: "playbutton" }] },
        pages: [{ id: "home", root: { id: "r", type: "box" } }],
      },
    };
    const { page, context } = await start({ info: { theme }, state: { state: "install", canChoose: true, chosen: false } });
    await mainButton(page).click();
    await page.waitForFunction(() => window.__qvCalls.some((c) => c.name === "Install"));
    assert.equal(await page.getByRole("dialog").count(), 0);
    await context.close();
  });

  test("settings save the folder typed in, with Enter, and Escape closes without saving", async () => {
    const { page, context } = await start();
    await page.getByRole("button", { name: en["settings.title"] }).first().click();
    let dialog = page.getByRole("dialog");
    const field = dialog.locator("input.qv-input");
    await page.waitForFunction(() => document.querySelector("input.qv-input")?.value !== "");
    await field.fill("/srv/games/Ardenfall");
    await field.press("Enter");
    await dialog.waitFor({ state: "detached" });
    const save = (await calls(page)).find((x) => x.name === "SaveSettings");
    assert.deepEqual(save?.args, ["/srv/games/Ardenfall", "en"]);

    await page.getByRole("button", { name: en["settings.title"] }).first().click();
    dialog = page.getByRole("dialog");
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal((await calls(page)).filter((x) => x.name === "SaveSettings").length, 1);
    await context.close();
  });

  test("a failed save is shown inside the dialog", async () => {
    const { page, context } = await start({ fail: { SaveSettings: "No access to the folder\nChoose another one" } });
    await page.getByRole("button", { name: en["settings.title"] }).first().click();
    const dialog = page.getByRole("dialog");
    await page.waitForFunction(() => document.querySelector("input.qv-input")?.value !== "");
    await dialog.getByRole("button", { name: en["settings.save"] }).click();
    await dialog.getByRole("alert").waitFor();
    assert.equal(await dialog.getByRole("alert").innerText(), "No access to the folder\nChoose another one");
    await context.close();
  });
});

describe("languages", () => {
  test("three languages give three buttons; switching reloads the texts and the state", async () => {
    const { page, context } = await start();
    const group = page.getByRole("group", { name: en["settings.language"] });
    assert.equal(await group.getByRole("button").count(), 3);
    await group.getByRole("button", { name: "RU" }).click();
    await page.waitForFunction((t) => document.querySelector("button.qv-main")?.innerText.toLowerCase().includes(t), ru["btn.install"].toLowerCase());
    const n = await names(page);
    const after = n.slice(n.indexOf("SetLanguage")).filter((x) => ["GetLocale", "GetInfo", "Restate"].includes(x));
    assert.deepEqual(after.slice(0, 3), ["GetLocale", "GetInfo", "Restate"]);
    assert.equal(await page.evaluate(() => document.documentElement.lang), "ru");
    await context.close();
  });

  test("one language hides the switcher", async () => {
    const { page, context } = await start({ settings: { languages: [{ code: "en", name: "English" }] } });
    await page.waitForTimeout(200);
    assert.equal(await page.locator(".qv-langs").count(), 0);
    await context.close();
  });
});

describe("the design", () => {
  test("hidden, unknown and failing blocks leave the others drawn", async () => {
    const theme = {
      page: {
        frame: {
          id: "f", type: "box", children: [
            { id: "alpha", type: "text", props: { text: "Alpha" } },
            { id: "ghost", type: "text", hidden: true, props: { text: "Ghost" } },
            { id: "odd", type: "sparkle", props: { text: "Odd" } },
            { id: "broken", type: "statusbar" },
            { id: "omega", type: "text", props: { text: "Omega" }, css: "color: rgb(1, 2, 3)" },
            { id: "outlet", type: "outlet" },
          ],
        },
        pages: [{ id: "home", root: { id: "home-root", type: "playbutton" } }],
      },
    };
    const { page, context, errors } = await start({ info: { theme }, state: { state: "working" } });
    await page.getByText("Omega").waitFor();
    // A progress event whose file name is no text breaks the bottom bar's figures.
    await emit(page, "progress", { stage: "download", done: 1, total: 2, files: 1, filesTotal: 2, speed: 4096, current: { not: "text" } });
    await page.locator('[data-qv-id="broken"]').waitFor({ state: "detached" });
    assert.equal(await page.getByText("Alpha").count(), 1);
    assert.equal(await page.getByText("Ghost").count(), 0);
    assert.equal(await page.locator('[data-qv-id="odd"]').count(), 0);
    assert.equal(await page.locator('[data-qv-id="broken"]').count(), 0);
    assert.equal(await mainButton(page).count(), 1);
    assert.equal(await page.locator('[data-qv-id="omega"]').evaluate((e) => getComputedStyle(e).color), "rgb(1, 2, 3)");
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("a broken layout falls back to the default design", async () => {
    const { page, context } = await start({ info: { theme: { page: { frame: { type: "box" }, pages: [] } } } });
    for (const id of ["navbar", "statusbar", "herald", "timer", "online", "links"]) {
      assert.equal(await page.locator(`[data-qv-id="${id}"]`).count(), 1, id);
    }
    await context.close();
  });

  test("the window buttons and the main button are reachable and labelled", async () => {
    const { page, context } = await start();
    await page.getByRole("button", { name: en["win.minimize"] }).click();
    await page.getByRole("button", { name: en["win.close"] }).click();
    const n = await names(page);
    assert.ok(n.includes("window.minimise") && n.includes("window.close"));
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press("Tab");
      if (await mainButton(page).evaluate((b) => b === document.activeElement)) break;
    }
    assert.ok(await mainButton(page).evaluate((b) => b === document.activeElement));
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__qvCalls.some((c) => c.name === "Install"));
    await context.close();
  });
});

describe("failures", () => {
  test("a failed Play shows the error screen until the next state", async () => {
    const { page, context } = await start({ state: { state: "ready" }, fail: { Play: "The game is already running" } });
    await mainButton(page).click();
    await page.waitForFunction((t) => document.querySelector(".qv-status-title")?.textContent === t, en["state.error"]);
    assert.match(await page.locator(".qv-statusbar .qv-note").innerText(), /The game is already running/);
    assert.equal((await mainButton(page).innerText()).trim().toLowerCase(), en["btn.retry"].toLowerCase());
    await emit(page, "state", { seq: 50, state: "ready" });
    await page.waitForFunction((t) => document.querySelector(".qv-status-title")?.textContent === t, en["msg.ready"]);
    await context.close();
  });

  test("a failed folder opening from the menu shows a failure toast", async () => {
    const { page, context } = await start({ fail: { OpenGameFolder: "No such folder" } });
    await page.getByRole("button", { name: en["nav.menu"] }).click();
    await page.getByRole("menuitem", { name: en["menu.folder"] }).click();
    await page.getByRole("alert").filter({ hasText: "No such folder" }).waitFor();
    await context.close();
  });

  test("the browser's context menu is held back except in text fields", async () => {
    const { page, context } = await start();
    const prevented = (sel) =>
      page.evaluate((s) => {
        const el = document.querySelector(s);
        const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        el.dispatchEvent(e);
        return e.defaultPrevented;
      }, sel);
    assert.equal(await prevented(".qv-status-title"), true);
    await page.getByRole("button", { name: en["settings.title"] }).first().click();
    await page.locator("input.qv-input").waitFor();
    assert.equal(await prevented("input.qv-input"), false);
    await context.close();
  });
});

describe("the launcher's details", () => {
  test("the menu names the release's build and the launcher program's version apart", async () => {
    const { page, context } = await start({});
    await page.getByRole("button", { name: en["nav.menu"] }).click();
    const foot = page.locator(".qv-menu-foot");
    await foot.first().waitFor();
    assert.deepEqual(await foot.allInnerTexts(), [
      en["bar.build"].replace("{build}", "42") + " · a1b2c3d4",
      en["bar.launcher"].replace("{version}", "3.1.0 (build 5, 1a2b3c4)"),
    ]);
    await context.close();
  });
});
