// Screenshots of the page with a scenario: node tests/shot.mjs OUT.png '{"state":{...}}'
import { launch, open, serve, settled, emit } from "./harness.mjs";
const [out, json = "{}", progress] = process.argv.slice(2);
const srv = await serve();
const b = await launch();
const { page, errors } = await open(b, srv.url, JSON.parse(json));
await settled(page);
if (progress) await emit(page, "progress", JSON.parse(progress));
await page.waitForTimeout(1200);
await page.screenshot({ path: out });
if (errors.length) console.error(errors.join("\n"));
await b.close();
await srv.close();
