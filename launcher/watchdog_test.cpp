// The watchdog against real child processes: a stand-in new build that signals, exits early or
// stays silent, and a stand-in old build that records how it was started again. Both are small
// programs, so the cases run on Windows as well.

#include "launcher/watchdog.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/manifest/hash.h"
#include "launcher/selfupdate.h"
#include "launcher/test_env.h"
#include "platform/child.h"
#include "platform/process.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::EnvGuard;
using test::readFile;
using test::TempDir;
using test::writeFile;

std::vector<std::string> logLines(const fs::path& p) {
  std::vector<std::string> out;
  std::string text = readFile(p), line;
  for (char c : text) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line.substr(line.find("] ") + 2));
    line.clear();
  }
  return out;
}

// Waits until the file has some content (a started program wrote it).
std::string awaitFile(const fs::path& p) {
  for (int i = 0; i < 200; ++i) {
    std::string s = readFile(p);
    if (!s.empty() && s.back() == '\n') return s;
    std::this_thread::sleep_for(50ms);
  }
  return readFile(p);
}

struct Program {
  TempDir t;
  fs::path exe = t.path() / ("ardenfall" + std::string(platform::executableSuffix()));
  fs::path data = t.path() / "data";
  fs::path record = t.path() / "restarted";
  Logger logger{data / "launcher.log"};
  WatchOptions o;
  EnvGuard env;

  // E is the stand-in new build, E.old the stand-in old build that notes its arguments.
  Program() {
    fs::create_directories(data);
    fs::copy_file(WATCHDOG_CHILD, exe);
    fs::copy_file(PREVIOUS_BUILD, besideExe(exe, ".old"));
    env.set("QV_RECORD", record.string());
    o.oldWait = 5s;
    o.renameTries = 3;
    o.renameEvery = 10ms;
  }
  std::vector<std::string> lines() const { return logLines(data / "launcher.log"); }
  // The old build is back at E.
  bool oldBuildRestored() const { return readFile(exe) == readFile(PREVIOUS_BUILD); }
};

TEST(Watchdog, RaceOfSignalExitAndSilence) {
  struct Case {
    const char* name;
    std::string mode;
    bool executable;
    int status;
    std::string line;  // the deciding log line
    bool rolledBack;
  };
  const Case cases[] = {
      {"signals health, fails afterwards", "signal", true, 0, "сторож: новая версия работает",
       false},
      {"closed with 0 before signalling", "exit0", true, 0,
       "сторож: новую версию закрыли до открытия окна - не откатываю", false},
      {"exits 1 before signalling", "exit1", true, 1, "сторож: новая версия упала с кодом 1", true},
      {"never answers and is killed", "silent", true, 1,
       "сторож: новая версия не открылась за 1.5s", true},
      {"cannot start", "exit0", false, 1, "сторож: новая версия не запускается: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    env.set("QV_CHILD_MODE", c.mode);
    Program p;
    // No system starts a file that is not a program.
    if (!c.executable) writeFile(p.exe, "not a program\n");
    const std::string newHash = manifest::HashFile(p.exe).hash;
    p.o.handOn = {"--headless", "check"};
    auto started = std::chrono::steady_clock::now();
    // Only the silent build is meant to meet the time-out; the others get one that a loaded
    // machine's slow start cannot reach, so what decides is what they did.
    const auto timeout = c.mode == "silent" ? std::chrono::milliseconds(1500) : 60000ms;
    int status = watch(0, p.exe, p.data, timeout, p.logger, p.o);
    EXPECT_EQ(status, c.status);
    auto log = p.lines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "сторож: жду закрытия старой версии (pid 0)");
    EXPECT_TRUE(log[1].starts_with(c.line)) << log[1];
    if (!c.rolledBack) {
      EXPECT_EQ(log.size(), 2u);
      EXPECT_EQ(manifest::HashFile(p.exe).hash, newHash);
      EXPECT_TRUE(fs::exists(besideExe(p.exe, ".old")));
      EXPECT_FALSE(isBad(p.data, newHash));
      if (c.mode == "exit0") {
        EXPECT_LT(std::chrono::steady_clock::now() - started, timeout) << "it waited out the time";
      }
      continue;
    }
    ASSERT_EQ(log.size(), 3u) << testing::PrintToString(log);
    EXPECT_EQ(log[2], "сторож: вернул прежнюю версию, новая (" + newHash.substr(0, 12) +
                          ") не ставится сутки");
    EXPECT_EQ(awaitFile(p.record), "--rolled-back --headless check\n");
    EXPECT_TRUE(p.oldBuildRestored());
    EXPECT_FALSE(fs::exists(besideExe(p.exe, ".old")));
    EXPECT_FALSE(fs::exists(besideExe(p.exe, ".bad")));
    EXPECT_TRUE(isBad(p.data, newHash));
  }
}

TEST(Watchdog, WaitsForTheOldProcessFirst) {
  EnvGuard env;
  env.set("QV_CHILD_MODE", "exit0");
  Program p;
  auto old = platform::Child::start(PREVIOUS_BUILD, {"--sleep", "500"}, p.t.path());
  ASSERT_TRUE(old);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(watch((*old)->pid(), p.exe, p.data, 10s, p.logger, p.o), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  (*old)->wait({});

  // A process id that no longer exists: on at once.
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(watch((*old)->pid(), p.exe, p.data, 10s, p.logger, p.o), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

TEST(Watchdog, TooFewArgumentsStartNothing) {
  EXPECT_EQ(runWatchdog({"123", "/nowhere/ardenfall"}), 2);
  EXPECT_EQ(runWatchdog({}), 2);
}

TEST(Watchdog, RollbackWithABusyFile) {
  struct Case {
    const char* name;
    std::function<void(Program&)> setup;
    std::string line;
    bool restored;
  };
  const Case cases[] = {
      // A non-empty folder at E.bad: the rejected build cannot be moved there.
      {"the rejected build stays busy",
       [](Program& p) {
         fs::create_directories(besideExe(p.exe, ".bad"));
         writeFile(besideExe(p.exe, ".bad") / "held", "");
       },
       "сторож: не убрать новую версию: ", false},
      {"busy for a moment",
       [](Program& p) {
         fs::create_directories(besideExe(p.exe, ".bad"));
         writeFile(besideExe(p.exe, ".bad") / "held", "");
         p.o.renameTries = 50;
         p.o.renameEvery = 20ms;
       },
       "сторож: вернул прежнюю версию", true},
      {"the old build is gone", [](Program& p) { fs::remove(besideExe(p.exe, ".old")); },
       "сторож: не вернуть старую версию: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    c.setup(p);
    std::jthread release;
    if (c.restored)
      release = std::jthread([&] {
        std::this_thread::sleep_for(150ms);
        fs::remove_all(besideExe(p.exe, ".bad"));
      });
    std::string newBuild = readFile(p.exe);
    rollback(p.exe, p.data, p.logger, p.o);
    if (release.joinable()) release.join();
    auto log = p.lines();
    ASSERT_EQ(log.size(), 1u) << testing::PrintToString(log);
    EXPECT_TRUE(log[0].starts_with(c.line)) << log[0];
    if (c.restored) {
      EXPECT_TRUE(p.oldBuildRestored());
      EXPECT_EQ(awaitFile(p.record), "--rolled-back\n");
    } else {
      EXPECT_EQ(readFile(p.exe), newBuild);  // still a launcher at E
      EXPECT_FALSE(isBad(p.data, manifest::HashBytes(newBuild)));
    }
  }
}

TEST(Watchdog, DurationText) {
  EXPECT_EQ(durationText(2min), "2m0s");
  EXPECT_EQ(durationText(90s), "1m30s");
  EXPECT_EQ(durationText(1500ms), "1.5s");
  EXPECT_EQ(durationText(300ms), "300ms");
  EXPECT_EQ(durationText(2h), "2h0m0s");
}

}  // namespace
}  // namespace qv::app
