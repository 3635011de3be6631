// The launcher with its built-in page in the real window under Xvfb, against a loopback mirror:
// the page shows "install", a real pointer click on the main button installs the game, the
// page reaches "ready", and a click on Play starts the test game.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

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
  fs::path game = t / "game", exe = game / "ardenfall";
  fs::create_directories(game);
  auto att = qvpublish({"attach", "--exe", QVLAUNCHER, "--config", (t / "config.json").string(),
                        "--out", exe.string()});
  ASSERT_EQ(att.status, 0) << att.out;
  fs::permissions(exe, fs::perms::owner_all);

  Process launcher(exe, {}, {{"APPDATA", (t / "appdata").string()}}, t / "launcher.out");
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

}  // namespace
}  // namespace qv
