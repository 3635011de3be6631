// Every player's hands on the built page: keyboard focus, screen-reader names, reduced motion,
// contrast and forced colours, and axe-core over the main states in each built-in language.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { calls, catalogues, emit, launch, open, serve, settled } from "./harness.mjs";
import { lowContrast } from "./contrast.mjs";

const en = catalogues.en;
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const status = { online: true, players: 1287, rate: "x50" };
const download = { stage: "download", done: 734003200, total: 1610612736, files: 412, filesTotal: 1288, speed: 8912896, current: "system/textures/world_02.utx" };

let srv, browser;
before(async () => {
  srv = await serve();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await srv?.close();
});

async function start(scenario = {}, options = {}) {
  const o = await open(browser, srv.url, { status, ...scenario }, options.viewport, options.context);
  await settled(o.page);
  return o;
}
const mainButton = (page) => page.locator("button.qv-main").first();
const settingsButton = (page) => page.getByRole("button", { name: en["settings.title"] }).first();
const focused = (page) => page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120) ?? "");
const isFocused = (locator) => locator.evaluate((e) => e === document.activeElement);

/** The inside of a button (away from its shaped ends), as pixels. */
async function inside(page, locator) {
  const b = await locator.boundingBox();
  return page.screenshot({ clip: { x: b.x + 20, y: b.y, width: b.width - 40, height: b.height } });
}

/** How many pixels of two screenshots of one size differ clearly (not by anti-aliasing). */
function differing(page, a, b) {
  return page.evaluate(async ([a, b]) => {
    const read = async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, img.width, img.height).data;
    };
    const [x, y] = [await read(a), await read(b)];
    let n = 0;
    for (let i = 0; i < x.length; i += 4) {
      if (Math.max(Math.abs(x[i] - y[i]), Math.abs(x[i + 1] - y[i + 1]), Math.abs(x[i + 2] - y[i + 2])) > 48) n++;
    }
    return n;
  }, [a.toString("base64"), b.toString("base64")]);
}
const RING = 40;

/** Waits until nothing on the page is still fading in. */
const still = (page) =>
  page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running" || a.effect.getComputedTiming().iterations === Infinity));

/** Focuses the control as the keyboard does, so that :focus-visible holds. */
async function keyboardFocus(page, locator) {
  await locator.focus();
  await page.keyboard.press("Shift");
}

describe("focus", () => {
  const cases = [
    ["Install", { state: { state: "install" } }, (p) => mainButton(p)],
    ["Play", { state: { state: "ready" } }, (p) => mainButton(p)],
    ["Stop", { state: { state: "working" } }, (p) => mainButton(p)],
    ["Save", { state: { state: "ready" } }, (p) => p.getByRole("dialog").getByRole("button", { name: en["settings.save"] }), true],
  ];
  for (const [name, scenario, target, settings] of cases) {
    test(`${name} shows a focus ring through its shape`, async () => {
      const { page, context } = await start(scenario, { context: { reducedMotion: "reduce" } });
      if (settings) {
        await settingsButton(page).click();
        await page.waitForFunction(() => document.querySelector("input.qv-input")?.value !== "");
      }
      const button = target(page);
      await button.evaluate((b) => b.blur());
      await page.waitForTimeout(300);
      const plain = await inside(page, button);
      await keyboardFocus(page, button);
      await page.waitForTimeout(300);
      assert.ok(await button.evaluate((b) => b.matches(":focus-visible")));
      assert.ok((await differing(page, await inside(page, button), plain)) > RING, "focused and unfocused look the same");
      await context.close();
    });
  }

  test("the main action has the focus once the main screen shows, with no ring until a key is pressed", async () => {
    const { page, context } = await start({ state: { state: "install" } }, { context: { reducedMotion: "reduce" } });
    const button = mainButton(page);
    await page.waitForFunction(() => document.activeElement?.matches("button.qv-main"));
    const quiet = await inside(page, button);
    await button.evaluate((b) => b.blur());
    await page.waitForTimeout(200);
    assert.ok((await differing(page, await inside(page, button), quiet)) < RING, "a ring is drawn before any key");
    await button.focus();
    await page.keyboard.press("Shift");
    await page.waitForTimeout(200);
    assert.ok((await differing(page, await inside(page, button), quiet)) > RING, "no ring after a key");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__qvCalls.some((c) => c.name === "Install"));
    await context.close();
  });

  test("a focus the player has already placed is left where it is", async () => {
    const { page, context } = await open(browser, srv.url, { status, delay: 300 });
    await page.locator("button.qv-lang").first().waitFor();
    await page.locator("button.qv-lang").first().focus();
    await settled(page);
    await page.waitForTimeout(300);
    assert.ok(await isFocused(page.locator("button.qv-lang").first()));
    await context.close();
  });

  // Each opener, how to open from it, and what closes the dialog.
  const openers = [
    ["the gear button", {}, (p) => settingsButton(p), "Enter"],
    ["the main button's choice", { state: { state: "install", canChoose: true, chosen: false, hasPatch: true } }, (p) => mainButton(p), "Enter"],
    ["a design's modal button", {
      info: { theme: { page: {
        frame: { id: "f", type: "box", children: [{ id: "outlet", type: "outlet" }, { id: "sb", type: "statusbar" }] },
        pages: [{ id: "home", root: { id: "r", type: "box", children: [
          { id: "open", type: "button", props: { label: "Rules", action: "modal", modal: "rules" } },
          { id: "rules", type: "modal", props: { title: "Rules" }, children: [{ id: "t", type: "text", props: { text: "Be kind" } }] },
        ] } }],
      } } },
    }, (p) => p.getByRole("button", { name: "Rules" }), "Enter"],
  ];
  for (const [name, scenario, opener, key] of openers) {
    for (const close of ["Escape", "close button"]) {
      test(`focus goes back to ${name} when its dialog closes (${close})`, async () => {
        const { page, context } = await start(scenario);
        const o = opener(page);
        await o.focus();
        await page.keyboard.press(key);
        const dialog = page.getByRole("dialog");
        await dialog.waitFor();
        await page.waitForTimeout(200);
        if (close === "Escape") await page.keyboard.press("Escape");
        else await dialog.getByRole("button", { name: en["win.close"], exact: true }).click();
        await dialog.waitFor({ state: "detached" });
        await page.waitForTimeout(100);
        assert.ok(await isFocused(o), `focus is on ${await focused(page)}`);
        await context.close();
      });
    }
  }

  test("the menu's Settings entry gives the focus back to the menu button", async () => {
    const { page, context } = await start();
    const menu = page.getByRole("button", { name: en["nav.menu"] });
    await menu.focus();
    await page.keyboard.press("Enter");
    await page.getByRole("menuitem", { name: en["settings.title"] }).click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.waitForTimeout(100);
    assert.ok(await isFocused(menu), `focus is on ${await focused(page)}`);
    await context.close();
  });
});

describe("settings by keyboard", () => {
  test("Enter in the language list picks the language and leaves the dialog open", async () => {
    const { page, context } = await start();
    await settingsButton(page).click();
    const dialog = page.getByRole("dialog");
    await page.waitForFunction(() => document.querySelector("input.qv-input")?.value !== "");
    const trigger = dialog.getByRole("combobox");
    await trigger.focus();
    await page.keyboard.press("Enter");
    await page.getByRole("listbox").waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "option");
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => document.activeElement?.textContent === "Русский");
    await page.keyboard.press("Enter");
    await page.getByRole("listbox").waitFor({ state: "detached" });
    await page.waitForTimeout(200);
    assert.equal(await dialog.count(), 1, "the dialog closed");
    assert.equal((await calls(page)).filter((c) => c.name === "SaveSettings").length, 0);
    assert.equal((await trigger.innerText()).trim(), "Русский");
    // Enter in the folder field still saves, with the language picked.
    await dialog.locator("input.qv-input").press("Enter");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual((await calls(page)).find((c) => c.name === "SaveSettings")?.args, ["/home/player/Games/Ardenfall", "ru"]);
    await context.close();
  });
});

describe("names for screen readers", () => {
  test("heading, landmark, progress bar, the reason of an error, the folder field and outward links", async () => {
    const { page, context } = await start({ state: { state: "error", message: "Disk is full" } });
    assert.equal(await page.getByRole("heading", { level: 1, name: "Ardenfall" }).count(), 1);
    assert.equal(await page.getByRole("main").count(), 1);
    assert.equal(await page.getByRole("progressbar", { name: en["state.error"] }).count(), 1);
    // The live line says what went wrong, not only that something did.
    assert.match(await page.locator("[role=status][aria-live]").first().textContent(), /Disk is full/);
    // Links that leave for the browser say so.
    const outward = new RegExp(en["link.browser"]);
    for (const name of ["Discord", "Telegram"]) {
      const links = page.getByRole("button", { name: new RegExp(`^${name}\\b`) });
      assert.ok((await links.count()) >= 2, name);
      for (const l of await links.all()) assert.match(await l.evaluate((e) => e.getAttribute("aria-label") ?? e.textContent), outward, name);
    }
    await settingsButton(page).click();
    await page.getByRole("dialog").getByRole("textbox").waitFor();
    const field = page.getByRole("dialog").getByRole("textbox", { name: en["settings.folder"], exact: true });
    assert.equal(await field.count(), 1);
    await context.close();
  });
});

describe("motion", () => {
  /** Animations still running that repeat or last longer than a short fade. */
  const moving = (page) =>
    page.evaluate(() =>
      document.getAnimations()
        .filter((a) => a.playState === "running")
        .map((a) => ({ name: a.animationName ?? a.transitionProperty, el: a.effect?.target?.className?.toString?.() ?? "", t: a.effect.getComputedTiming() }))
        .filter((a) => a.t.iterations === Infinity || a.t.duration > 200)
        .map((a) => `${a.name} on ${a.el}`),
    );
  // A design that asks for motion in every way it can.
  const theme = {
    background: { zoom: true },
    effects: { embers: true, emberCount: 30, grain: 10 },
    custom: { css: ".qv-ember, .qv-grain, .qv-dot-on { animation-play-state: running !important; animation-duration: 3s !important; }" },
  };

  test("with reduced motion nothing moves: splash, scene, dot, button and bar stand still", async () => {
    const { page, context } = await open(browser, srv.url, { status, info: { theme }, state: { state: "update" }, delay: 200 }, undefined, { reducedMotion: "reduce" });
    await page.locator(".qv-splash-rings").waitFor({ state: "attached" });
    await page.waitForTimeout(300);
    assert.deepEqual(await moving(page), [], "during the splash");
    await settled(page);
    await page.waitForTimeout(1000);
    assert.deepEqual(await moving(page), [], "update");
    await emit(page, "state", { seq: 90, state: "working" });
    await emit(page, "progress", download);
    await page.waitForTimeout(300);
    assert.deepEqual(await moving(page), [], "downloading");
    await emit(page, "state", { seq: 91, state: "working" });
    await page.waitForTimeout(300);
    assert.deepEqual(await moving(page), [], "checking (indeterminate bar)");
    await page.locator(".qv-bar-indeterminate .qv-bar-fill").waitFor();
    // Dialogs still come and go, as short fades.
    await settingsButton(page).click();
    await page.getByRole("dialog").waitFor();
    const fades = await page.evaluate(() =>
      document.getAnimations().map((a) => [a.animationName ?? `transition of ${a.transitionProperty}`, a.effect.getComputedTiming().duration]));
    assert.ok(fades.some(([n]) => n === "qv-fade-in"), JSON.stringify(fades));
    assert.ok(fades.every(([n, d]) => (n === "qv-fade-in" || n === "transition of opacity") && d <= 200), JSON.stringify(fades));
    await context.close();
  });

  test("without the preference the scene moves as before", async () => {
    const { page, context } = await start({ info: { theme }, state: { state: "working" } });
    await emit(page, "progress", download);
    await page.waitForTimeout(300);
    const names = await moving(page);
    for (const n of ["qv-ember", "qv-grain", "qv-shine", "qv-pulse", "qv-zoom"]) assert.ok(names.some((x) => x.startsWith(n)), n);
    await context.close();
  });
});

// The page's states, each with a progress event to send and whether the settings are opened.
const states = [
  ["install", { state: { state: "install" } }],
  ["update", { state: { state: "update", bytes: 5242880 } }],
  ["downloading", { state: { state: "working" } }, download],
  ["ready", { state: { state: "ready" } }],
  ["error", { state: { state: "error", message: "Disk is full" } }],
  ["settings", { state: { state: "ready" } }, null, true],
];

describe("contrast", () => {
  for (const size of [{ width: 960, height: 560 }, { width: 1280, height: 720 }]) {
    for (const [name, scenario, progress, settings] of states) {
      test(`every text meets 4.5:1 (3:1 large): ${name} at ${size.width}x${size.height}`, async () => {
        const { page, context } = await start(scenario, { viewport: size, context: { reducedMotion: "reduce" } });
        if (progress) await emit(page, "progress", progress);
        if (settings) {
          await settingsButton(page).click();
          await page.waitForFunction(() => document.querySelector("input.qv-input")?.value !== "");
        }
        await still(page);
        assert.deepEqual(await lowContrast(page), []);
        await context.close();
      });
    }
  }

  test("in forced colours the progress fill and the main button keep their shape", async () => {
    const { page, context } = await start({ state: { state: "working" } }, { context: { forcedColors: "active" } });
    await emit(page, "progress", { ...download, done: 805306368 });
    await page.waitForTimeout(400);
    const bar = await page.locator(".qv-statusbar .qv-bar").boundingBox();
    // Left half filled, right half empty: the two must differ.
    const px = await page.screenshot({ clip: { x: bar.x + 2, y: bar.y + bar.height / 2, width: bar.width - 4, height: 1 } });
    const fill = await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.width;
      c.height = 1;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, img.width, 1).data;
      const at = (x) => [d[x * 4], d[x * 4 + 1], d[x * 4 + 2]].join(",");
      return [at(Math.floor(img.width * 0.2)), at(Math.floor(img.width * 0.8))];
    }, px.toString("base64"));
    assert.notEqual(fill[0], fill[1], "the fill does not show");
    const colours = await page.evaluate(() => {
      const b = document.querySelector("button.qv-main");
      return [getComputedStyle(b).backgroundColor, getComputedStyle(b.closest(".qv-statusbar")).backgroundColor];
    });
    assert.notEqual(colours[0], colours[1], "the main button is not set off from its bar");
    await context.close();
  });
});

describe("axe-core", () => {
  for (const lang of ["en", "ru", "uk"]) {
    for (const [name, scenario, progress, settings] of states) {
      test(`no serious or critical violation: ${name}, ${lang}`, async () => {
        const { page, context } = await start({ lang, ...scenario });
        if (progress) await emit(page, "progress", progress);
        if (settings) {
          await page.getByRole("button", { name: { ...en, ...catalogues[lang] }["settings.title"] }).first().click();
          await page.getByRole("dialog").waitFor();
          await page.waitForTimeout(400);
        }
        await page.addScriptTag({ content: axeSource });
        const found = await page.evaluate(async () => {
          const r = await window.axe.run(document, { resultTypes: ["violations"] });
          return r.violations
            .filter((v) => v.impact === "serious" || v.impact === "critical")
            .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
        });
        assert.deepEqual(found, []);
        await context.close();
      });
    }
  }
});
