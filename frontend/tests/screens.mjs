// Screenshots of the default design for docs/screens: node tests/screens.mjs OUTDIR
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { emit, launch, open, serve, settled } from "./harness.mjs";

const out = process.argv[2] || "../docs/screens";
mkdirSync(out, { recursive: true });
const status = { online: true, players: 1287, rate: "x50" };
const shots = [
  ["ornate-install.png", { status, state: { state: "install", bytes: 1610612736, diskBytes: 2147483648, free: 53687091200 } }],
  ["ornate-working.png", { status, state: { state: "working" } },
    { stage: "download", done: 734003200, total: 1610612736, files: 412, filesTotal: 1288, speed: 8912896, current: "system/textures/world_02.utx" }],
  ["ornate-ready.png", { status, state: { state: "ready", message: "" } }],
  ["plain-ready.png", { status, state: { state: "ready", message: "" }, info: { theme: { shapes: { ornaments: false, radius: 10 }, fonts: { ui: "Golos Text", body: "Golos Text", title: "Philosopher" }, colors: { accent: "#6FA8DC", accent2: "#5FD6C4" } } } }],
  ["ornate-choice.png", { status, state: { state: "install", canChoose: true, chosen: false, hasPatch: true, bytes: 1610612736, diskBytes: 2147483648, patchSize: 73400320, patchDisk: 104857600 } }, null, "choice"],
  ["ornate-settings.png", { status, state: { state: "ready" } }, null, "settings"],
];
// The default design while downloading, in each built-in language at the small, middle and usual sizes.
const LINKS = {
  ru: ["Регистрация", "Форум", "Донат", "Discord", "Telegram"],
  uk: ["Реєстрація", "Форум", "Донат", "Discord", "Telegram"],
  en: ["Registration", "Forum", "Donate", "Discord", "Telegram"],
};
const TAGLINES = { ru: "Хроники Арденфолла x50", uk: "Хроніки Арденфолу x50", en: "Chronicles of Ardenfall x50" };
const download = { stage: "download", done: 734003200, total: 1610612736, files: 412, filesTotal: 1288, speed: 8912896, current: "system/textures/world_02.utx" };
for (const lang of ["ru", "uk", "en"]) {
  const links = LINKS[lang].map((title, i) => ({ title, url: `https://ardenfall.example/${["register", "forum", "shop", "discord", "telegram"][i]}` }));
  for (const [w, h] of [[640, 400], [960, 560], [1200, 700]]) {
    shots.push([`ornate-${lang}-${w}x${h}.png`, { lang, status, state: { state: "working" }, info: { links, tagline: TAGLINES[lang] } }, download, null, { width: w, height: h }]);
  }
}
const srv = await serve();
const b = await launch();
for (const [name, scenario, progress, action, viewport] of shots) {
  const { page, context } = await open(b, srv.url, scenario, viewport);
  await settled(page);
  if (progress) await emit(page, "progress", progress);
  if (action === "choice") await page.locator("button.qv-main").click();
  if (action === "settings") await page.getByRole("button", { name: "Settings" }).first().click();
  await page.waitForTimeout(1500);
  await page.screenshot({ path: join(out, name) });
  await context.close();
}
await b.close();
await srv.close();
