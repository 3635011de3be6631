// The design blocks, data sources, custom code and preview mode in Debian's Chromium, against
// the built page served on loopback. Run: node --test tests/design.test.mjs
// QV_PAGE_DIST names the built page (default dist/); QVPUBLISH the qvpublish binary for the
// preview command's test, which is skipped without it; QV_SCREENS where its screenshot goes.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFile, mkdtemp, mkdir, writeFile, rm } from "node:fs/promises";
import { spawn } from "node:child_process";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = process.env.QV_PAGE_DIST ?? path.join(here, "..", "dist");
// Where the preview command's screenshot goes: QV_SCREENS (docs/screens to refresh the README's),
// else a scratch folder, so that a test run leaves the work tree as it was.
const screens = process.env.QV_SCREENS ?? path.join(tmpdir(), "qv-screens");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".json": "application/json",
};

// The designer's side: the page in a frame, every message it sends kept in order.
const HOST = `<!doctype html><html><body style="margin:0;background:#111">
<iframe id="page" src="/preview.html?preview=1" style="border:0;width:1000px;height:620px"></iframe>
<script>
window.msgs = [];
window.addEventListener("message", (e) => {
  if (e.source === document.getElementById("page").contentWindow) window.msgs.push(e.data);
});
window.send = (m) => document.getElementById("page").contentWindow.postMessage(m, "*");
</script></body></html>`;

let server;
let base;
let browser;

before(async () => {
  server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname === "/host.html") {
      res.writeHead(200, { "content-type": TYPES[".html"] });
      return res.end(HOST);
    }
    if (url.pathname === "/frame.html") {
      res.writeHead(200, { "content-type": TYPES[".html"] });
      return res.end("<!doctype html><p id=inside>framed page</p>");
    }
    const file = path.join(dist, path.normalize(url.pathname === "/" ? "/index.html" : url.pathname));
    if (!file.startsWith(dist)) return res.writeHead(404).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function openPage() {
  const page = await browser.newPage({ viewport: { width: 1000, height: 620 } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error" && !/Failed to load resource|net::ERR/.test(m.text())) errors.push(m.text());
  });
  return { page, errors };
}

async function waitMsg(page, type, from = 0, timeout = 45000) {
  const h = await page.waitForFunction(
    ([t, n]) => window.msgs.slice(n).find((m) => m && m.type === t),
    [type, from],
    { timeout },
  );
  return h.jsonValue();
}

// The designer's page, up and answering.
async function designer(design, extra = {}) {
  const { page, errors } = await openPage();
  await page.goto(`${base}/host.html`);
  await waitMsg(page, "qv-preview-ready");
  const n = await page.evaluate(() => window.msgs.length);
  await page.evaluate(
    (m) => window.send(m),
    { type: "qv-preview", info: { serverName: "Ardenfall", build: 7, theme: design }, locale: { lang: "en", strings: {} }, ...extra },
  );
  await waitMsg(page, "qv-alive", n);
  const frame = page.frames().find((f) => f.url().includes("preview"));
  return { page, frame, errors };
}

const block = (id, type, props = {}, extra = {}) => ({ id, type, props, ...extra });
// The splash is off so that the tests meet the page at once.
const onePage = (...children) => ({
  effects: { preloader: "off" },
  page: {
    frame: block("outlet", "outlet"),
    pages: [{ id: "home", title: "Home", nav: true, root: block("root", "box", { gap: 8 }, { children }) }],
  },
});

test("every block type draws", async () => {
  const types = [
    ["heading", {}], ["markdown", {}], ["badge", {}], ["list", {}], ["marquee", {}], ["stat", {}],
    ["clock", {}], ["icon", { name: "NoSuchIcon" }], ["emblem", {}], ["image", { src: "/nothing.png" }],
    ["video", { src: "/nothing.webm" }], ["html", { html: "<b>{{launcher.serverName}}</b>" }],
    ["gallery", { items: [{ src: "/a.png", caption: "A" }, { src: "/b.png" }] }],
    ["webview", { url: `${base}/frame.html` }], ["youtube", { video: "https://youtu.be/dQw4w9WgXcQ" }],
    ["meter", { value: "1 234,5", max: "2469" }],
    ["datalist", { source: "api.news" }], ["datatable", { source: "api.top" }],
  ];
  const children = types.map(([t, p], i) => block(`b${i}`, t, p));
  children.push(block("rep", "repeat", { source: "api.top", direction: "row" }, {
    children: [block("repText", "heading", { text: "{{index|plus:1}}. {{name}}", level: "h4", decor: "none" })],
  }));
  const { page, frame, errors } = await designer(onePage(...children));
  await page.evaluate(() =>
    window.send({
      type: "qv-data",
      sources: {
        top: { ok: true, data: { players: [{ name: "Ann", points: 1200.5 }, { name: "Bo", points: 900 }] } },
        news: [{ title: "Siege", text: "Saturday", url: "https://example.com/a" }],
      },
    }),
  );
  for (let i = 0; i < types.length; i++) {
    await frame.waitForSelector(`[data-qv-id="b${i}"]`, { state: "attached", timeout: 30000 });
  }
  assert.match(await frame.textContent('[data-qv-id="b11"]'), /Ardenfall/);
  assert.equal(await frame.locator('[data-qv-id="b11"] b').count(), 1);
  assert.match(await frame.textContent('[data-qv-id="b15"]'), /50\s?%/);
  assert.equal(await frame.locator('[data-qv-id="b17"] tbody tr').count(), 2);
  assert.match(await frame.textContent('[data-qv-id="b17"]'), /1,200\.5/);
  assert.deepEqual(await frame.locator('[data-qv-id="repText"]').allTextContents(), ["1. Ann", "2. Bo"]);
  assert.equal(
    await frame.getAttribute('[data-qv-id="b14"] iframe', "src"),
    "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?rel=0&modestbranding=1&mute=1",
  );
  const webview = frame.locator('[data-qv-id="b13"] iframe');
  assert.equal(await webview.getAttribute("referrerpolicy"), "no-referrer");
  assert.equal(await webview.getAttribute("sandbox"), "allow-scripts allow-same-origin allow-forms allow-popups");
  const youtube = (await frame.getAttribute('[data-qv-id="b14"] iframe', "sandbox")) ?? "";
  assert.deepEqual(youtube.split(/\s+/).sort(), ["allow-popups", "allow-presentation", "allow-same-origin", "allow-scripts"]);
  // No frame the page draws may move the launcher's window.
  const sandboxes = await frame.$$eval("iframe", (els) => els.map((e) => e.getAttribute("sandbox")));
  assert.equal(sandboxes.length, 2);
  for (const s of sandboxes) assert.ok(s !== null && !/top-navigation/.test(s), `sandbox ${s}`);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a data source that fails after a good answer keeps its data", async () => {
  const { page, errors } = await openPage();
  const theme = onePage(block("t", "datatable", { source: "{{api.top}}" }), block("e", "heading", { text: "{{api.top.error}}" }));
  await page.addInitScript((theme) => {
    const handlers = {};
    let calls = 0;
    const answers = {
      GetLocale: { lang: "en", strings: {} },
      GetInfo: { serverName: "A", tagline: "", description: "", links: [], installDir: "/g", build: 1, keys: [], accent: "", theme, hasNews: false, hasStatus: false, apis: [{ id: "top", every: 1 }] },
      Ready: { seq: 1, state: "ready" },
      GetSettings: { installDir: "/g", language: "en", languages: [{ code: "en", name: "English" }], mode: "full", canChoose: false },
    };
    window.fetchCalls = () => calls;
    window.qv = {
      call: async (name) => {
        if (name !== "FetchAPI") return answers[name];
        calls++;
        if (calls === 1) return { ok: true, status: 200, data: { rows: [{ name: "Ann", points: 5 }] } };
        if (calls === 2) throw new Error("the call failed");
        return { ok: false, status: 500, text: "<html>oops</html>", error: "HTTP 500" };
      },
      on: (ev, fn) => ((handlers[ev] ??= []).push(fn), () => {}),
      window: { minimise() {}, close() {}, drag() {} },
    };
  }, theme);
  await page.goto(`${base}/index.html`);
  await page.waitForSelector('[data-qv-id="t"] tbody tr');
  await page.waitForFunction(() => window.fetchCalls() >= 3, null, { timeout: 30000 });
  await page.waitForTimeout(200);
  assert.match(await page.textContent('[data-qv-id="t"]'), /Ann/);
  assert.equal(await page.locator('[data-qv-id="t"] tbody tr').count(), 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test("custom.js is undone completely before it runs again, and its errors reach the designer", async () => {
  const first = `
    window.log = window.log || [];
    window.firstStart = window.firstStart || performance.now();
    api.on("button#knock", "click", (e, el) => window.log.push("first-click:" + el.id));
    api.interval(() => (window.firstTicks = (window.firstTicks || 0) + 1), 20);
    api.timeout(() => window.log.push("first-timeout"), 2500);
    api.cleanup(() => window.log.push("cleanup-a"));
    api.cleanup(() => window.log.push("cleanup-b"));
    return () => window.log.push("returned");`;
  const design = { ...onePage(block("h", "heading", { text: "x" })), custom: { html: '<button id="knock">knock</button>', js: first } };
  const { page, frame, errors } = await designer(design);
  await frame.waitForFunction(() => window.firstTicks > 2);
  await frame.click("#knock");
  assert.ok((await frame.evaluate(() => window.log)).includes("first-click:knock"));

  const second = `api.on("button#knock", "click", () => window.log.push("second-click"));`;
  // The designer sends the whole theme again with the new script.
  await page.evaluate(([d, js]) => window.send({ type: "qv-preview", info: { serverName: "Ardenfall", theme: { ...d, custom: { ...d.custom, js } } } }), [design, second]);
  await frame.waitForFunction(() => window.log.includes("returned"));
  const ticks = await frame.evaluate(() => window.firstTicks);
  // Past the first script's time-out: had it not been cleared, it would fire now.
  await frame.waitForFunction(() => performance.now() > window.firstStart + 2800, null, { timeout: 30000 });
  assert.equal(await frame.evaluate(() => window.firstTicks), ticks, "the interval stopped");
  await frame.click("#knock");
  const log = await frame.evaluate(() => window.log);
  const fired = log.indexOf("first-timeout");
  assert.ok(fired < log.indexOf("returned"), "the time-out never fires after the undo");
  assert.deepEqual(log.filter((l) => l !== "first-timeout"), ["first-click:knock", "returned", "cleanup-b", "cleanup-a", "second-click"]);

  const n = await page.evaluate(() => window.msgs.length);
  const broken = "const a = 1;\nconst b = 2;\nnull.boom();";
  await page.evaluate(([d, js]) => window.send({ type: "qv-preview", info: { theme: { ...d, custom: { ...d.custom, js } } } }), [design, broken]);
  const err = await waitMsg(page, "qv-code-error", n);
  assert.equal(err.where, "custom.js");
  assert.match(err.message, /^line 3: TypeError/);
  const n2 = await page.evaluate(() => window.msgs.length);
  await page.evaluate(([d, js]) => window.send({ type: "qv-preview", info: { theme: { ...d, custom: { ...d.custom, js } } } }), [design, "let x = ;\n"]);
  const syntax = await waitMsg(page, "qv-code-error", n2);
  assert.match(syntax.message, /^line 1: /);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the preview protocol end to end: pick, drag, resize, outline", async () => {
  const design = onePage(
    block("hero", "box", { gap: 0 }, { style: { height: 400 }, children: [block("title", "heading", { text: "Drag me" }, { style: { width: 200 } })] }),
  );
  const { page, frame, errors } = await designer(design);
  const iframe = await page.$("#page");
  const off = await iframe.boundingBox();
  let n = await page.evaluate(() => window.msgs.length);
  await page.evaluate(() => window.send({ type: "qv-edit", edit: true, selected: "title", names: { title: "Title" }, zoom: 1 }));
  await frame.waitForSelector(".qv-editlayer-selected");
  const box = await frame.locator('[data-qv-id="title"]').boundingBox();
  const x = off.x + box.x + 20;
  const y = off.y + box.y + 10;
  await page.mouse.move(x, y);
  assert.equal((await waitMsg(page, "qv-hover", n)).id, "title");
  await page.mouse.down();
  assert.equal((await waitMsg(page, "qv-pick", n)).id, "title");
  // Under the threshold for a block in the flow: nothing changes.
  await page.mouse.move(x + 4, y + 2);
  await page.mouse.up();
  await page.waitForTimeout(150);
  assert.equal(await page.evaluate((k) => window.msgs.slice(k).some((m) => m.type === "qv-change"), n), false);

  n = await page.evaluate(() => window.msgs.length);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 40, y + 30, { steps: 5 });
  await page.mouse.up();
  const change = await waitMsg(page, "qv-change", n);
  assert.equal(change.id, "title");
  assert.equal(change.style.position, "absolute");
  assert.equal(change.style.left, Math.round(box.x - (await frame.locator('[data-qv-id="hero"]').boundingBox()).x + 40));
  assert.equal(change.style.width, 200);
  assert.deepEqual(change.unset, ["right", "bottom", "center"]);

  // Resizing a block in the flow: right, bottom and their corner only.
  assert.equal(await frame.locator(".qv-editlayer-handle").count(), 3);
  n = await page.evaluate(() => window.msgs.length);
  const h = await frame.locator(".qv-handle-se").boundingBox();
  await page.mouse.move(off.x + h.x + 4, off.y + h.y + 4);
  await page.mouse.down();
  await page.mouse.move(off.x + h.x + 54, off.y + h.y + 4, { steps: 4 });
  await page.mouse.up();
  const resized = await waitMsg(page, "qv-change", n);
  assert.deepEqual(Object.keys(resized.style).sort(), ["height", "width"]);
  assert.equal(resized.style.width, 250);

  n = await page.evaluate(() => window.msgs.length);
  await page.evaluate(() => window.send({ type: "qv-dom", id: 42 }));
  const dom = await waitMsg(page, "qv-dom-result", n);
  assert.equal(dom.id, 42);
  assert.match(dom.html, /data-qv-id="title"/);
  assert.doesNotMatch(dom.html, /<script/);

  // A key for the designer, told by its physical key on any layout.
  n = await page.evaluate(() => window.msgs.length);
  await frame.evaluate(() => window.focus());
  await page.keyboard.press("Control+KeyZ");
  assert.equal((await waitMsg(page, "qv-key", n)).key, "z");
  assert.deepEqual(errors, []);
  await page.close();
});

test("messages from anyone but the framing window are ignored", async () => {
  const { page, frame } = await designer(onePage(block("h", "heading", { text: "x" })));
  const n = await page.evaluate(() => window.msgs.length);
  await frame.evaluate(() => window.postMessage({ type: "qv-dom", id: 1 }, "*"));
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate((k) => window.msgs.slice(k).some((m) => m.type === "qv-dom-result"), n), false);
  await page.close();
});

test("qvpublish preview serves a design folder and the page shows its theme", { skip: !process.env.QVPUBLISH }, async () => {
  const dir = await mkdtemp(path.join(tmpdir(), "qv-preview-"));
  try {
    await mkdir(path.join(dir, "public", "media"), { recursive: true });
    await writeFile(path.join(dir, "public", "media", "sky.svg"), await readFile(path.join(here, "fixtures", "sky.svg")));
    await writeFile(path.join(dir, "config.json"), await readFile(path.join(here, "fixtures", "preview-config.json")));
    const child = spawn(process.env.QVPUBLISH, ["preview", dir, "--port", "0", "--state", "install"], { stdio: ["ignore", "pipe", "inherit"] });
    try {
      const url = await new Promise((resolve, reject) => {
        let out = "";
        child.stdout.on("data", (d) => {
          out += d;
          if (out.includes("\n")) resolve(out.split("\n")[0]);
        });
        child.on("exit", (c) => reject(new Error(`exited with ${c}`)));
      });
      assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/__qv\/$/);
      const page = await browser.newPage({ viewport: { width: 1100, height: 640 } });
      await page.goto(url);
      // Generous waits: the machine may be busy with other tests.
      await page.waitForFunction(() => document.body.dataset.alive, null, { timeout: 90000 });
      const frame = page.frames().find((f) => f.url().includes("preview"));
      await frame.waitForSelector('[data-qv-id="welcome"]', { timeout: 60000 });
      const accent = await frame.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--qv-accent").trim().toLowerCase());
      assert.equal(accent, "#e0a33f");
      assert.match(await frame.textContent('[data-qv-id="welcome"]'), /Welcome to Emberfall/);
      await page.waitForTimeout(1800); // the start-up splash leaves
      await mkdir(screens, { recursive: true });
      await page.screenshot({ path: path.join(screens, "preview-install.png") });

      // A changed file reloads the page with the new design.
      const cfg = JSON.parse(await readFile(path.join(dir, "config.json"), "utf8"));
      cfg.theme.colors.accent = "#4FA3E0";
      await writeFile(path.join(dir, "config.json"), JSON.stringify(cfg));
      await page.waitForFunction(() => {
        const f = document.getElementById("page").contentDocument;
        return f && f.documentElement && getComputedStyle(f.documentElement).getPropertyValue("--qv-accent").trim().toLowerCase() === "#4fa3e0";
      }, null, { timeout: 60000 });
      await page.close();
    } finally {
      child.kill("SIGINT");
    }
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});
