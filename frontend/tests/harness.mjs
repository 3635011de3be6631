// Serves the built page on loopback and opens it in Debian's Chromium with the window.qv double.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { readFileSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = fileURLToPath(new URL(".", import.meta.url));
export const dist = process.env.QV_PAGE_DIST || join(here, "..", "dist");
const locales = join(here, "..", "..", "core", "i18n", "locales");
export const catalogues = Object.fromEntries(
  ["en", "ru", "uk"].map((l) => [l, JSON.parse(readFileSync(join(locales, `${l}.json`), "utf8"))]),
);
const doubleScript = readFileSync(join(here, "double.js"), "utf8");

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".woff2": "font/woff2", ".png": "image/png", ".jpg": "image/jpeg", ".webp": "image/webp" };

/** A loopback server for the built page; extra maps a path to bytes (the design's assets). */
export async function serve(extra = {}) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (extra[path]) {
      res.writeHead(200, { "content-type": TYPES[extname(path)] || "application/octet-stream" });
      res.end(extra[path]);
      return;
    }
    const file = normalize(join(dist, path === "/" ? "index.html" : path));
    if (!file.startsWith(dist)) return res.writeHead(403).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[extname(file)] || "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

export async function launch() {
  // Playwright gives every launch a fresh profile folder of its own.
  return chromium.launch({
    executablePath: process.env.QV_CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
    headless: true,
  });
}

/** A page with the double installed; scenario as window.__qvScenario; options for the context
 * (reducedMotion, forcedColors) and `scripts` to run before the page's own. */
export async function open(browser, url, scenario = {}, viewport = { width: 1200, height: 700 }, { scripts = [], ...options } = {}) {
  const context = await browser.newContext({ viewport, ...options });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  // Every address the page asks for, and every document its window shows, from the first on.
  const requests = [];
  const documents = [];
  context.on("request", (r) => requests.push(r.url()));
  page.on("framenavigated", (f) => f === page.mainFrame() && documents.push(f.url()));
  await page.addInitScript(`window.__qvScenario = ${JSON.stringify({ catalogues, ...scenario })};`);
  await page.addInitScript(doubleScript);
  for (const s of scripts) await page.addInitScript(s);
  await page.goto(url);
  return { page, context, errors, requests, documents };
}

export const calls = (page) => page.evaluate(() => window.__qvCalls);
export const emit = (page, event, value) => page.evaluate(([e, v]) => window.__qvEmit(e, v), [event, value]);
/** Waits until the splash has left. */
export const settled = (page) => page.waitForFunction(() => document.documentElement.dataset.splash === "gone", null, { timeout: 15000 });
