// The launcher's page as built: what index.html can reach holds none of the designer's preview
// and editing code, and the code its first screen waits for stays within its budget.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { dist } from "./harness.mjs";

const read = (name) => readFileSync(join(dist, name), "utf8");

// The chunks a file imports: static imports, and dynamic ones when asked for.
function imports(name, dynamic) {
  const text = read(name);
  const dir = name.slice(0, name.lastIndexOf("/") + 1);
  const found = new Set();
  const patterns = [/\bimport\s*(?:[\w${},*\s]+from\s*)?["'](\.\.?\/[^"']+\.js)["']/g];
  // Vite names a dynamic import's chunk, and the chunks it needs, as plain strings.
  if (dynamic) patterns.push(/["'`](\.\/[\w.-]+\.js)["'`]/g);
  for (const re of patterns)
    for (const m of text.matchAll(re)) found.add(new URL(m[1], `file:///${dir}`).pathname.slice(1));
  return [...found];
}

function reach(starts, dynamic) {
  const seen = new Set();
  const todo = [...starts];
  while (todo.length) {
    const f = todo.pop();
    if (seen.has(f)) continue;
    seen.add(f);
    todo.push(...imports(f, dynamic));
  }
  return seen;
}

const html = read("index.html");
const entries = [...html.matchAll(/<(?:script[^>]*\bsrc|link[^>]*rel="modulepreload"[^>]*\bhref)="\.\/([^"]+\.js)"/g)].map((m) => m[1]);

test("the launcher's page reaches none of the preview's code", () => {
  assert.ok(entries.length, "index.html names its script");
  const all = reach(entries, true);
  for (const f of all) {
    assert.ok(!/(^|\/)preview-[^/]*\.js$/.test(f), `${f} is the preview's own chunk`);
    const text = read(f);
    // Messages only the designer's preview sends or answers.
    for (const marker of ["qv-preview-ready", "qv-alive"]) assert.ok(!text.includes(marker), `${f} holds "${marker}"`);
  }
});

test("the first screen's code: the entry and the main screen, without the dialogs and the kit of rarer blocks", () => {
  const first = reach(entries, false);
  // The main screen is fetched with the page and run after the splash; the rest only when drawn.
  const app = [...first].map(read).join("\n");
  const main = [...app.matchAll(/["'`](\.\/Main-[\w-]+\.js)["'`]/g)].map((m) => `assets/${m[1].slice(2)}`);
  assert.equal(main.length > 0, true, "the entry asks for the main screen");
  for (const f of reach(main, false)) first.add(f);
  for (const f of first) assert.ok(!/^assets\/(Dialogs|Modal|Tabs|Html)-/.test(f), `${f} is in the first screen's code`);
  const gz = [...first].reduce((n, f) => n + gzipSync(readFileSync(join(dist, f)), { level: 9 }).length, 0);
  console.log(`first screen's code: ${[...first].sort().join(", ")}: ${(gz / 1024).toFixed(1)} KiB gzip -9`);
  assert.ok(gz <= 150 * 1024, `${(gz / 1024).toFixed(1)} KiB gzip over the 150 KiB budget`);
});
