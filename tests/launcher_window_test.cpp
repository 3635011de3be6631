// The built launcher opening its window under Xvfb, as separate processes: one window per
// server on the session bus the test runs on, running without a bus, and no display at all.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/payload/testing.h"
#include "testing/process.h"
#include "testing/testutil.h"
#include "testing/xdisplay.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::TempDir;
using namespace qv::testing;

// The launcher's server name and data folder when no payload is attached (the template).
constexpr const char* kTitle = "Шаблон лаунчера";
constexpr const char* kDataName = "QvLauncher-template";

// Waits until the file holds the text.
bool waitFor(const fs::path& file, const std::string& text, std::chrono::seconds timeout) {
  return waitUntil(
      [&] {
        std::error_code ec;
        return fs::exists(file, ec) && readFile(file).find(text) != std::string::npos;
      },
      timeout, 100ms);
}

TEST(LauncherWindow, SecondStartRaisesTheFirstWindow) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run on a private session bus";
  TempDir t;
  fs::path log = t / "appdata" / kDataName / "launcher.log";
  // Here too the window's start writes its menu entry: into the test's own folder.
  std::map<std::string, std::string> env{{"APPDATA", (t / "appdata").string()},
                                         {"XDG_DATA_HOME", (t / "share").string()}};
  Process first(QVLAUNCHER, {}, env, t / "first.out");
  ASSERT_TRUE(waitFor(log, "лаунчер: сборка", 90s)) << readFile(t / "first.out");

  Process second(QVLAUNCHER, {}, env, t / "second.out");
  EXPECT_EQ(second.wait(60s), 0) << readFile(t / "second.out");
  EXPECT_TRUE(waitFor(log, "второй запуск", 5s));
  EXPECT_EQ(first.wait(0ms), -1) << "the first launcher ended";

  // One window, frameless, of the configured size, showing the page.
  auto ids = findWindows(std::string("^") + kTitle + "$", false);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(windowSize(ids[0]), "1200x700");

  // The placeholder page has drawn the server name by now; the screenshot is kept beside the
  // test for a person to look at.
  std::string shot = (fs::current_path() / "launcher-window.png").string();
  EXPECT_TRUE(waitUntil([&] { return colourCount(screenshot("root", shot)) > 200; }, 20s, 500ms))
      << "the window looks blank: " << shot;

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(30s), 0) << readFile(t / "first.out");
  EXPECT_NE(readFile(log).find("закрыт"), std::string::npos);
}

TEST(LauncherWindow, RunsWithoutASessionBus) {
  TempDir t;
  fs::path log = t / "appdata" / kDataName / "launcher.log";
  Process a(QVLAUNCHER, {},
            {{"APPDATA", (t / "appdata").string()},
             {"XDG_DATA_HOME", (t / "share").string()},
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (t / "no-bus").string()}},
            t / "a.out");
  ASSERT_TRUE(waitFor(log, "лаунчер: сборка", 90s)) << readFile(t / "a.out");
  EXPECT_TRUE(waitFor(log, "без защиты от второй копии", 5s)) << readFile(log);
  a.signal(SIGTERM);
  EXPECT_EQ(a.wait(30s), 0) << readFile(t / "a.out");
  EXPECT_NE(readFile(log).find("закрыт"), std::string::npos);
}

// The first bytes of a PNG picture of that size; the launcher reads no more of it than that.
std::string pngOf(std::uint32_t w, std::uint32_t h) {
  std::string s = "\x89PNG\r\n\x1a\n";
  s += std::string("\0\0\0\x0dIHDR", 8);
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
  return s + std::string("\x08\x06\0\0\0", 5) + "the rest of the picture";
}

// A start with a window puts the launcher into the desktop's menu with the design's icon (the
// launcher's own without one), under the name its window goes by (so the dock shows that icon);
// a headless start adds nothing.
TEST(LauncherWindow, PutsItselfInTheMenu) {
  TempDir t;
  // The launcher itself lies in the build tree, or in the user's cache when the tree is in a
  // temporary folder (a fresh clone in /tmp): one in a temporary folder gets no menu entry.
  auto temporary = [](const fs::path& p) {
    for (const char* tmp : {"/tmp", "/var/tmp", "/dev/shm"}) {
      auto rel = p.lexically_normal().lexically_relative(tmp);
      if (!rel.empty() && *rel.begin() != "..") return true;
    }
    return false;
  };
  fs::path base = fs::current_path();
  if (const char* home = std::getenv("HOME"); temporary(base) && home && *home)
    base = fs::path(home) / ".cache";
  ASSERT_FALSE(temporary(base)) << base << " is temporary: no place for a menu entry's launcher";
  const fs::path installed = base / ("qvlauncher-menu-test-" + std::to_string(::getpid()));
  struct Removed {
    fs::path p;
    ~Removed() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } removed{installed};
  fs::path exe = installed / "My Games" / "ardenfall launcher";
  std::string config =
      R"({"qvlauncher": 3, "id": "ardenfall", "serverName": "Ardenfall", "build": 1,)"
      R"( "theme": {"brand": {"icon": "media/mark.png"}}})";
  std::string png = pngOf(64, 64);
  fs::create_directories(exe.parent_path());
  std::ofstream(exe, std::ios::binary) << payload::testing::withTrailer(
      readFile(QVLAUNCHER),
      payload::testing::makeZip({{"config.json", config}, {"public/media/mark.png", png}}));
  fs::permissions(exe, fs::perms::owner_all);
  fs::path share = t / "share", apps = share / "applications";
  std::map<std::string, std::string> env{{"APPDATA", (t / "appdata").string()},
                                         {"HOME", (t / "home").string()},
                                         {"XDG_DATA_HOME", share.string()}};
  fs::path log = t / "appdata" / "QvLauncher-ardenfall" / "launcher.log";

  Process headless(exe, {"--headless", "info"}, env, t / "headless.out");
  EXPECT_NE(headless.wait(60s), -1) << readFile(t / "headless.out");
  EXPECT_FALSE(fs::exists(apps)) << "a headless run wrote a menu entry";

  Process a(exe, {}, env, t / "a.out");
  ASSERT_TRUE(waitFor(log, "ярлык в меню: ", 90s)) << readFile(t / "a.out");
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(apps)) entries.push_back(e.path());
  ASSERT_EQ(entries.size(), 1u);
  const fs::path entry = entries[0];
  const std::string id = entry.stem().string();
  std::string text = readFile(entry);
  EXPECT_NE(text.find("\nName=Ardenfall\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"" + exe.string() + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=" + id + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nStartupWMClass=" + id + "\n"), std::string::npos) << text;
  EXPECT_EQ(readFile(share / "icons/hicolor/64x64/apps" / (id + ".png")), png);
  if (fs::path tool = findProgram("desktop-file-validate"); tool.empty()) {
    std::cout << "desktop-file-validate is not installed (desktop-file-utils): not validated\n";
  } else {
    auto v = runProgram(tool.string(), {entry.string()});
    EXPECT_EQ(v.status, 0) << v.out << text;
  }

  // The window's class, both its parts, is the entry's name: the desktop matches them.
  std::string window = findWindow("^Ardenfall$", false);
  ASSERT_FALSE(window.empty());
  // (GTK gives its hidden leader window the same class.)
  for (const char* part : {"--class", "--classname"}) {
    auto found = lines(run(std::string("xdotool search ") + part + " '^" + id + "$'"));
    EXPECT_NE(std::find(found.begin(), found.end(), window), found.end()) << part;
  }

  a.signal(SIGTERM);
  EXPECT_EQ(a.wait(30s), 0) << readFile(t / "a.out");
  EXPECT_NE(readFile(log).find("ярлык в меню: " + entry.string()), std::string::npos);

  // The operator drops the design's picture: the entry keeps an icon, the launcher's emblem.
  config = R"({"qvlauncher": 3, "id": "ardenfall", "serverName": "Ardenfall", "build": 2})";
  std::ofstream(exe, std::ios::binary | std::ios::trunc) << payload::testing::withTrailer(
      readFile(QVLAUNCHER), payload::testing::makeZip({{"config.json", config}}));
  fs::remove(log);
  Process b(exe, {}, env, t / "b.out");
  ASSERT_TRUE(waitFor(log, "ярлык в меню: ", 90s)) << readFile(t / "b.out");
  text = readFile(entry);
  EXPECT_NE(text.find("\nIcon=" + id + "\n"), std::string::npos) << text;
  const fs::path svg = share / "icons/hicolor/scalable/apps" / (id + ".svg");
  EXPECT_EQ(readFile(svg),
            readFile(fs::path(std::getenv("QV_SOURCE_DIR")) / "launcher/windows/qvlauncher.svg"));
  EXPECT_FALSE(fs::exists(share / "icons/hicolor/64x64/apps" / (id + ".png")));
  b.signal(SIGTERM);
  EXPECT_EQ(b.wait(30s), 0) << readFile(t / "b.out");
}

// The launcher itself links no library of the GTK stack: a start with a window loads GTK's with
// the window's module and WebKit's with the web view's, both from memory (/proc/self/fd), and
// shows the page; the headless shell and the watchdog load none of them, a display or not.
TEST(LauncherWindow, OnlyTheWindowLoadsGtkAndWebKit) {
  auto has = [](const std::string& text, std::initializer_list<const char*> libs) {
    for (const char* lib : libs)
      if (text.find(lib) != std::string::npos) return true;
    return false;
  };
  auto gtk = [&](const std::string& text) {
    return has(text, {"libgtk-3", "libgdk-3", "libpango", "libcairo", "libfontconfig", "libwoff2",
                      "libharfbuzz", "libgdk_pixbuf"});
  };
  auto webKit = [&](const std::string& text) {
    return has(text, {"libwebkit2gtk", "libjavascriptcoregtk", "libsoup"});
  };
  auto linked = runProgram(findProgram("ldd").string(), {QVLAUNCHER});
  EXPECT_EQ(linked.status, 0) << linked.out;
  EXPECT_FALSE(gtk(linked.out)) << linked.out;
  EXPECT_FALSE(webKit(linked.out)) << linked.out;

  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool window;
  };
  const Case cases[] = {
      {"a window", {}, true},
      {"headless", {"--headless", "info"}, false},
      {"the watchdog", {"--watchdog"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    // The dynamic loader's own record of every object it loads, one file per process.
    Process a(QVLAUNCHER, c.args,
              {{"APPDATA", (t / "appdata").string()},
               {"XDG_DATA_HOME", (t / "share").string()},
               {"QV_STARTUP_MARKS", (t / "marks").string()},
               {"LD_DEBUG", "files"},
               {"LD_DEBUG_OUTPUT", (t / "ld").string()}},
              t / "a.out");
    if (c.window) {
      ASSERT_TRUE(waitFor(t / "marks", "page-shown", 90s)) << readFile(t / "a.out");
      a.signal(SIGTERM);
      EXPECT_EQ(a.wait(30s), 0);
    } else {
      EXPECT_NE(a.wait(60s), -1);
    }
    std::string loaded = readFile(t / ("ld." + std::to_string(a.pid())));
    ASSERT_NE(loaded.find("libc.so.6"), std::string::npos) << "no loader record";
    EXPECT_EQ(gtk(loaded), c.window);
    EXPECT_EQ(webKit(loaded), c.window);
    EXPECT_EQ(loaded.find("/proc/self/fd/") != std::string::npos, c.window);
  }
}

// A library of the window missing: the launcher runs in a mount namespace of its own (unshare,
// as root or with user namespaces) where the library's files are covered by an empty file.
// Without WebKitGTK of either version the player gets a dialog naming the packages, the log a
// line and the start status 1; without GTK the one line on standard error, status 1. A headless
// start does as it does with every library there.
TEST(LauncherWindow, AMissingLibraryIsNamed) {
  const std::string unshare = findProgram("unshare").string();
  if (unshare.empty() || runProgram(unshare, {"-rm", "true"}).status != 0)
    GTEST_SKIP() << "no mount namespace can be made here";
  const fs::path libs = "/usr/lib/x86_64-linux-gnu";
  struct Case {
    const char* name;
    std::vector<std::string> hidden;
    bool dialog;  // else the line on standard error
  };
  const Case cases[] = {
      {"no WebKitGTK", {"libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.0.so.37"}, true},
      {"no GTK", {"libgtk-3.so.0"}, false},
  };
  TempDir headlessDir;
  auto headless = [&](const std::vector<std::string>& prefix) {
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {QVLAUNCHER, "--headless", "info"});
    return runProgram(args[0], std::vector<std::string>(args.begin() + 1, args.end()),
                      {{"APPDATA", (headlessDir / "appdata").string()}});
  };
  const auto everything = headless({QVLAUNCHER}).status;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    std::ofstream(t / "empty").close();
    std::string mounts;
    for (const auto& lib : c.hidden) {
      ASSERT_TRUE(fs::exists(libs / lib)) << lib;
      mounts += "mount --bind '" + (t / "empty").string() + "' '" + (libs / lib).string() +
                "' || exit 97; ";
    }
    std::vector<std::string> in{unshare, "-rm", "sh", "-c", mounts + "exec \"$@\"", "sh"};

    auto args = in;
    args.erase(args.begin());
    args.push_back(QVLAUNCHER);
    Process a(unshare, args,
              {{"APPDATA", (t / "appdata").string()}, {"XDG_DATA_HOME", (t / "share").string()}},
              t / "a.out");
    const fs::path log = t / "appdata" / kDataName / "launcher.log";
    if (c.dialog) {
      // The window's dialog, over its splash (the smaller of the process's two windows of that
      // title): closed by its button.
      auto height = [](const std::string& w) {
        int width = 0, h = 0;
        std::sscanf(windowSize(w).c_str(), "%dx%d", &width, &h);
        return h;
      };
      std::string dialog;
      ASSERT_TRUE(waitUntil(
          [&] {
            std::vector<std::string> mine;
            for (const auto& w : findWindows(std::string("^") + kTitle + "$"))
              if (windowPid(w) == a.pid()) mine.push_back(w);
            if (mine.size() < 2) return false;
            dialog = *std::min_element(mine.begin(), mine.end(),
                                       [&](auto& x, auto& y) { return height(x) < height(y); });
            return true;
          },
          60s, 250ms))
          << readFile(t / "a.out");
      EXPECT_NE(readFile(log).find("модуль WebKit не загружен"), std::string::npos);
      screenshot("root", (fs::current_path() / "missing-webkit.png").string());
      int h = height(dialog);
      ASSERT_GT(h, 30);
      ASSERT_TRUE(waitUntil(
          [&] {
            click(dialog, 50, h - 14);
            return a.wait(1s) != -1;
          },
          20s, 500ms))
          << "the dialog's Close did not end the start";
      EXPECT_EQ(a.wait(1s), 1);
      EXPECT_NE(readFile(log).find("libwebkit2gtk-4.0.so.37"), std::string::npos) << readFile(log);
    } else {
      EXPECT_EQ(a.wait(60s), 1);
      std::string out = readFile(t / "a.out");
      auto said = lines(out);
      ASSERT_EQ(said.size(), 1u) << out;
      EXPECT_TRUE(said[0].starts_with("qvlauncher: the window did not open: ")) << out;
      EXPECT_NE(said[0].find("libgtk-3.so.0"), std::string::npos) << out;
      EXPECT_NE(readFile(log).find("окно не открылось: нет библиотек GTK"), std::string::npos);
    }
    EXPECT_EQ(headless(in).status, everything);
  }
}

TEST(LauncherWindow, NoDisplayNamesHeadlessAndEndsWithStatus1) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"neither variable", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}},
      {"a display nobody serves", {{"DISPLAY", ":4719"}, {"WAYLAND_DISPLAY", ""}}},
      {"a Wayland socket that is not there",
       {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "qv-no-such-socket"}, {"GDK_BACKEND", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    auto env = c.env;
    env["APPDATA"] = (t / "appdata").string();
    env["XDG_DATA_HOME"] = (t / "share").string();
    Process a(QVLAUNCHER, {}, env, t / "a.out");
    EXPECT_EQ(a.wait(60s), 1);
    std::string out = readFile(t / "a.out");
    auto said = lines(out);
    ASSERT_EQ(said.size(), 1u) << out;
    EXPECT_NE(said[0].find("--headless"), std::string::npos) << out;
    EXPECT_NE(readFile(t / "appdata" / kDataName / "launcher.log").find("окно не открылось"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(t / "share")) << "a start without a window wrote a menu entry";
  }
}

// The window's self-test in the real WebKitGTK window: every check of the built-in test page
// passes, one JSON line each and a summary, and the exit status says so.
TEST(LauncherWindow, WindowSelfTestPassesInTheRealWindow) {
  TempDir t;
  std::map<std::string, std::string> env{{"APPDATA", (t / "appdata").string()},
                                         {"XDG_DATA_HOME", (t / "share").string()}};
  Process run(QVLAUNCHER, {"--window-selftest"}, env, t / "selftest.out");
  int status = run.wait(120s);
  std::string out = readFile(t / "selftest.out");
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> checks;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(R"({"check":)")) {
      checks.push_back(line.substr(10, line.find('"', 10) - 10));
      EXPECT_NE(line.find(R"("ok":true)"), std::string::npos) << line;
    }
  EXPECT_EQ(checks, (std::vector<std::string>{"module", "import", "style", "font", "picture",
                                              "bridge", "frame-refused", "event", "video-range"}))
      << out;
  EXPECT_NE(out.find(R"({"summary":{"passed":9,"failed":0}})"), std::string::npos) << out;
}

}  // namespace
}  // namespace qv
