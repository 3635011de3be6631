// The launcher replacing itself with its window open, as a player sees it, under Xvfb: the old
// launcher started without --headless finds a newer build on the loopback mirror, replaces
// itself and quits; its watchdog starts the new build, whose built-in page calls Ready; the new
// build stays and takes the program name. A build with a broken configuration and one that
// crashes at start are rolled back, and the previous build comes back with the notice on screen.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "core/manifest/hash.h"
#include "testing/process.h"
#include "testing/xdisplay.h"
#include "tests/selfupdate_fixture.h"

namespace qv::selfupdate_test {
namespace {

using namespace std::chrono_literals;
using namespace qv::testing;

// Points of the default design at the window's default size (1200 x 700).
constexpr int kBarX = 490, kBarY = 655;  // the middle of the bottom bar's progress bar
constexpr int kButtonFaceX = 1140, kButtonFaceY = 640;  // the main button
// The bottom bar's note line, where the figures or a warning stand.
constexpr int kNoteX = 100, kNoteY = 668, kNoteW = 800, kNoteH = 24;

bool green(const Rgb& c) {
  return c.valid() && c.g > 150 && c.g > c.r + 40;
}
// The warning colour of the default theme (#f5b94a), anti-aliased text included.
bool amber(const Rgb& c) {
  return c.r > 190 && c.g > 130 && c.g < 215 && c.b < 140 && c.r > c.g + 25 && c.g > c.b + 40;
}

std::string commandLine(int pid) {
  std::string s = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(s.begin(), s.end(), '\0', ' ');
  return s;
}

// A launcher window on screen and the process that shows it.
struct Shown {
  std::string window;
  int pid = -1;
};

class SelfUpdateWindow : public SelfUpdateFixture {
 protected:
  void SetUp() override {
    // The watchdog and the builds it starts outlive the launcher the test starts.
    adoptOrphans();
    SelfUpdateFixture::SetUp();
  }

  // Starts the launcher at exe with its window, as a player would.
  std::unique_ptr<Process> open(const fs::path& exe, const std::string& name) {
    auto e = env();
    return std::make_unique<Process>(exe, std::vector<std::string>{},
                                     std::map<std::string, std::string>(e.begin(), e.end()),
                                     t / (name + ".out"));
  }

  // Waits for a visible launcher window whose process (other than notPid) was started with the
  // switch.
  Shown window(const std::string& flag, int notPid = -1) {
    Shown s;
    waitUntil(
        [&] {
          for (const auto& w : findWindows("^Ardenfall$")) {
            int pid = windowPid(w);
            if (pid > 0 && pid != notPid && commandLine(pid).find(flag) != std::string::npos) {
              s = {w, pid};
              return true;
            }
          }
          return false;
        },
        180s, 500ms);
    return s;
  }

  // The page in "ready": a full bar and the play button.
  bool ready(const Shown& s) {
    return green(pixel(s.window, kBarX, kBarY)) &&
           green(pixel(s.window, kButtonFaceX, kButtonFaceY));
  }

  int amberInNote(const Shown& s) {
    auto px = pixels(s.window, kNoteX, kNoteY, kNoteW, kNoteH);
    return static_cast<int>(std::count_if(px.begin(), px.end(), amber));
  }

  bool logged(const std::string& line, std::chrono::seconds timeout = 120s) {
    return waitUntil([&] { return log().find(line) != std::string::npos; }, timeout, 250ms);
  }

  std::string shot(const std::string& name) {
    return screenshot("root", (fs::current_path() / name).string());
  }

  // Closes the window as the desktop would end the program, and waits for the end.
  void close(const Shown& s) {
    kill(s.pid, SIGTERM);
    EXPECT_EQ(waitForExit(s.pid, 60s), 0) << log();
  }
};

TEST_F(SelfUpdateWindow, UpdateStaysThenBadBuildsAreRolledBackWithTheNotice) {
  fs::path old = build(1, bin / "qvlauncher");
  auto inst = testing::runProgram(
      old.string(), {"--headless", "install", "--dir", (t / "game").string()}, env(), false);
  ASSERT_EQ(inst.status, 0) << inst.out;

  // A newer build that wants to be called Ardenfall.
  fs::path two = build(2, t / "published/launcher-2", "Ardenfall");
  const std::string twoHash = manifest::HashFile(two).hash;
  offer(two, 2);

  auto first = open(old, "first");
  // The old build shows its window, finds the new build, replaces itself and quits.
  EXPECT_EQ(first->wait(180s), 0) << readFile(t / "first.out") << log();
  Shown fresh = window("--after-update");
  ASSERT_GT(fresh.pid, 0) << "no window of the new build, see " << shot("selfupdate-none.png")
                          << "\n"
                          << log();
  // Its page called Ready: the health check passed and the watchdog kept it.
  EXPECT_TRUE(logged("после самообновления: сборка 2 работает")) << log();
  EXPECT_TRUE(logged("сторож: новая версия работает")) << log();
  // The old file is gone and the new one carries the program name.
  EXPECT_TRUE(
      waitUntil([&] { return programFolder() == std::vector<std::string>{"Ardenfall"}; }, 120s))
      << log();
  EXPECT_EQ(manifest::HashFile(bin / "Ardenfall").hash, twoHash);
  EXPECT_TRUE(logged("после самообновления: файл теперь Ardenfall")) << log();
  ASSERT_TRUE(waitUntil([&] { return ready(fresh); }, 120s))
      << "the new build's page did not reach ready, see " << shot("selfupdate-fresh.png");
  shot("selfupdate-window.png");  // for a person to look at
  EXPECT_EQ(amberInNote(fresh), 0) << "a warning after a good update";
  close(fresh);

  // A build whose configuration is broken refuses to run after the update: exit 3, rolled back.
  const std::string threeHash = manifest::HashFile(brokenBuild(3, t / "published/launcher-3")).hash;
  offer(t / "published/launcher-3", 3);
  auto second = open(bin / "Ardenfall", "second");
  EXPECT_EQ(second->wait(180s), 0) << readFile(t / "second.out") << log();
  Shown back = window("--rolled-back");
  ASSERT_GT(back.pid, 0) << "the previous build did not come back, see "
                         << shot("selfupdate-broken.png") << "\n"
                         << log();
  for (const char* line :
       {"после самообновления: ошибка в настройках: ", "сторож: новая версия упала с кодом 3",
        "сторож: вернул прежнюю версию, новая ("})
    EXPECT_TRUE(logged(line)) << line << "\n" << log();
  // The notice stands in the bottom bar, and the same build is not offered again.
  EXPECT_TRUE(waitUntil([&] { return ready(back) && amberInNote(back) > 20; }, 120s))
      << "no notice on the restored build's page, see " << shot("selfupdate-no-notice.png");
  shot("selfupdate-rolled-back.png");
  EXPECT_TRUE(logged("самообновление: сборка 3 (" + threeHash.substr(0, 12) +
                     ") недавно не запустилась - пропускаю"))
      << log();
  EXPECT_EQ(programFolder(), std::vector<std::string>{"Ardenfall"}) << log();
  EXPECT_EQ(manifest::HashFile(bin / "Ardenfall").hash, twoHash);
  close(back);

  // A build that crashes at start is rolled back too.
  offer(crashingBuild(t / "published/launcher-4"), 4);
  auto third = open(bin / "Ardenfall", "third");
  EXPECT_EQ(third->wait(180s), 0) << readFile(t / "third.out") << log();
  Shown again = window("--rolled-back", back.pid);
  ASSERT_GT(again.pid, 0) << "the previous build did not come back, see "
                          << shot("selfupdate-crash.png") << "\n"
                          << log();
  EXPECT_TRUE(logged("сторож: новая версия упала с кодом 139")) << log();
  EXPECT_TRUE(waitUntil([&] { return ready(again) && amberInNote(again) > 20; }, 120s))
      << "no notice on the restored build's page, see " << shot("selfupdate-crashed.png");
  EXPECT_EQ(programFolder(), std::vector<std::string>{"Ardenfall"}) << log();
  EXPECT_EQ(manifest::HashFile(bin / "Ardenfall").hash, twoHash);
  close(again);
}

}  // namespace
}  // namespace qv::selfupdate_test
