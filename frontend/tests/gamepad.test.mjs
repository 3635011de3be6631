// The page with a gamepad: a scripted standard-mapping pad (tests/pad.js) stands in for
// navigator.getGamepads, announced with "gamepadconnected".
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { calls, catalogues, launch, open, serve, settled } from "./harness.mjs";

const en = catalogues.en;
const padScript = readFileSync(fileURLToPath(new URL("pad.js", import.meta.url)), "utf8");
const B = { a: 0, b: 1, lb: 4, rb: 5, start: 9, up: 12, down: 13, left: 14, right: 15 };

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
  const o = await open(browser, srv.url, { status: { online: true, players: 1287 }, state: { state: "install" }, ...scenario }, undefined, { scripts: [padScript] });
  await settled(o.page);
  await o.page.waitForFunction(() => document.activeElement?.matches("button.qv-main"));
  await o.page.evaluate(() => window.__padConnect());
  return o;
}
const press = (page, button, axes = null) => page.evaluate(([b, a]) => window.__padPress(b, a), [button, axes]);
const focusName = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    return (e?.getAttribute("aria-label") || e?.innerText || "").replace(/\s+/g, " ").trim();
  });

describe("gamepad", () => {
  // From the main button of the default design: each input and where the focus lands.
  const moves = [
    ["D-pad left", B.left, null, new RegExp(`^${en["settings.title"]}$`)],
    ["D-pad up", B.up, null, /^Support /],
    ["stick up", -1, [0, -0.9, 0, 0], /^Forum /],
    ["stick inside its dead zone", -1, [0.3, 0.3, 0, 0], /^Forum /],
    ["D-pad down", B.down, null, /^Support /],
    ["stick down", -1, [0.1, 0.8, 0, 0], new RegExp(`^${en["btn.install"]}$`, "i")],
    ["D-pad right", B.right, null, /^Support /],
  ];
  test("directions move the focus to the nearest control that way", async () => {
    const { page, context } = await start();
    for (const [name, button, axes, want] of moves) {
      await press(page, button, axes);
      assert.match(await focusName(page), want, name);
      // The same ring as the keyboard's.
      assert.ok(await page.evaluate(() => document.activeElement.matches(":focus-visible")), name);
    }
    await context.close();
  });

  // What each button does on the install screen, and the calls or screen it leads to.
  const buttons = [
    ["A on Install installs", [B.a], async (page) => {
      await page.waitForFunction(() => window.__qvCalls.some((c) => c.name === "Install"));
    }],
    ["Start opens the settings and B closes them, focus back on Install", [B.start, B.b], async (page) => {
      await page.getByRole("dialog").waitFor({ state: "detached" });
      assert.match(await focusName(page), new RegExp(`^${en["btn.install"]}$`, "i"));
    }],
    ["in the settings the moves wrap and stay inside", [B.start, B.up, B.up, B.up, B.up, B.up], async (page) => {
      assert.ok(await page.getByRole("dialog").evaluate((d) => d.contains(document.activeElement)));
    }],
    ["in the language list the D-pad moves, A picks and B then closes the settings", [B.start, B.down, B.down, B.a, B.down, B.a], async (page) => {
      await page.getByRole("listbox").waitFor({ state: "detached" });
      assert.equal((await page.getByRole("dialog").getByRole("combobox").innerText()).trim(), "Русский");
      await press(page, B.b);
      await page.getByRole("dialog").waitFor({ state: "detached" });
      assert.ok(!(await calls(page)).some((c) => c.name === "SaveSettings"));
    }],
    ["A on the gear opens the settings", [B.left, B.a], async (page) => {
      await page.getByRole("dialog").waitFor();
    }],
  ];
  for (const [name, sequence, check] of buttons) {
    test(name, async () => {
      const { page, context } = await start();
      for (const b of sequence) {
        await press(page, b);
        if (b === B.start) await page.getByRole("dialog").waitFor();
        if (b === B.a && (await page.getByRole("combobox").count())) await page.waitForTimeout(200);
      }
      await check(page);
      await context.close();
    });
  }

  test("a held direction moves again after a delay, then repeatedly", async () => {
    const { page, context } = await start();
    await press(page, B.start);
    await page.getByRole("dialog").waitFor();
    await page.waitForTimeout(300);
    const moved = await page.evaluate(async () => {
      let n = 0;
      const count = () => n++;
      document.addEventListener("focusin", count);
      window.__pad.buttons[13] = true;
      const t0 = performance.now();
      const at = [];
      while (performance.now() - t0 < 1000) {
        const before = n;
        await new Promise((r) => requestAnimationFrame(r));
        if (n > before) at.push(Math.round(performance.now() - t0));
      }
      window.__pad.buttons[13] = false;
      document.removeEventListener("focusin", count);
      return at;
    });
    assert.ok(moved.length >= 3, JSON.stringify(moved));
    // Once at once, then a pause of the delay, then shorter steps.
    const first = moved[1] - moved[0];
    assert.ok(first >= 350, JSON.stringify(moved));
    assert.ok(moved.slice(2).every((t, i) => t - moved[i + 1] < first), JSON.stringify(moved));
    await context.close();
  });

  test("nothing happens while the window is not focused", async () => {
    const { page, context } = await start();
    await page.evaluate(() => (document.hasFocus = () => false));
    await press(page, B.a);
    await press(page, B.left);
    await page.waitForTimeout(200);
    assert.ok(!(await calls(page)).some((c) => c.name === "Install"));
    assert.match(await focusName(page), new RegExp(`^${en["btn.install"]}$`, "i"));
    await context.close();
  });

  test("the bottom bar shows the pad's buttons only while the pad was used last", async () => {
    const { page, context } = await start();
    const hint = page.locator(".qv-statusbar .qv-pad-hint");
    assert.equal(await hint.count(), 0);
    await press(page, B.left);
    await hint.waitFor();
    assert.match(await hint.innerText(), new RegExp(`A\\s*${en["settings.title"]}.*B\\s*${en["pad.back"]}`, "is"));
    await page.mouse.click(600, 300);
    await hint.waitFor({ state: "detached" });
    await context.close();
  });

  test("the shoulder buttons switch the design's tabs", async () => {
    const theme = {
      page: {
        frame: { id: "f", type: "box", children: [{ id: "nav", type: "navbar" }, { id: "outlet", type: "outlet" }, { id: "sb", type: "statusbar" }] },
        pages: [
          { id: "home", title: "Home", nav: true, root: { id: "h", type: "text", props: { text: "First page" } } },
          { id: "rules", title: "Rules", nav: true, root: { id: "r", type: "text", props: { text: "Second page" } } },
        ],
      },
    };
    const { page, context } = await start({ info: { theme } });
    await press(page, B.rb);
    await page.getByText("Second page").waitFor();
    await press(page, B.rb);
    await page.getByText("First page").waitFor();
    await press(page, B.lb);
    await page.getByText("Second page").waitFor();
    await context.close();
  });
});
