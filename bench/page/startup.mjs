// The launcher's start-up against the floor of its window engine, in one run, alternating:
// the floor (bench_floor: the launcher's own GTK/WebKitGTK window painting one line of text),
// then the launcher with the built page. Every time is milliseconds from the moment this script
// spawns the program (CLOCK_REALTIME). Run it inside a display (window.sh starts Xvfb).
// node bench/page/startup.mjs [BUILD] [RUNS]
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";

const top = resolve(new URL("../..", import.meta.url).pathname);
const build = resolve(process.argv[2] || join(top, "build/bench"));
const runs = Number(process.argv[3] || 5);
const launcher = join(build, "launcher/qvlauncher");
const floor = join(build, "bench/page/bench_floor");
const qvpublish = join(build, "tools/qvpublish/qvpublish");
const dist = process.env.QV_PAGE_DIST || join(build, "frontend/dist");
const work = mkdtempSync(join(tmpdir(), "qv-startup-bench."));
const keep = !!process.env.KEEP;

// The listener: each beacon is /NAME?t=EPOCH_MS[&d=DETAIL]; a POST carries the page's
// performance entries as JSON.
const got = [];
const waiters = [];
const listener = createServer((req, res) => {
  const u = new URL(req.url, "http://x");
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    got.push({ name: u.pathname.slice(1), t: Number(u.searchParams.get("t")), d: u.searchParams.get("d"), body });
    for (const w of waiters.splice(0)) w();
    res.writeHead(204, { "access-control-allow-origin": "*" }).end();
  });
});
await new Promise((r) => listener.listen(0, "127.0.0.1", r));
const port = listener.address().port;

function waitFor(pred, ms) {
  return new Promise((resolveWait) => {
    const until = Date.now() + ms;
    const check = () => {
      const hit = got.find(pred);
      if (hit || Date.now() > until) return resolveWait(hit);
      waiters.push(check);
      setTimeout(check, 100);
    };
    check();
  });
}

// ---- the payload: a signed release on a loopback mirror, the page with the probe ----
mkdirSync(join(work, "game/system"), { recursive: true });
writeFileSync(join(work, "game/system/qv.exe"), "#!/bin/sh\n");
const keyOut = execFileSync(qvpublish, ["keygen", "--out", join(work, "k.key")], { encoding: "utf8" });
const pub = /^public key: (.*)$/m.exec(keyOut)[1];
execFileSync(qvpublish, ["release", "--key", join(work, "k.key"), "--id", "bench", "--seq", "1", "--version", "1",
  "--in", join(work, "game"), "--out", join(work, "mirror")], { stdio: "ignore" });
const mirror = spawn(qvpublish, ["serve", join(work, "mirror"), "--port", "0"], { stdio: ["ignore", "pipe", "pipe"] });
const mirrorURL = await new Promise((r) => {
  let out = "";
  const on = (c) => {
    out += c;
    const m = /http:\/\/[0-9.:]+/.exec(out);
    if (m) r(m[0]);
  };
  mirror.stdout.on("data", on);
  mirror.stderr.on("data", on);
});
// The game is not installed: the page settles in "install" as soon as the first check ends.
writeFileSync(join(work, "config.json"), JSON.stringify({
  qvlauncher: 3, id: "bench", build: 1, keys: [pub], serverName: "Ardenfall", mirrors: [mirrorURL + "/"], selfUpdate: false,
}));
cpSync(dist, join(work, "public"), { recursive: true });
// The probe is a file of the page (the window runs no inline script it was not told of), loaded
// before the page's own module: the first frame with the splash's name, the first settled state of
// the main button (the start-up answer handled), and at the end the page's performance entries.
writeFileSync(join(work, "public/probe.js"), `(function(){
var base='http://127.0.0.1:${port}/';
function mark(n,d){new Image().src=base+n+'?t='+Date.now()+(d?'&d='+encodeURIComponent(d):'')}
mark('probe');
new PerformanceObserver(function(l){l.getEntries().forEach(function(e){if(e.name==='first-contentful-paint')
new Image().src=base+'first?t='+Math.round(performance.timeOrigin+e.startTime)})}).observe({type:'paint',buffered:true});
new MutationObserver(function(_,o){if(document.querySelector('.qv-splash-name')){o.disconnect();mark('dom');
requestAnimationFrame(function(){requestAnimationFrame(function(){mark('frames')})})}}).observe(document,{childList:true,subtree:true});

new MutationObserver(function(_,o){var b=document.querySelector('button.qv-main');if(b&&b.dataset.state!=='working'){o.disconnect();
mark('settled');setTimeout(function(){
var e=performance.getEntries().map(function(x){return {n:x.name,t:x.entryType,s:Math.round(x.startTime),d:Math.round(x.duration),
z:x.transferSize||x.encodedBodySize||0,re:x.responseEnd?Math.round(x.responseEnd):undefined}});
var n=performance.getEntriesByType('navigation')[0]||{};
['responseEnd','domInteractive','domContentLoadedEventStart','domContentLoadedEventEnd','loadEventEnd'].forEach(function(k){if(n[k])e.push({n:k,t:'navigation-timing',s:Math.round(n[k]),d:0})});
document.fonts.forEach(function(f){if(f.status!=='unloaded')e.push({n:f.family+' '+f.weight+' '+f.status,t:'font',s:0,d:0})});
fetch(base+'entries?t='+Date.now(),{method:'POST',mode:'no-cors',body:JSON.stringify({origin:performance.timeOrigin,entries:e})});
},300)}}).observe(document,{childList:true,subtree:true,attributes:true});
})();`);
const indexFile = join(work, "public/index.html");
writeFileSync(indexFile, readFileSync(indexFile, "utf8").replace('<div id="root"></div>', (m) => m + '<script src="probe.js"></script>'));
mkdirSync(join(work, "bin"));
execFileSync(qvpublish, ["attach", "--exe", launcher, "--config", join(work, "config.json"), "--public", join(work, "public"),
  "--out", join(work, "bin/launcher")], { stdio: "ignore" });

const env = { ...process.env, NO_AT_BRIDGE: "1", GDK_BACKEND: "x11", WEBKIT_DISABLE_DMABUF_RENDERER: "1" };

async function runFloor() {
  const start = Date.now();
  const child = spawn(floor, [], { env, stdio: ["ignore", "pipe", "ignore"] });
  let out = "";
  child.stdout.on("data", (c) => (out += c));
  const code = await new Promise((r) => child.on("exit", r));
  const m = /floor-painted (\d+)/.exec(out);
  if (!m) throw new Error(`bench_floor ended (${code}) without painting`);
  const nav = /floor-navigation (\d+)/.exec(out);
  floorNav.push(nav ? Number(nav[1]) - start : NaN);
  return Number(m[1]) - start;
}

async function runLauncher(i) {
  const appdata = join(work, "appdata");
  rmSync(appdata, { recursive: true, force: true });
  const marksFile = join(work, `marks-${i}.txt`);
  got.length = 0;
  const start = Date.now();
  const child = spawn(join(work, "bin/launcher"), [], {
    env: { ...env, APPDATA: appdata, QV_STARTUP_MARKS: marksFile },
    stdio: "ignore",
  });
  const settled = await waitFor((g) => g.name === "settled", 30000);
  const entries = await waitFor((g) => g.name === "entries", 3000);
  const first = got.find((g) => g.name === "first");
  child.kill("SIGTERM");
  await new Promise((r) => child.on("exit", r));
  if (!settled || !first) throw new Error("the launcher's page did not report its first frame and its settled state");
  const native = {};
  if (existsSync(marksFile))
    for (const line of readFileSync(marksFile, "utf8").split("\n")) {
      const [k, v] = line.trim().split(/\s+/);
      if (k && v && !(k in native)) native[k] = Number(v) - start;
    }
  let page = null;
  // Ready handled: the page's own mark where it sets one, else the main button's settled state
  // (a page that draws its main screen with the splash settles it with Ready's answer).
  let ready = settled.t - start;
  if (entries) {
    const { origin, entries: list } = JSON.parse(entries.body);
    page = { navStart: origin - start, list };
    const mark = list.find((e) => e.t === "mark" && e.n === "qv-ready");
    if (mark) ready = origin + mark.s - start;
  }
  const at = (name) => got.find((g) => g.name === name)?.t - start;
  return {
    splash: native["native-splash"], shown: native["page-shown"],
    first: first.t - start, ready, settled: settled.t - start, probe: at("probe"), dom: at("dom"),
    frames: at("frames"), page,
  };
}

const floorTimes = [];
const floorNav = [];
const results = [];
for (let i = 0; i < runs; i++) {
  floorTimes.push(await runFloor());
  results.push(await runLauncher(i));
  const r = results.at(-1);
  process.stderr.write(`run ${i + 1}: floor ${floorTimes.at(-1)} ms (navigation ${floorNav.at(-1)}); launcher navigation ` +
    `${Math.round(r.page?.navStart)}, splash in the document ${r.dom}, first frame ${r.first}, two frames later ${r.frames}, ` +
    `Ready handled ${Math.round(r.ready)}, settled ${r.settled} ms\n`);
}
mirror.kill();
listener.close();

const median = (a) => {
  const v = a.filter((x) => typeof x === "number" && Number.isFinite(x)).sort((x, y) => x - y);
  if (v.length < a.length || !v.length) return null;
  const h = Math.floor(v.length / 2);
  return v.length % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
};
const floorMs = median(floorTimes);
// Beside the ratio of the medians, the median of each run's ratio to the floor run just before
// it, which a machine whose load drifts during the run disturbs less.
const row = (what, values) => {
  const m = median(values);
  if (m === null) return `| ${what} | n/a | n/a | n/a |`;
  const paired = median(values.map((v, i) => v / floorTimes[i]));
  return `| ${what} | ${Math.round(m)} ms | ${(m / floorMs).toFixed(2)}x | ${paired.toFixed(2)}x |`;
};
console.log(`\nStart-up, ${runs} runs each, alternating; medians from process start (load average ${loadavg().map((x) => x.toFixed(2)).join(" ")})\n`);
console.log("| moment | median | against the floor | per run |\n| --- | --- | --- | --- |");
console.log(row("floor: one line of text painted", floorTimes));
console.log(row("native splash shown", results.map((r) => r.splash)));
console.log(row("page shown (native mark)", results.map((r) => r.shown)));
console.log(row("page's first frame (first contentful paint)", results.map((r) => r.first)));
console.log(row("Ready handled", results.map((r) => r.ready)));
console.log(row("main screen drawn, state settled", results.map((r) => r.settled)));

// Where the page's time went (medians over the runs that reported their entries): navigation
// start, the page's own files, its marks and its paints, from process start.
const pages = results.map((r) => r.page).filter(Boolean);
if (pages.length) {
  const byName = new Map();
  for (const p of pages)
    for (const e of p.list) {
      if (!["navigation", "navigation-timing", "resource", "mark", "paint", "font"].includes(e.t)) continue;
      if (e.n.startsWith("http://127.0.0.1:")) continue;  // the probe's own beacons
      const key = `${e.t} ${e.t === "resource" || e.t === "navigation" ? e.n.replace(/^.*\/\/app\//, "") : e.n}`;
      if (!byName.has(key)) byName.set(key, { s: [], end: [], z: e.z });
      byName.get(key).s.push(p.navStart + e.s);
      byName.get(key).end.push(p.navStart + e.s + e.d);
    }
  console.log(`\nThe page's own timeline (medians of ${pages.length} runs; ms from process start)\n`);
  console.log(`the floor's navigation start: ${Math.round(median(floorNav))} ms; the launcher's navigation start: ${Math.round(median(pages.map((p) => p.navStart)))} ms; ` +
    `the probe ran (HTML parsed to the body) at ${Math.round(median(results.map((r) => r.probe)))} ms; ` +
    `the splash's name was in the document at ${Math.round(median(results.map((r) => r.dom)))} ms\n`);
  console.log("| entry | start | end | bytes |\n| --- | --- | --- | --- |");
  const rows = [...byName].map(([k, v]) => [k, median(v.s), median(v.end), v.z]).sort((a, b) => a[1] - b[1]);
  for (const [k, s, e, z] of rows)
    console.log(k.startsWith("font ") ? `| ${k} | | | |` : `| ${k} | ${Math.round(s)} | ${Math.round(e)} | ${z || ""} |`);
}
if (!keep) rmSync(work, { recursive: true, force: true });
else console.log(`\nkept: ${work}`);
process.exit(0);
