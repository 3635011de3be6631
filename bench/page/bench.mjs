// The page's weight and start-up in Chromium: compressed JS and CSS, fonts, and the time from
// navigation start to the first painted splash frame and to the answer of the page's Ready.
// node bench/page/bench.mjs [DIST] [RUNS]
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { gzipSync, brotliCompressSync } from "node:zlib";
// The harness serves QV_PAGE_DIST: the folder named here, when one is.
if (process.argv[2]) process.env.QV_PAGE_DIST = process.argv[2];
const { launch, serve, dist } = await import("../../frontend/tests/harness.mjs");
const runs = Number(process.argv[3] || 7);
const kib = (n) => (n / 1024).toFixed(1) + " KiB";

const sums = { js: [0, 0, 0], css: [0, 0, 0], font: [0, 0, 0], other: [0, 0, 0] };
for (const name of readdirSync(join(dist, "assets"))) {
  const bytes = readFileSync(join(dist, "assets", name));
  const kind = name.endsWith(".js") ? "js" : name.endsWith(".css") ? "css" : name.endsWith(".woff2") ? "font" : "other";
  sums[kind][0] += bytes.length;
  sums[kind][1] += gzipSync(bytes, { level: 9 }).length;
  sums[kind][2] += brotliCompressSync(bytes).length;
}
console.log("| files | raw | gzip -9 | brotli |\n| --- | --- | --- | --- |");
for (const [k, [raw, gz, br]] of Object.entries(sums)) console.log(`| ${k} | ${kib(raw)} | ${kib(gz)} | ${kib(br)} |`);
console.log(`index.html: ${statSync(join(dist, "index.html")).size} B`);

// Marks the first frame painted with the splash's name, and Ready's answer.
const probe = `
  window.__marks = {};
  new MutationObserver((_, obs) => {
    if (document.querySelector(".qv-splash-name")) {
      obs.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => (window.__marks.splash = performance.now())));
    }
  }).observe(document, { childList: true, subtree: true });
  const wait = setInterval(() => {
    if (!window.qv) return;
    clearInterval(wait);
    const call = window.qv.call;
    window.qv.call = (name, ...a) => {
      const p = call(name, ...a);
      // Ready's answer comes with Start's, or alone from a page that calls it.
      if ((name === "Ready" || name === "Start") && !window.__marks.ready)
        p.then(() => (window.__marks.ready ??= performance.now()));
      return p;
    };
  }, 0);`;
const srv = await serve();
const b = await launch();
const splash = [], ready = [];
for (let i = 0; i < runs; i++) {
  const context = await b.newContext({ viewport: { width: 1200, height: 700 } });
  const page = await context.newPage();
  const { readFileSync: rf } = await import("node:fs");
  await page.addInitScript(`window.__qvScenario = {};`);
  await page.addInitScript(rf(new URL("../../frontend/tests/double.js", import.meta.url), "utf8"));
  await page.addInitScript(probe);
  await page.goto(srv.url);
  await page.waitForFunction(() => window.__marks?.splash && window.__marks?.ready);
  const m = await page.evaluate(() => window.__marks);
  splash.push(m.splash);
  ready.push(m.ready);
  await context.close();
}
await b.close();
await srv.close();
const median = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)].toFixed(0);
console.log(`\nChromium, ${runs} loads from loopback: splash painted ${median(splash)} ms, Ready answered ${median(ready)} ms (medians; from navigation start)`);
