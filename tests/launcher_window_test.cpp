// The built launcher opening its window under Xvfb, as separate processes: one window per
// server on the session bus the test runs on, running without a bus, and no display at all.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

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
  std::map<std::string, std::string> env{{"APPDATA", (t / "appdata").string()}};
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
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (t / "no-bus").string()}},
            t / "a.out");
  ASSERT_TRUE(waitFor(log, "лаунчер: сборка", 90s)) << readFile(t / "a.out");
  EXPECT_TRUE(waitFor(log, "без защиты от второй копии", 5s)) << readFile(log);
  a.signal(SIGTERM);
  EXPECT_EQ(a.wait(30s), 0) << readFile(t / "a.out");
  EXPECT_NE(readFile(log).find("закрыт"), std::string::npos);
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
    Process a(QVLAUNCHER, {}, env, t / "a.out");
    EXPECT_EQ(a.wait(60s), 1);
    std::string out = readFile(t / "a.out");
    auto said = lines(out);
    ASSERT_EQ(said.size(), 1u) << out;
    EXPECT_NE(said[0].find("--headless"), std::string::npos) << out;
    EXPECT_NE(readFile(t / "appdata" / kDataName / "launcher.log").find("окно не открылось"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace qv
