// The self-update decision and the renames around the executable, in a real folder with a fake
// download, plus the bad-build memory and the program-name rename.

#include "launcher/selfupdate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "core/base/strings.h"
#include "core/manifest/hash.h"
#include "launcher/leftovers.h"
#include "launcher/test_env.h"
#include "platform/child.h"
#include "platform/process.h"
#include "platform/session.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::readFile;
using test::TempDir;
using test::writeFile;

const char* const kLeftovers[] = {".new", ".new.part", ".new.gz.part", ".new.new", ".bad"};

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A program folder with the running build at E, a data folder with a saved pointer, and an
// updater that "downloads" the new build.
struct Folder {
  TempDir t;
  fs::path exe = t.path() / "bin" / "ardenfall";
  fs::path data = t.path() / "data";
  std::string newBuild = "new build";
  manifest::Launcher published;
  std::vector<std::string> log() const { return lines(data / "launcher.log"); }
  Logger logger{data / "launcher.log"};
  std::vector<std::string> watchdogs;  // the old file each started watchdog ran from
  int quits = 0;
  int renames = 0;
  int failRename = 0;  // the rename of this number fails (1 is the first)
  Error downloadErr;
  Error watchdogErr;
  SelfUpdateEnv env;

  Folder() {
    fs::create_directories(exe.parent_path());
    fs::create_directories(data);
    writeFile(exe, "old build");
    writeFile(data / "pointer.json", "{\"signed\": true}");
    published.Build = 8;
    published.Hash = manifest::HashBytes(newBuild);
    env.build = 7;
    env.exe = exe;
    env.dataDir = data;
    env.log = &logger;
    env.ownHash = [this] { return manifest::HashFile(exe).hash; };
    env.download = [this](std::stop_token, const manifest::Launcher& l, const fs::path& dest) {
      EXPECT_EQ(l.Hash, published.Hash);
      if (downloadErr) {
        // A transfer that broke off leaves its partial files behind.
        for (const char* s : {".new.part", ".new.gz.part", ".new.new"})
          writeFile(besideExe(exe, s), "part");
        return downloadErr;
      }
      writeFile(dest, newBuild);
      return Error();
    };
    env.startWatchdog = [this](const fs::path& old, const fs::path& e, const fs::path& d) {
      EXPECT_EQ(e, exe);
      EXPECT_EQ(d, data);
      watchdogs.push_back(old.filename().string());
      return watchdogErr;
    };
    env.rename = [this](const fs::path& from, const fs::path& to) -> Error {
      if (++renames == failRename) return Error::text("rename refused");
      std::error_code ec;
      fs::rename(from, to, ec);
      return ec ? Error::text(ec.message()) : Error();
    };
    env.quit = [this] { ++quits; };
  }

  static std::vector<std::string> lines(const fs::path& p) {
    std::vector<std::string> out;
    std::string text = readFile(p), line;
    for (char c : text) {
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line.substr(line.find("] ") + 2));
        line.clear();
      } else {
        line += c;
      }
    }
    return out;
  }

  bool run() { return selfUpdate({}, published, env); }
};

TEST(SelfUpdate, StopRulesInOrder) {
  struct Case {
    const char* name;
    std::function<void(Folder&)> setup;
    bool replaced;
    std::string logLine;  // the one line logged; empty for none
  };
  const Case cases[] = {
      {"no launcher in the release", [](Folder&) {}, false, ""},
      {"switched off in the configuration", [](Folder& f) { f.env.enabled = false; }, false, ""},
      {"development run", [](Folder& f) { f.env.dev = true; }, false, ""},
      {"same build", [](Folder& f) { f.published.Build = 7; }, false, ""},
      {"older build", [](Folder& f) { f.published.Build = 6; }, false, ""},
      {"forced, same file",
       [](Folder& f) {
         f.published.Force = true;
         f.published.Hash = manifest::HashBytes("old build");
       },
       false, ""},
      {"newer build, same file",
       [](Folder& f) { f.published.Hash = manifest::HashBytes("old build"); }, false, ""},
      {"forced, older build, other file",
       [](Folder& f) {
         f.published.Force = true;
         f.published.Build = 3;
       },
       true, "самообновление: сборка 7 > 3"},
      {"failed to start within the day",
       [](Folder& f) { rememberBad(f.data, f.published.Hash, nowSeconds() - 60); }, false,
       "самообновление: сборка 8 (" + manifest::HashBytes("new build").substr(0, 12) +
           ") недавно не запустилась - пропускаю"},
      {"no saved pointer", [](Folder& f) { fs::remove(f.data / "pointer.json"); }, false, ""},
      {"program folder not writable",
       [](Folder& f) { f.env.exe = "/proc/ardenfall"; },  // refuses even root
       false, "самообновление: нет прав на запись в /proc"},
      {"old file busy",
       [](Folder& f) {
         fs::create_directories(besideExe(f.exe, ".old"));
         writeFile(besideExe(f.exe, ".old") / "watchdog-lock", "");
       },
       false, "самообновление: " + std::string("(busy)")},
      {"newer build", [](Folder&) {}, true, "самообновление: сборка 7 > 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    c.setup(f);
    std::optional<manifest::Launcher> published = f.published;
    if (std::string(c.name) == "no launcher in the release") published.reset();
    const fs::path dir = f.exe.parent_path();
    auto before = listing(dir);
    bool replaced = selfUpdate({}, published, f.env);
    EXPECT_EQ(replaced, c.replaced);
    std::vector<std::string> logged = f.log();
    if (c.replaced) {
      EXPECT_EQ(readFile(f.exe), "new build");
      EXPECT_EQ(readFile(besideExe(f.exe, ".old")), "old build");
      EXPECT_EQ(f.watchdogs, std::vector<std::string>{"ardenfall.old"});
      EXPECT_EQ(f.quits, 1);
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0], c.logLine);
      continue;
    }
    EXPECT_EQ(listing(dir), before) << "the program folder was touched";
    EXPECT_EQ(readFile(f.exe), "old build");
    EXPECT_TRUE(f.watchdogs.empty());
    EXPECT_EQ(f.quits, 0);
    if (c.logLine.empty()) {
      EXPECT_TRUE(logged.empty()) << logged[0];
    } else if (c.logLine.ends_with("(busy)")) {
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_TRUE(logged[0].starts_with("самообновление: " + besideExe(f.exe, ".old").string() +
                                        " занят: "))
          << logged[0];
    } else {
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0], c.logLine);
    }
  }
}

TEST(SelfUpdate, EveryFailureLeavesTheOldBuildAndNoLeftovers) {
  struct Case {
    const char* name;
    std::function<void(Folder&)> setup;
    std::string logLine;
  };
  const Case cases[] = {
      {"download fails",
       [](Folder& f) {
         f.downloadErr = Error::text("mirror gone");
         writeFile(besideExe(f.exe, ".bad"), "a rejected build from before");
       },
       "самообновление: не скачалось: mirror gone"},
      {"moving the running file aside fails", [](Folder& f) { f.failRename = 1; },
       "самообновление: rename refused"},
      {"moving the new file in fails", [](Folder& f) { f.failRename = 2; },
       "самообновление: rename refused"},
      {"the watchdog does not start",
       [](Folder& f) { f.watchdogErr = Error::text("no such program"); },
       "самообновление: сторож не запустился: no such program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    c.setup(f);
    EXPECT_FALSE(f.run());
    EXPECT_EQ(readFile(f.exe), "old build");
    EXPECT_EQ(listing(f.exe.parent_path()), std::vector<std::string>{"ardenfall"});
    EXPECT_EQ(f.quits, 0);
    auto log = f.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "самообновление: сборка 7 > 8");
    EXPECT_EQ(log[1], c.logLine);
  }
}

// The previous build's file while a watchdog still runs from it (a second update offered during
// a health check): Linux would let it be deleted, and the watchdog could not put it back.
TEST(SelfUpdate, AnOldBuildThatRunsStopsTheUpdate) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows itself refuses to delete the file of a running program";
#endif
  Folder f;
  fs::path old = besideExe(f.exe, ".old");
  fs::copy_file(WATCHDOG_CHILD, old);
  fs::path ready = f.t.path() / "held";
  EnvGuard env;
  env.set("QV_CHILD_MODE", "hold");
  env.set("QV_CHILD_READY", ready.string());
  auto watchdog = platform::Child::start(old, {}, f.t.path());
  ASSERT_TRUE(watchdog) << watchdog.error().message();
  for (int i = 0; i < 3000 && !fs::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(ready)) << "the stand-in watchdog did not start";

  EXPECT_FALSE(f.run());
  EXPECT_TRUE(fs::exists(old));
  EXPECT_EQ(readFile(f.exe), "old build");
  auto log = f.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("самообновление: " + old.string() + " занят: ")) << log[0];

  (*watchdog)->kill();
  (*watchdog)->wait({});
  EXPECT_TRUE(f.run()) << "the watchdog has ended";
  EXPECT_EQ(readFile(old), "old build");
}

#ifndef _WIN32
// Anyone who may read the launcher file may lock it; a start neither waits for that nor fails.
TEST(SelfUpdate, AForeignLockOnTheProgramFileDoesNotHoldUpAStart) {
  TempDir t;
  fs::path exe = t.path() / "ardenfall";
  fs::copy_file(WATCHDOG_CHILD, exe);
  int fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  fs::path ready = t.path() / "held";
  EnvGuard env;
  env.set("QV_CHILD_MODE", "hold");
  env.set("QV_CHILD_READY", ready.string());
  auto child = platform::Child::start(exe, {}, t.path());
  ASSERT_TRUE(child) << child.error().message();
  for (int i = 0; i < 1500 && !fs::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(ready)) << "the start waited for the lock";
  ::close(fd);
  (*child)->kill();
  (*child)->wait({});
}

// The old build hands its hold on the file to the watchdog it starts from it and ends; a start
// in the moment before the watchdog's own start-up would otherwise find the file free and
// delete it, and a rollback would then have nothing to put back.
TEST(SelfUpdate, TheWatchdogHoldsItsFileFromTheStart) {
  TempDir t;
  fs::path old = t.path() / "ardenfall.old";
  fs::copy_file(WATCHDOG_CHILD, old);
  fs::path ready = t.path() / "held";
  EnvGuard env;
  env.set("QV_CHILD_MODE", "handon");
  env.set("QV_CHILD_READY", ready.string());
  auto parent = platform::Child::start(old, {}, t.path());
  ASSERT_TRUE(parent) << parent.error().message();
  auto code = (*parent)->wait({});
  ASSERT_TRUE(code);
  ASSERT_EQ(*code, 0);
  // The old build has ended; its watchdog has not reached its own start-up yet.
  ASSERT_FALSE(fs::exists(ready));
  Error e = platform::removeUnlessRunning(old);
  EXPECT_TRUE(e) << "the watchdog's file was free to delete";
  EXPECT_TRUE(fs::exists(old));
  for (int i = 0; i < 1500 && readFile(ready).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string pid = readFile(ready);
  ASSERT_FALSE(pid.empty()) << "the watchdog did not start";
  EXPECT_TRUE(platform::removeUnlessRunning(old)) << "the watchdog let its file go";
  ::kill(static_cast<pid_t>(std::stoll(pid)), SIGKILL);
  for (int i = 0; i < 500 && platform::removeUnlessRunning(old); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(old)) << "the file stayed held after the watchdog ended";
}

// Where the file system cannot lock (NFS: no exclusive lock on a read-only descriptor; Windows
// never answers so) nobody can tell whether a watchdog runs from E.old. The update goes on, the log
// says why, and the rename replaces the file; otherwise no self-update would ever run again there.
TEST(SelfUpdate, AFileSystemWithoutLocksDoesNotStallTheUpdate) {
  Folder f;
  writeFile(besideExe(f.exe, ".old"), "a build from before");
  f.env.removeUnlessRunning = [](const fs::path&) { return platform::errNoLocks(); };
  EXPECT_TRUE(f.run());
  EXPECT_EQ(readFile(f.exe), "new build");
  EXPECT_EQ(readFile(besideExe(f.exe, ".old")), "old build");
  auto log = f.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].starts_with("самообновление: файловая система не блокирует " +
                                 besideExe(f.exe, ".old").string()))
      << log[0];
  EXPECT_EQ(log[1], "самообновление: сборка 7 > 8");
}
#endif

TEST(SelfUpdate, TheNewFileGetsTheRunningFilesModes) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no mode bits to carry over";
#endif
  Folder f;
  fs::permissions(f.exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(f.run());
  EXPECT_EQ(fs::status(f.exe).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(SelfUpdate, BadBuildMemoryLastsExactlyADay) {
  TempDir t;
  fs::path data = t.path() / "data" / "nested";
  const std::int64_t now = 1'700'000'000;
  std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  EXPECT_FALSE(isBad(data, a, now));  // no file
  rememberBad(data, a, now - 86399);
  rememberBad(data, b, now - 86400 - 5);  // dropped at the next write once a day old
  EXPECT_TRUE(isBad(data, a, now));
  EXPECT_FALSE(isBad(data, a, now + 1));  // 86,400 s: no longer bad
  EXPECT_FALSE(isBad(data, b, now));
  EXPECT_FALSE(isBad(data, c, now));
  rememberBad(data, c, now);
  auto kept = loadBad(data);
  EXPECT_EQ(kept, (std::map<std::string, std::int64_t>{{a, now - 86399}, {c, now}}));
#ifndef _WIN32  // Windows files have no mode bits
  struct stat st {};
  ASSERT_EQ(::stat((data / "selfupdate.json").c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0644u & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
#endif

  rememberBad(data, a, now + 10);  // the same hash again: its time is renewed
  EXPECT_EQ(loadBad(data)[a], now + 10);

  writeFile(data / "selfupdate.json", "not json");
  EXPECT_TRUE(loadBad(data).empty());
  EXPECT_FALSE(isBad(data, a, now));
  rememberBad(data, a, now);
  EXPECT_TRUE(isBad(data, a, now));
}

TEST(SelfUpdate, RenameExe) {
  struct Case {
    const char* name;
    std::string file;
    std::string program;
    std::vector<std::string> present;  // other files in the folder
    std::string result;                // the resulting file name, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"to the program name", "qvlauncher", "Ardenfall", {}, "Ardenfall", true},
      {"already named so", "Ardenfall", "Ardenfall", {}, "Ardenfall", true},
      {"the same name in another case", "ardenfall", "ARDENFALL", {}, "ardenfall", true},
      {"the target exists",
       "qvlauncher",
       "Ardenfall",
       {"Ardenfall"},
       "файл Ardenfall уже есть",
       false},
      {"a folder at the target",
       "qvlauncher",
       "Ardenfall",
       {"Ardenfall/"},
       "файл Ardenfall уже есть",
       false},
  };
  // Program files carry the system's suffix (".exe" on Windows).
  const std::string sfx(platform::executableSuffix());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    fs::path exe = t.path() / (c.file + sfx);
    writeFile(exe, "launcher");
    for (const auto& p : c.present) {
      if (p.ends_with("/"))
        fs::create_directories(t.path() / (p.substr(0, p.size() - 1) + sfx));
      else
        writeFile(t.path() / (p + sfx), "other");
    }
    auto r = renameExe(exe, c.program);
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, t.path() / (c.result + sfx));
      EXPECT_EQ(readFile(*r), "launcher");
    } else {
      EXPECT_EQ(r.error().message(), replaceAll(c.result, c.program, c.program + sfx));
      EXPECT_EQ(readFile(exe), "launcher");
    }
  }
}

}  // namespace
}  // namespace qv::app
