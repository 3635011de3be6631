// The launcher with its built-in page in the real window under Xvfb, against a loopback mirror:
// the page shows "install", a real pointer click on the main button installs the game, the
// page reaches "ready", and a click on Play starts the test game.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "tools/mirror/mirror.h"
#include "tools/qvpublish/testutil.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using publish::test::qvpublish;
using publish::test::readFile;
using publish::test::TempDir;

void write(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool waitUntil(const std::function<bool()>& ok, std::chrono::seconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return ok();
}

struct Rgb {
  int r = -1, g = -1, b = -1;
  bool dark() const { return r >= 0 && r + g + b < 90; }
  // The progress fill and the play button: the second accent, a bright green.
  bool green() const { return g > 150 && g > r + 40; }
};

// One pixel of the window, read back from the X server as a user's screen shows it.
Rgb pixel(const std::string& window, int x, int y) {
  std::string t = run("import -window " + window + " -crop 1x1+" + std::to_string(x) + "+" +
                      std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
  Rgb c;
  // The line after the header: "0,0: (r,g,b)  #RRGGBB  srgb(...)".
  auto at = t.find("  #");
  if (at == std::string::npos || t.size() < at + 9) return c;
  at += 2;
  c.r = std::stoi(t.substr(at + 1, 2), nullptr, 16);
  c.g = std::stoi(t.substr(at + 3, 2), nullptr, 16);
  c.b = std::stoi(t.substr(at + 5, 2), nullptr, 16);
  return c;
}

// Keeps what the window showed, beside the test, for a failure's message.
std::string shot(const std::string& window, const std::string& name) {
  run("import -window " + window + " " + name + " 2>/dev/null");
  return (fs::current_path() / name).string();
}

// Points in the default design at the window's default size (1200 x 700).
constexpr int kBarX = 490, kBarY = 655;         // the middle of the bottom bar's progress bar
constexpr int kButtonX = 1073, kButtonY = 653;  // the main button
constexpr int kButtonFaceX = 1140, kButtonFaceY = 640;

class Process {
 public:
  Process(const fs::path& exe, const fs::path& appdata, const fs::path& out) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      FILE* f = freopen(out.c_str(), "w", stdout);
      (void)f;
      dup2(1, 2);
      setenv("APPDATA", appdata.c_str(), 1);
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Process() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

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

  Process launcher(exe, t / "appdata", t / "launcher.out");
  std::string window;
  ASSERT_TRUE(waitUntil(
      [&] {
        return !(window = run(
                     "xdotool search --onlyvisible --name '^Ardenfall$' 2>/dev/null | head -n 1"))
                    .empty();
      },
      60s))
      << readFile(t / "launcher.out");

  // "install": an empty bar and the play-coloured main button, once the splash has gone.
  ASSERT_TRUE(waitUntil(
      [&] {
        return pixel(window, kBarX, kBarY).dark() &&
               pixel(window, kButtonFaceX, kButtonFaceY).green();
      },
      90s))
      << "the page did not come up in the state install (window " << window << ", see "
      << shot(window, "page_window_install.png") << ")\n"
      << readFile(t / "launcher.out");
  // Under Xvfb, with no window manager, a click that lands while the window is still settling
  // can be lost: press again until the main button leaves "install" (it turns into Stop).
  for (int attempt = 0; attempt < 3; ++attempt) {
    run("xdotool mousemove --window " + window + " " + std::to_string(kButtonX) + " " +
        std::to_string(kButtonY) + " click 1");
    if (waitUntil(
            [&] {
              return fs::exists(game / "data/world.pak") ||
                     !pixel(window, kButtonFaceX, kButtonFaceY).green();
            },
            10s))
      break;
  }

  // The game installs and the page shows "ready": a full bar, and Play where Stop was.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(game / "data/world.pak"); }, 120s))
      << readFile(t / "launcher.out");
  ASSERT_TRUE(waitUntil(
      [&] {
        return pixel(window, kBarX, kBarY).green() &&
               pixel(window, kButtonFaceX, kButtonFaceY).green();
      },
      60s))
      << "the page did not reach ready, see " << shot(window, "page_window_ready.png");
  EXPECT_EQ(readFile(game / "data/world.pak").size(), std::size_t(2) << 20);

  run("xdotool mousemove --window " + window + " " + std::to_string(kButtonX) + " " +
      std::to_string(kButtonY) + " click 1");
  EXPECT_TRUE(waitUntil([&] { return fs::exists(game / "played.txt"); }, 60s))
      << "Play did not start the game";
  EXPECT_TRUE(launcher.running());
}

}  // namespace
}  // namespace qv
