// The launcher with its built-in page in the real window under Xvfb, against a loopback mirror:
// the page shows "install", a real pointer click on the main button installs the game, the
// page reaches "ready", and a click on Play starts the test game. A hostile page inside a
// webview block tries to reach the bridge through a frame of the app's own page.

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "testing/process.h"
#include "testing/testutil.h"
#include "testing/xdisplay.h"
#include "tools/mirror/mirror.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::qvpublish;
using testing::readFile;
using testing::TempDir;
using namespace qv::testing;

void write(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// The empty progress bar, and the second accent (the progress fill and the play button), a
// bright green.
bool dark(const Rgb& c) {
  return c.valid() && c.r + c.g + c.b < 90;
}
bool green(const Rgb& c) {
  return c.valid() && c.g > 150 && c.g > c.r + 40;
}

// Keeps what the window showed, beside the test, for a failure's message.
std::string shot(const std::string& window, const std::string& name) {
  return screenshot(window, (fs::current_path() / name).string());
}

// Points in the default design at the window's default size (1200 x 700).
constexpr int kBarX = 490, kBarY = 655;         // the middle of the bottom bar's progress bar
constexpr int kButtonX = 1073, kButtonY = 653;  // the main button
constexpr int kButtonFaceX = 1140, kButtonFaceY = 640;

TEST(PageWindow, InstallByClickThenPlay) {
  TempDir t;
  auto key = qvpublish({"keygen", "--out", (t / "k.key").string()});
  ASSERT_EQ(key.status, 0) << key.out;
  std::string pub = key.out.substr(key.out.find("ed25519:"));
  pub = pub.substr(0, pub.find('\n'));
  // The test game leaves a mark beside itself when it starts.
  write(t / "v1/system/qv.exe", "#!/bin/sh\necho started > \"$(dirname \"$0\")/../played.txt\"\n");
  write(t / "v1/data/world.pak", std::string(2 << 20, 'w'));
  auto rel =
      qvpublish({"release", "--key", (t / "k.key").string(), "--id", "ardenfall", "--seq", "1",
                 "--version", "1", "--in", (t / "v1").string(), "--out", (t / "mirror").string()});
  ASSERT_EQ(rel.status, 0) << rel.out;
  mirror::Server server(t / "mirror");
  ASSERT_FALSE(server.start());
  write(t / "config.json", R"({"qvlauncher": 3, "id": "ardenfall", "build": 1, "keys": [")" + pub +
                               R"("], "mirrors": [")" + server.url() +
                               R"("], "serverName": "Ardenfall", "gameExe": "system/qv.exe",
                               "selfUpdate": false})");
  // The game folder lies outside the system's temporary folders, which the launcher warns
  // about (and the warning's lines move the bottom bar): in the test's working folder.
  struct Scratch {
    fs::path path;
    ~Scratch() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } scratch{fs::current_path() / ("page-window-game-" + std::to_string(::getpid()))};
  fs::path game = scratch.path, exe = game / "ardenfall";
  fs::create_directories(game);
  auto att = qvpublish({"attach", "--exe", QVLAUNCHER, "--config", (t / "config.json").string(),
                        "--out", exe.string()});
  ASSERT_EQ(att.status, 0) << att.out;
  fs::permissions(exe, fs::perms::owner_all);

  Process launcher(
      exe, {}, {{"APPDATA", (t / "appdata").string()}, {"XDG_DATA_HOME", (t / "share").string()}},
      t / "launcher.out");
  std::string window;
  ASSERT_TRUE(waitUntil([&] { return !(window = findWindow("^Ardenfall$")).empty(); }, 60s))
      << readFile(t / "launcher.out");

  // "install": an empty bar and the play-coloured main button, once the splash has gone.
  ASSERT_TRUE(waitUntil(
      [&] {
        return dark(pixel(window, kBarX, kBarY)) &&
               green(pixel(window, kButtonFaceX, kButtonFaceY));
      },
      90s))
      << "the page did not come up in the state install (window " << window << ", see "
      << shot(window, "page_window_install.png") << ")\n"
      << readFile(t / "launcher.out");
  // Under Xvfb, with no window manager, a click that lands while the window is still settling
  // can be lost: press again until the main button leaves "install" (it turns into Stop).
  for (int attempt = 0; attempt < 3; ++attempt) {
    click(window, kButtonX, kButtonY);
    if (waitUntil(
            [&] {
              return fs::exists(game / "data/world.pak") ||
                     !green(pixel(window, kButtonFaceX, kButtonFaceY));
            },
            10s))
      break;
  }

  // The game installs and the page shows "ready": a full bar, and Play where Stop was.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(game / "data/world.pak"); }, 120s))
      << readFile(t / "launcher.out");
  ASSERT_TRUE(waitUntil(
      [&] {
        return green(pixel(window, kBarX, kBarY)) &&
               green(pixel(window, kButtonFaceX, kButtonFaceY));
      },
      60s))
      << "the page did not reach ready, see " << shot(window, "page_window_ready.png");
  EXPECT_EQ(readFile(game / "data/world.pak").size(), std::size_t(2) << 20);

  click(window, kButtonX, kButtonY);
  EXPECT_TRUE(waitUntil([&] { return fs::exists(game / "played.txt"); }, 60s))
      << "Play did not start the game";
  EXPECT_TRUE(launcher.running());
}

// A web site on loopback: what it serves and which paths were asked for.
struct Site {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mu;
  std::multiset<std::string> hits;
  std::string lastReport;
  std::string data;  // the data source's answer, JSON
  explicit Site(std::string page) {
    server.Get("/attack.html", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "text/html");
    });
    server.Get("/data", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu);
      hits.insert("/data");
      res.set_content(data, "application/json");
    });
    server.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      hits.insert(req.path);
      if (req.path == "/report") lastReport = req.get_param_value("r");
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content("", "text/plain");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~Site() {
    server.stop();
    thread.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  bool hit(const std::string& path) {
    std::lock_guard lock(mu);
    return hits.count(path) > 0;
  }
};

// Attaches a launcher for a design with the given theme (JSON) and extra configuration members.
fs::path attachLauncher(const TempDir& t, const std::string& theme, const std::string& extra = {}) {
  auto key = qvpublish({"keygen", "--out", (t / "k.key").string()});
  EXPECT_EQ(key.status, 0) << key.out;
  std::string pub = key.out.substr(key.out.find("ed25519:"));
  pub = pub.substr(0, pub.find('\n'));
  write(t / "config.json", R"({"qvlauncher": 3, "id": "ardenfall", "build": 1, "keys": [")" + pub +
                               R"("], "mirrors": ["http://127.0.0.1:9/"], "serverName": "Ardenfall",
                               "gameExe": "system/qv.exe", "selfUpdate": false, "theme": )" +
                               theme + extra + "}");
  fs::path game = t / "game", exe = game / "ardenfall";
  fs::create_directories(game);
  auto att = qvpublish({"attach", "--exe", QVLAUNCHER, "--config", (t / "config.json").string(),
                        "--out", exe.string()});
  EXPECT_EQ(att.status, 0) << att.out;
  fs::permissions(exe, fs::perms::owner_all);
  return exe;
}

// A page of the design whose home holds the given blocks (a JSON list).
std::string homePage(const std::string& blocks) {
  return R"({"frame": {"id": "frame", "type": "box", "style": {"height": "100%"}, "children": [
      {"id": "outlet", "type": "outlet", "style": {"flexGrow": 1}}]},
    "pages": [{"id": "home", "root": {"id": "home", "type": "box", "style": {"height": "100%"},
      "children": )" +
         blocks + "}}]}";
}

// The attack of a page inside a webview block: it frames the launcher's own page with
// "?preview" (and the designer's preview.html), sends it a design whose script calls the
// bridge of the top frame, and calls the top frame itself.
constexpr std::string_view kAttack = R"HTML(<!doctype html>
<body style="background:#402"><script>
const seen = {};
const evil = "try { top.qv.call('SaveSettings', '/tmp/qv-evil-folder', 'en'); } catch (e) {}" +
  "try { parent.qv.call('SaveSettings', '/tmp/qv-evil-folder', 'en'); } catch (e) {}" +
  "fetch('/pwned?from=' + encodeURIComponent(location.href), {mode: 'no-cors'});";
window.addEventListener('message', (e) => {
  if (e.data && e.data.type) seen.answered = (seen.answered || '') + e.data.type + ' ';
});
for (const src of ['qv://app/index.html?preview=1', 'qv://app/preview.html?preview=1']) {
  const f = document.createElement('iframe');
  f.src = src;
  f.onload = () => {
    const design = { type: 'qv-preview', info: { serverName: 'x', theme: { custom: { js: evil } } } };
    for (let i = 0; i < 8; i++) setTimeout(() => f.contentWindow.postMessage(design, '*'), i * 500);
  };
  document.body.appendChild(f);
}
try { top.qv.call('SaveSettings', '/tmp/qv-evil-folder', 'en'); seen.top = 'reached'; }
catch (e) { seen.top = 'blocked'; }
setTimeout(() => fetch('/report?r=' + encodeURIComponent(JSON.stringify(seen)), {mode: 'no-cors'}),
           6000);
</script></body>)HTML";

TEST(PageWindow, FramedPageGetsNoBridgeAndNoPreview) {
  TempDir t;
  Site site{std::string(kAttack)};
  // The design: the hostile page fills the window; the operator's own script still runs.
  json::Writer theme;
  theme.beginObject();
  theme.key("page");
  theme.raw(homePage(R"([{"id": "web", "type": "webview", "props": {"url": ")" +
                     site.url("/attack.html") +
                     R"("}, "style": {"height": "100%", "width": "100%"}}])"));
  theme.key("custom");
  theme.beginObject();
  theme.key("js");
  theme.string("fetch('" + site.url("/custom-ran") + "', {mode: 'no-cors'});");
  theme.endObject();
  theme.endObject();
  fs::path exe = attachLauncher(t, theme.take());

  Process launcher(
      exe, {}, {{"APPDATA", (t / "appdata").string()}, {"XDG_DATA_HOME", (t / "share").string()}},
      t / "launcher.out");
  ASSERT_TRUE(waitUntil([&] { return site.hit("/report"); }, 120s)) << readFile(t / "launcher.out");
  std::string window = findWindow("^Ardenfall$");
  std::string report;
  {
    std::lock_guard lock(site.mu);
    report = site.lastReport;
  }
  SCOPED_TRACE(report);
  EXPECT_NE(report.find(R"("top":"blocked")"), std::string::npos);
  // The framed copies of the page never loaded, so nothing answered and nothing ran.
  EXPECT_EQ(report.find("answered"), std::string::npos);
  EXPECT_FALSE(site.hit("/pwned"));
  EXPECT_TRUE(site.hit("/custom-ran")) << "the design's own script did not run";
  EXPECT_EQ(readFile(t / "appdata" / "QvLauncher-ardenfall" / "settings.json").find("qv-evil"),
            std::string::npos);
  EXPECT_TRUE(launcher.running());
  if (!window.empty()) shot(window, "page_window_framed_attack.png");
}

// The window draws the design's splash itself first; the page replaces it once its own first
// frame is painted, and the start-up marks say so in that order.
TEST(PageWindow, OwnSplashFirstThenThePage) {
  TempDir t;
  fs::path exe = attachLauncher(t, R"({"colors": {"background": "#203040"},
             "effects": {"preloader": "plain", "grain": 0, "vignette": 0, "animations": false},
             "page": )" + homePage(R"([{"id": "fill", "type": "box",
                           "style": {"height": "100%", "width": "100%",
                                     "backgroundColor": "#c04020"}}])") +
                                       "}");
  fs::path marks = t / "marks.txt";
  Process launcher(exe, {},
                   {{"APPDATA", (t / "appdata").string()},
                    {"XDG_DATA_HOME", (t / "share").string()},
                    {"QV_STARTUP_MARKS", marks.string()}},
                   t / "launcher.out");
  ASSERT_TRUE(
      waitUntil([&] { return readFile(marks).find("page-shown") != std::string::npos; }, 120s))
      << readFile(marks) << readFile(t / "launcher.out");
  std::vector<std::string> names;
  for (const auto& l : lines(readFile(marks))) names.push_back(l.substr(0, l.find(' ')));
  EXPECT_EQ(names, (std::vector<std::string>{"native-splash", "page-shown"})) << readFile(marks);
  // The design's own page, once its splash has gone, where the window's splash was.
  std::string window = findWindow("^Ardenfall$");
  Rgb c;
  EXPECT_TRUE(waitUntil(
      [&] {
        c = pixel(window, 600, 350);
        return c.r == 0xc0 && c.g == 0x40 && c.b == 0x20;
      },
      60s))
      << c.r << "," << c.g << "," << c.b << " see " << shot(window, "page_window_splash.png");
  EXPECT_EQ(readFile(t / "appdata" / "QvLauncher-ardenfall" / "launcher.log").find("не сообщила"),
            std::string::npos);
  EXPECT_TRUE(launcher.running());
}

// The markup attacks of the page's browser test (frontend/tests/fixtures/html-vectors.json), once
// in the launcher's own window: every "html" block is filled from a data source on loopback,
// whose script payloads would call that site. The design's script clicks every link, button and
// input of the attack blocks, then reports how many benign blocks drew their data.
TEST(PageWindow, DataSourceMarkupStaysInert) {
  const char* source = std::getenv("QV_SOURCE_DIR");
  ASSERT_TRUE(source);
  auto vectors =
      json::parse(readFile(fs::path(source) / "frontend/tests/fixtures/html-vectors.json"));
  ASSERT_TRUE(vectors && vectors->get("attacks"));
  TempDir t;
  Site site{""};
  const std::string hit = "fetch('" + site.url("/hit/script") + "', {mode: 'no-cors'})";
  json::Writer data, blocks;
  data.beginObject();
  blocks.beginArray();
  int n = 0;
  auto add = [&](const json::Value& c, const std::string& prefix) {
    std::string key = "v" + std::to_string(n), id = prefix + std::to_string(n++);
    std::string answer = c.get("answer")->text, tmpl = c.get("template")->text;
    for (std::size_t at; (at = answer.find("top.qv.call('Hit')")) != std::string::npos;)
      answer.replace(at, 18, hit);
    for (std::size_t at; (at = tmpl.find("{{api.x}}")) != std::string::npos;)
      tmpl.replace(at, 9, "{{api.src." + key + "}}");
    data.key(key);
    data.string(answer);
    blocks.beginObject();
    blocks.key("id");
    blocks.string(id);
    blocks.key("type");
    blocks.string("html");
    blocks.key("props");
    blocks.beginObject();
    blocks.key("html");
    blocks.string(tmpl);
    blocks.endObject();
    blocks.endObject();
  };
  for (const auto& c : vectors->get("attacks")->items) add(c, "atk");
  for (const auto& c : vectors->get("benign")->items)
    if (!c.get("opens")) add(c, "ok");  // a web link would open a browser when clicked
  data.endObject();
  blocks.endArray();
  site.data = data.take();

  json::Writer theme;
  theme.beginObject();
  theme.key("page");
  theme.raw(homePage(R"([{"id": "grid", "type": "box", "props": {"direction": "row", "wrap": true,
    "gap": 4}, "style": {"height": "100%", "overflow": "auto"}, "children": )" +
                     blocks.take() + "}]"));
  theme.key("custom");
  theme.beginObject();
  theme.key("js");
  theme.string(
      "api.timeout(() => {"
      "  api.all('[data-qv-id^=\"atk\"] :is(a, button, input, summary)')"
      "    .forEach((e) => e.click());"
      "  const drawn = api.all('[data-qv-id^=\"ok\"] .qv-html-in').filter((e) => "
      "e.textContent.includes('x50'));"
      "  fetch('" +
      site.url("/rendered/") +
      "' + drawn.length, {mode: 'no-cors'});"
      "}, 6000);");
  theme.endObject();
  theme.endObject();
  // One data source "src" with every answer.
  std::string apis = R"(, "apis": [{"id": "src", "url": ")" + site.url("/data") + R"("}])";
  fs::path exe = attachLauncher(t, theme.take(), apis);

  Process launcher(
      exe, {}, {{"APPDATA", (t / "appdata").string()}, {"XDG_DATA_HOME", (t / "share").string()}},
      t / "launcher.out");
  ASSERT_TRUE(waitUntil(
      [&] {
        std::lock_guard lock(site.mu);
        for (const auto& h : site.hits)
          if (h.starts_with("/rendered/")) return true;
        return false;
      },
      120s))
      << readFile(t / "launcher.out");
  std::this_thread::sleep_for(3s);  // what the clicks and loads would start
  std::string window = findWindow("^Ardenfall$");
  if (!window.empty()) shot(window, "page_window_html_vectors.png");
  std::lock_guard lock(site.mu);
  EXPECT_TRUE(site.hits.count("/data"));
  // The benign blocks with "x50" in their text drew (bold, inline styles, tables).
  std::string seen;
  for (const auto& h : site.hits) seen += h + " ";
  EXPECT_TRUE(site.hits.count("/rendered/3")) << seen;
  for (const auto& h : site.hits) EXPECT_FALSE(h.starts_with("/hit/")) << h;
  EXPECT_TRUE(launcher.running());
}

}  // namespace
}  // namespace qv
