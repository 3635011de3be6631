// The real window under Xvfb: WebKitGTK loads a fixture page from the app scheme; the page
// uses window.qv (results, rejections, events from another thread), fetches a payload file by
// range, puts frames of other origins up against the bridge, tries to navigate away, and hands
// what it saw to a bound operation that the test reads.

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <woff2/encode.h>

#include "core/crypto/base64.h"
#include "core/crypto/sha256.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/payload/payload.h"
#include "core/payload/testing.h"
#include "launcher/assets.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/splash_view.h"
#include "testing/xdisplay.h"

namespace qv::fixture {
const EmbeddedFile* files();
}

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string fixture(std::string_view name) {
  for (const EmbeddedFile* f = fixture::files(); f->name; ++f)
    if (name == f->name) return std::string(f->bytes());
  return {};
}

// A loopback web server of another origin: the frame that tries the bridge, and the page a link
// leads away to.
struct WebServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<int> awayHits{0};
  WebServer() {
    server.Get("/frame.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(fixture("frame.html"), "text/html");
    });
    server.Get("/dev/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><body style='background:#234'><script>"
          "qv.call('Report', {qv: typeof qv, origin: location.origin})</script>",
          "text/html");
    });
    server.Get("/away", [this](const httplib::Request& req, httplib::Response& res) {
      ++awayHits;
      // The page calls the bridge while this navigation is pending.
      if (req.has_param("by")) std::this_thread::sleep_for(1500ms);
      res.set_content("<p>away</p>", "text/html");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~WebServer() {
    server.stop();
    thread.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
};

// The clipboard's text as the desktop sees it, asked for on the shell's main loop.
std::string clipboardText() {
  std::promise<std::string> p;
  auto f = p.get_future();
  g_main_context_invoke(
      nullptr,
      +[](gpointer d) -> gboolean {
        gtk_clipboard_request_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            +[](GtkClipboard*, const gchar* text, gpointer d) {
              static_cast<std::promise<std::string>*>(d)->set_value(text ? text : "");
            },
            d);
        return G_SOURCE_REMOVE;
      },
      &p);
  return f.get();
}

struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<json::Value> report;
  std::vector<std::string> marks, opened, log;
  template <class F>
  void with(F&& f) {
    std::lock_guard lock(mu);
    f();
    cv.notify_all();
  }
};

std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string text(const json::Value* v) {
  return v && v->isString() ? v->text : std::string("<missing>");
}

const json::Value* at(const json::Value& v, std::initializer_list<const char*> path) {
  const json::Value* cur = &v;
  for (const char* k : path) {
    cur = cur ? cur->get(k) : nullptr;
  }
  return cur;
}

TEST(Window, PageTalksOnlyThroughTheBridge) {
  auto tmp = fs::temp_directory_path() / ("qv-window-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  // A real payload: the launcher image with a zip of public/ files behind the trailer.
  std::string clip = "0123456789abcdef";
  std::string zip =
      payload::testing::makeZip({{"config.json", "{}"}, {"public/media/clip.bin", clip, true}});
  fs::path exe = tmp / "launcher";
  std::ofstream(exe, std::ios::binary) << payload::testing::withTrailer("ELF image", zip);
  auto reader = payload::OpenFile(exe);
  ASSERT_TRUE(reader) << reader.error().message();

  WebServer web;
  Recorder rec;
  shell::gtk::GtkOptions go;
  go.bundle = fixture::files();
  go.log = [&](const std::string& line) { rec.with([&] { rec.log.push_back(line); }); };
  go.openExternal = [&](const std::string& url) -> Error {
    rec.with([&] { rec.opened.push_back(url); });
    return {};
  };
  shell::gtk::GtkShell sh(std::move(go));

  using V = const json::Value&;
  sh.bind("Config", [&](V) -> Result<std::string> {
    return "{\"frameURL\":\"" + web.url("/frame.html") + "\",\"awayURL\":\"" + web.url("/away") +
           "\"}";
  });
  sh.bind("Echo", [](V args) -> Result<std::string> { return json::write(args); });
  sh.bind("Fail", [](V) -> Result<std::string> {
    return std::unexpected(Error::text("the folder «Игры» cannot be written"));
  });
  sh.bind("EmitFromThread", [&](V args) -> Result<std::string> {
    std::string name = args.items.at(0).text;
    std::int64_t n = args.items.at(1).asInt64().value_or(0);
    std::thread([&, name, n] {
      sh.emit(name, "{\"n\":" + std::to_string(n) + ",\"text\":\"</script>\\u2028'\\\"\"}");
    }).join();
    return std::string("null");
  });
  sh.bind("Click", [](V args) -> Result<std::string> {
    if (!testing::click(testing::findWindow("^Bridge fixture$", false),
                        static_cast<int>(args.items.at(0).asInt64().value_or(0)),
                        static_cast<int>(args.items.at(1).asInt64().value_or(0))))
      return std::unexpected(Error::text("xdotool failed"));
    return std::string("null");
  });
  const std::string secret = "clipboard secret " + std::to_string(::getpid());
  sh.bind("SetClip", [&](V) -> Result<std::string> {
    if (Error e = sh.setClipboard(secret)) return std::unexpected(e);
    return std::string("null");
  });
  sh.bind("ReadClip", [](V) -> Result<std::string> {
    std::string w;
    json::appendQuoted(w, clipboardText());
    return w;
  });
  sh.bind("Mark", [&](V args) -> Result<std::string> {
    rec.with([&] { rec.marks.push_back(json::write(args)); });
    return std::string("null");
  });
  sh.bind("Report", [&](V args) -> Result<std::string> {
    rec.with([&] { rec.report = args.items.empty() ? json::Value() : args.items[0]; });
    return std::string("null");
  });

  shell::WindowOptions opts;
  opts.title = "Bridge fixture";
  opts.width = 900;
  opts.height = 600;
  opts.singleInstanceID = "qvtest-window-" + std::to_string(::getpid());
  opts.assets = app::shellAssets(app::tailAssets(*reader));
  opts.scriptHashes = {crypto::base64Encode(crypto::sha256("window.__hashedRan = 1;"))};
  std::atomic<bool> started{false}, stopped{false};
  opts.onStartup = [&] { started = true; };
  bool closed = false;  // guarded by rec.mu
  opts.onShutdown = [&] {
    stopped = true;
    rec.with([&] { closed = true; });
  };

  // The page closes the window itself once it has reported; the test closes it only when the
  // page never gets that far.
  std::atomic<bool> forced{false};
  std::thread watcher([&] {
    std::unique_lock lock(rec.mu);
    if (rec.cv.wait_for(lock, 90s, [&] { return rec.report.has_value() && closed; })) return;
    forced = true;
    lock.unlock();
    sh.quit();
  });
  Error e = sh.run(opts);
  watcher.join();
  ASSERT_FALSE(e) << e.message();
  EXPECT_TRUE(started);
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(forced) << "qv.window.close() did not close the window";
  EXPECT_FALSE(sh.handedOver());

  std::lock_guard lock(rec.mu);
  ASSERT_TRUE(rec.report) << "the page never reported";
  const json::Value& r = *rec.report;
  SCOPED_TRACE(json::write(r));
  EXPECT_EQ(at(r, {"error"}), nullptr);
  EXPECT_TRUE(at(r, {"hasQv"}) && at(r, {"hasQv"})->boolean);
  EXPECT_EQ(json::write(*at(r, {"echo"})), R"(["hello",42,{"a":[1,2]}])");
  EXPECT_EQ(text(at(r, {"fail"})), "the folder «Игры» cannot be written");
  EXPECT_EQ(text(at(r, {"unknown"})), "unknown operation NoSuchOperation");
  // An event emitted on another thread arrives intact; after unsubscribing, no more.
  EXPECT_EQ(text(at(r, {"event", "text"})), "</script>\u2028'\"");
  EXPECT_EQ(json::write(*at(r, {"eventsAfterOff"})), "[1]");
  // The payload's file by range, then whole; missing and climbing paths are 404.
  EXPECT_EQ(at(r, {"range", "status"})->asInt64(), 206);
  EXPECT_EQ(text(at(r, {"range", "body"})), "2345");
  EXPECT_EQ(text(at(r, {"range", "contentRange"})), "bytes 2-5/16");
  EXPECT_EQ(at(r, {"whole", "status"})->asInt64(), 200);
  EXPECT_EQ(at(r, {"whole", "size"})->asInt64(), 16);
  EXPECT_EQ(at(r, {"missing"})->asInt64(), 404);
  EXPECT_EQ(at(r, {"climb"})->asInt64(), 404);
  // Only inline scripts the window names run; handlers in markup never do.
  EXPECT_EQ(json::write(*at(r, {"policy"})), R"({"inline":false,"hashed":true,"handler":false})");
  // Frames of another origin never reach the bridge, the app's documents or the clipboard.
  for (const char* f : {"crossFrame", "webviewFrame"}) {
    SCOPED_TRACE(f);
    const json::Value* seen = at(r, {f});
    ASSERT_TRUE(seen && seen->isObject()) << "the frame did not report";
    EXPECT_EQ(text(seen->get("qv")), "undefined");
    EXPECT_FALSE(seen->get("handler")->boolean);
    EXPECT_EQ(text(seen->get("topDocument")), "blocked");
    EXPECT_EQ(text(seen->get("topQv")), "blocked");
  }
  const json::Value* webview = at(r, {"webviewFrame"});
  EXPECT_EQ(text(webview->get("nested")), "none");
  EXPECT_EQ(text(webview->get("appImage")), "refused");
  EXPECT_EQ(text(webview->get("appFetch")), "refused");
  EXPECT_NE(text(webview->get("pasted")), secret);
  EXPECT_NE(text(webview->get("readText")), secret);
  // A document of the app's own scheme never loads in a frame, sandboxed or not.
  ASSERT_NE(at(r, {"sandboxFrame"}), nullptr);
  EXPECT_TRUE(at(r, {"sandboxFrame"})->isNull());
  EXPECT_TRUE(rec.marks.empty()) << rec.marks.front();
  // Navigation: the page stayed; web addresses went to the browser, other schemes nowhere.
  EXPECT_TRUE(at(r, {"clicked"}) && at(r, {"clicked"})->boolean);
  EXPECT_EQ(text(at(r, {"location"})), "qv://app/index.html");
  EXPECT_EQ(rec.opened, (std::vector<std::string>{"https://example.invalid/opened-by-window-open",
                                                  web.url("/away"), web.url("/away?by=location")}));
  // A clicked link goes to the browser without the window loading it first.
  EXPECT_EQ(web.awayHits, 1);
  auto logged = [&](const std::string& part) {
    for (const auto& l : rec.log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(logged("ftp://example.invalid/refused"));
  EXPECT_TRUE(logged("mailto:someone@example.invalid"));
  EXPECT_TRUE(logged("не открыт во фрейме: qv://app/frame.html"));
  EXPECT_EQ(text(at(r, {"duringNavigation"})), "pending");
  EXPECT_EQ(text(at(r, {"copyClick"})), "written");
  EXPECT_EQ(text(at(r, {"clipboard"})), "copied by a click");
  fs::remove_all(tmp);
}

// A development run loads the page from the developer's server and lets it use the bridge.
TEST(Window, DevRunServesThePageFromTheDevServer) {
  WebServer web;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<json::Value> report;
  shell::gtk::GtkOptions go;
  go.bundle = fixture::files();
  go.devURL = web.url("/dev/");
  shell::gtk::GtkShell sh(std::move(go));
  EXPECT_TRUE(sh.dev());
  sh.bind("Report", [&](const json::Value& args) -> Result<std::string> {
    std::lock_guard lock(mu);
    report = args.items.at(0);
    cv.notify_all();
    return std::string("null");
  });
  shell::WindowOptions opts;
  opts.title = "Dev run";
  opts.singleInstanceID = "qvtest-dev-" + std::to_string(::getpid());
  std::thread watcher([&] {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 60s, [&] { return report.has_value(); });
    sh.quit();
  });
  ASSERT_FALSE(sh.run(opts));
  watcher.join();
  ASSERT_TRUE(report);
  EXPECT_EQ(text(report->get("qv")), "object");
  EXPECT_EQ(text(report->get("origin")), web.url(""));
}

// The folder picker comes up over the window with the title it was given (the application
// passes the catalogue's text in the player's language); Escape cancels it.
TEST(Window, FolderPickerBearsItsTitle) {
  static const unsigned char page[] = "<!doctype html><title>Picker fixture</title><p>picker</p>";
  static const EmbeddedFile bundle[] = {{"index.html", page, sizeof page - 1},
                                        {nullptr, nullptr, 0}};
  shell::gtk::GtkOptions go;
  go.bundle = bundle;
  shell::gtk::GtkShell sh(std::move(go));
  shell::WindowOptions opts;
  opts.title = "Picker fixture";
  opts.singleInstanceID = "qvtest-picker-" + std::to_string(::getpid());
  const std::string title = "Папка игры";
  std::promise<std::string> picked;
  std::thread picker;
  opts.onStartup = [&] {
    picker = std::thread([&] {
      auto r = sh.pickFolder(fs::temp_directory_path().string(), title);
      picked.set_value(r ? *r : "error: " + r.error().message());
      sh.quit();
    });
  };
  std::string dialog;
  std::thread watcher([&] {
    testing::waitUntil([&] { return !(dialog = testing::findWindow("^" + title + "$")).empty(); },
                       90s);
    if (dialog.empty())
      sh.quit();
    else
      testing::run("xdotool windowfocus " + dialog + " key Escape");
  });
  Error e = sh.run(opts);
  watcher.join();
  if (picker.joinable()) picker.join();
  ASSERT_FALSE(e) << e.message();
  EXPECT_FALSE(dialog.empty()) << "no window titled " << title;
  auto answer = picked.get_future();
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(answer.get(), "") << "a cancelled picker chooses nothing";
}

// The window draws its own splash at once and keeps it over the page until the page says its
// first frame is painted (or, for a page that never says so, until the time-out); the start-up
// marks record both moments in that order.
TEST(Window, OwnSplashStaysUntilThePageSaysItIsShown) {
  struct Case {
    const char* name;
    bool pageTells;
  } cases[] = {{"told", true}, {"silent", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tmp =
        fs::temp_directory_path() / ("qv-splash-" + std::to_string(::getpid()) + "-" + c.name);
    fs::create_directories(tmp);
    fs::path marks = tmp / "marks.txt";
    ::setenv("QV_STARTUP_MARKS", marks.c_str(), 1);
    // The page (red) waits in Hold until the test has looked at the splash (dark blue).
    const std::string page =
        "<!doctype html><title>Splash fixture</title>"
        "<body style='margin:0;background:#c04020'><script src='hold.js'></script>";
    const std::string script =
        std::string("qv.call('Hold').then(() => {") +
        (c.pageTells
             ? "requestAnimationFrame(() => requestAnimationFrame(() => qv.window.shown()));"
             : "") +
        "});";
    auto bytes = [](const std::string& s) {
      return reinterpret_cast<const unsigned char*>(s.data());
    };
    const EmbeddedFile bundle[] = {{"index.html", bytes(page), page.size()},
                                   {"hold.js", bytes(script), script.size()},
                                   {nullptr, nullptr, 0}};
    std::mutex mu;
    std::vector<std::string> logged;
    shell::gtk::GtkOptions go;
    go.bundle = bundle;
    go.splashTimeout = c.pageTells ? 120s : 2s;
    go.log = [&](const std::string& line) {
      std::lock_guard lock(mu);
      logged.push_back(line);
    };
    shell::gtk::GtkShell sh(std::move(go));
    const std::string title = std::string("Splash fixture ") + c.name;
    testing::Rgb during, after;
    std::string marksDuring;
    std::promise<void> held;
    auto holding = held.get_future();
    std::promise<void> release;
    auto released = release.get_future().share();
    sh.bind("Hold", [&](const json::Value&) -> Result<std::string> {
      held.set_value();
      released.wait();
      return std::string("null");
    });
    shell::WindowOptions opts;
    opts.title = title;
    opts.width = 640;
    opts.height = 400;
    opts.singleInstanceID = "qvtest-splash-" + std::to_string(::getpid()) + c.name;
    opts.splash =
        shell::splashLook(R"({"colors":{"background":"#203040"},"effects":{"preloader":"plain"}})",
                          "Ardenfall", "", "Loading...");
    auto look = [&] {
      std::string w = testing::findWindow("^" + title + "$");
      return w.empty() ? testing::Rgb{} : testing::pixel(w, 20, 20);
    };
    std::thread watcher([&] {
      // The page is loaded and running, and has not said anything yet.
      if (holding.wait_for(90s) == std::future_status::ready) {
        testing::waitUntil([&] { return look().valid(); }, 30s);
        during = look();
        marksDuring = fileText(marks);
      }
      release.set_value();
      testing::waitUntil([&] { return fileText(marks).find("page-shown") != std::string::npos; },
                         60s);
      testing::waitUntil([&] { return look().r == 0xc0; }, 10s);
      after = look();
      sh.quit();
    });
    ASSERT_FALSE(sh.run(opts));
    watcher.join();
    ::unsetenv("QV_STARTUP_MARKS");

    if (c.pageTells) {
      // (A silent page's time-out may come before the page is even loaded: nothing to look at.)
      EXPECT_EQ(during.r, 0x20);
      EXPECT_EQ(during.g, 0x30);
      EXPECT_EQ(during.b, 0x40);
      EXPECT_NE(marksDuring.find("native-splash "), std::string::npos) << marksDuring;
      EXPECT_EQ(marksDuring.find("page-shown"), std::string::npos) << marksDuring;
    }
    EXPECT_EQ(after.r, 0xc0);
    EXPECT_EQ(after.g, 0x40);
    EXPECT_EQ(after.b, 0x20);
    std::vector<std::string> names;
    for (const auto& l : testing::lines(fileText(marks))) {
      auto space = l.find(' ');
      ASSERT_NE(space, std::string::npos) << l;
      EXPECT_GT(std::stoll(l.substr(space + 1)), 1'600'000'000'000LL) << l;
      names.push_back(l.substr(0, space));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"native-splash", "page-shown"}));
    bool timedOut = false;
    {
      std::lock_guard lock(mu);
      for (const auto& l : logged)
        timedOut = timedOut || l.find("не сообщила") != std::string::npos;
    }
    EXPECT_EQ(timedOut, !c.pageTells);
    fs::remove_all(tmp);
  }
}

// The design's files by path ("/logo.png"), as the payload's handler serves them.
shell::AssetHandler serveFiles(const std::map<std::string, std::string>& files) {
  return [&files](const shell::AssetRequest& req) -> std::optional<shell::AssetResponse> {
    auto it = files.find(req.path);
    if (it == files.end()) return std::nullopt;
    shell::AssetResponse r;
    r.length = it->second.size();
    std::string_view bytes = it->second;
    r.read = [bytes](std::uint64_t at, std::size_t n) -> Result<std::string> {
      return std::string(bytes.substr(at, n));
    };
    return r;
  };
}

// The design's pictures at the sizes the page draws them: the ornate splash's logo fills its
// 130 px box whatever its size (object-fit: contain); the logo splash's picture fits its box and
// is never enlarged (max-width and max-height).
TEST(WindowSplash, PicturesAreSizedAsThePageSizesThem) {
  auto png = [](int w, int h) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    gdk_pixbuf_fill(pb, 0xe5562aff);
    gchar* buf = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &size, "png", nullptr, nullptr));
    std::string bytes(buf, size);
    g_free(buf);
    g_object_unref(pb);
    return bytes;
  };
  std::map<std::string, std::string> files{{"/small.png", png(60, 30)},
                                           {"/large.png", png(400, 200)}};
  shell::AssetHandler assets = serveFiles(files);
  using shell::gtk::Fit;
  struct Case {
    const char* file;
    Fit fit;
    int w, h;
  } cases[] = {{"small.png", Fit::Contain, 130, 65},
               {"large.png", Fit::Contain, 130, 65},
               {"small.png", Fit::Within, 60, 30},
               {"large.png", Fit::Within, 130, 65}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.fit == Fit::Contain ? " contain" : " within"));
    GdkPixbuf* pb = shell::gtk::assetPixbuf(assets, c.file, 130, 130, c.fit);
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pb), c.w);
    EXPECT_EQ(gdk_pixbuf_get_height(pb), c.h);
    g_object_unref(pb);
  }
}

// A design that brings its own font file under a name of its own: the splash draws with the
// family inside the file, whether the file is TrueType or WOFF2; a file that is no font, or is
// missing, leaves the design's name to the fallbacks.
TEST(WindowSplash, DesignFontsAreDrawnWithTheFamilyInTheirFiles) {
  // Any TrueType font of the system stands in for the operator's file.
  std::string ttf;
  if (FcPattern* want = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans:style=Book"))) {
    FcObjectSet* os = FcObjectSetBuild(FC_FILE, nullptr);
    if (FcFontSet* set = FcFontList(nullptr, want, os)) {
      FcChar8* file = nullptr;
      if (set->nfont > 0 && FcPatternGetString(set->fonts[0], FC_FILE, 0, &file) == FcResultMatch)
        ttf = fileText(reinterpret_cast<const char*>(file));
      FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(want);
  }
  if (ttf.empty()) GTEST_SKIP() << "no DejaVu Sans to stand in for a design's font";
  std::string woff2(
      woff2::MaxWOFF2CompressedSize(reinterpret_cast<const uint8_t*>(ttf.data()), ttf.size()),
      '\0');
  std::size_t woff2Size = woff2.size();
  woff2::WOFF2Params quick;
  quick.brotli_quality = 1;
  ASSERT_TRUE(woff2::ConvertTTFToWOFF2(reinterpret_cast<const uint8_t*>(ttf.data()), ttf.size(),
                                       reinterpret_cast<uint8_t*>(woff2.data()), &woff2Size,
                                       quick));
  woff2.resize(woff2Size);
  std::map<std::string, std::string> files{
      {"/fonts/face.ttf", ttf}, {"/fonts/face.woff2", woff2}, {"/fonts/bad.ttf", "not a font"}};
  shell::AssetHandler assets = serveFiles(files);
  struct Case {
    const char* file;
    const char* drawnWith;
  } cases[] = {{"fonts/face.ttf", "DejaVu Sans"},
               {"fonts/face.woff2", "DejaVu Sans"},
               {"fonts/bad.ttf", "Operator Title"},
               {"fonts/missing.ttf", "Operator Title"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::path dir = fs::temp_directory_path() / ("qv-fonts-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    shell::SplashLook look = shell::splashLook(
        std::string(R"({"fonts":{"title":"Operator Title","ui":"operator title"},)") +
            R"("fontFiles":[{"name":" Operator \"Title\" ","file":")" + c.file + R"("}]})",
        "Ardenfall", "", "Loading...");
    shell::SplashLook drawn = shell::gtk::splashFonts(look, {nullptr, assets, dir.string()});
    EXPECT_EQ(drawn.titleFont, c.drawnWith);
    // Family names match as the page's style sheet matches them: without regard to case.
    EXPECT_EQ(drawn.uiFont,
              std::string(c.drawnWith) == "DejaVu Sans" ? c.drawnWith : "operator title");
    EXPECT_EQ(drawn.bodyFont, "Raleway");
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace qv
