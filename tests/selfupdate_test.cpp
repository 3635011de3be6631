// The launcher replacing itself, end to end with real processes: a release on a loopback mirror
// offers a newer launcher build (the same program with a payload of a higher build); the old
// launcher downloads it, moves it into place and hands over to its watchdog, which starts the
// new build and keeps it, or puts the old build back when the new one fails.

#include <gtest/gtest.h>

#include "core/base/paths.h"
#include "core/json/reader.h"
#include "core/manifest/hash.h"
#include "platform/child.h"
#include "platform/shortcut.h"
#include "tests/selfupdate_fixture.h"
#ifndef _WIN32
#include <signal.h>

#include <map>

#include "testing/process.h"
#include "testing/xdisplay.h"
#endif

namespace qv::selfupdate_test {
namespace {

struct Launch {
  int status = -1;
  std::vector<std::pair<std::string, std::string>> states;  // state, warning
  std::string out;
};

class SelfUpdateEndToEnd : public SelfUpdateFixture {
 protected:
  // Runs the launcher headless; standard output is read until every process of the chain (the
  // watchdog and the builds it starts inherit it) has closed it.
  Launch launch(const fs::path& exe, const std::vector<std::string>& args) {
    Launch r;
    // Well inside the test's time-out, so a hang shows the output and the launcher's log.
    auto p = testing::runProgram(exe.string(), args, env(), false, std::chrono::seconds(100));
    EXPECT_NE(p.status, -1) << p.out << "\nlauncher.log:\n" << log();
    r.status = p.status;
    r.out = p.out;
    std::size_t pos = 0;
    while (pos < r.out.size()) {
      std::size_t nl = r.out.find('\n', pos);
      if (nl == std::string::npos) nl = r.out.size();
      auto line = json::parse(std::string_view(r.out).substr(pos, nl - pos));
      pos = nl + 1;
      if (!line || !line->get("event") || line->get("event")->text != "state") continue;
      const json::Value* v = line->get("value");
      r.states.emplace_back(v->get("state")->text, v->get("warning")->text);
    }
    return r;
  }

  Launch check(const fs::path& exe) { return launch(exe, {"--headless", "check", "--lang", "en"}); }

  // The program folder, apart from the previous build's file under the current name: Windows
  // keeps the file of a running program, and the watchdog runs from it while the new build
  // starts, so there it goes at a later start.
  std::vector<std::string> programs(const std::string& current) const {
    std::vector<std::string> out = programFolder();
#ifdef _WIN32
    std::erase(out, current + ".old");
#else
    (void)current;
#endif
    return out;
  }
};

// A program name as the system spells it: "Ardenfall.exe" on Windows.
std::string program(const std::string& name) {
  return name + std::string(platform::executableSuffix());
}

// The user's shortcut to the launcher: a desktop entry, or a shell link among the pinned items
// (under APPDATA, which the test points into its own tree).
struct Shortcut {
  fs::path file;
  void make([[maybe_unused]] const fs::path& home, [[maybe_unused]] const fs::path& appdata,
            const fs::path& exe) {
#ifdef _WIN32
    file = appdata / "Microsoft/Internet Explorer/Quick Launch/User Pinned/TaskBar/Ardenfall.lnk";
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(testing::makeShellLink(file, exe, exe));
#else
    file = home / ".local/share/applications/ardenfall.desktop";
    write(file, "[Desktop Entry]\nType=Application\nExec=" + exe.string() +
                    " %U\nIcon=" + exe.string() + "\n");
#endif
  }
  // Its target and icon, "target|icon", or the whole entry.
  std::string read() const {
#ifdef _WIN32
    std::string out;
    platform::editLink(file, [&](platform::Link& l) {
      out = l.target() + "|" + l.icon().first;
      return false;
    });
    return out;
#else
    return readFile(file);
#endif
  }
  static std::string expected(const fs::path& exe) {
#ifdef _WIN32
    return pathUtf8(exe.lexically_normal().make_preferred()) + "|" +
           pathUtf8(exe.lexically_normal().make_preferred());
#else
    return "[Desktop Entry]\nType=Application\nExec=" + exe.string() + " %U\nIcon=" + exe.string() +
           "\n";
#endif
  }
};

TEST_F(SelfUpdateEndToEnd, HeadlessUpdateStaysThenBadBuildsAreRolledBack) {
  fs::path old = build(1, bin / program("qvlauncher"));
  Launch inst = launch(old, {"--headless", "install", "--dir", (t / "game").string()});
  ASSERT_EQ(inst.status, 0) << inst.out;

  // A newer build that wants to be called Ardenfall.
  fs::path two = build(2, t / "published/launcher-2", "Ardenfall");
  const std::string twoHash = manifest::HashFile(two).hash;
  offer(two, 2);
  Shortcut entry;
  entry.make(home, data, old);
  const fs::path renamed = bin / program("Ardenfall");
  Launch upd = check(old);
  EXPECT_EQ(upd.status, 7) << upd.out;  // the old process quit for the new build
  ASSERT_GE(upd.states.size(), 2u) << upd.out;
  EXPECT_EQ(upd.states[1].first, "restart");
  EXPECT_EQ(upd.states.back().first, "ready") << upd.out;  // the new build's own check
  EXPECT_EQ(programs(program("Ardenfall")), std::vector<std::string>{program("Ardenfall")})
      << log();
  EXPECT_EQ(manifest::HashFile(renamed).hash, twoHash);
  EXPECT_EQ(entry.read(), Shortcut::expected(renamed));
  std::string l = log();
  const std::string renamedLine = "после самообновления: файл теперь " + program("Ardenfall");
  for (const char* line : {"самообновление: сборка 1 > 2", "сторож: новая версия работает",
                           "после самообновления: ярлыков исправлено: 1",
                           "после самообновления: сборка 2 работает", renamedLine.c_str()})
    EXPECT_NE(l.find(line), std::string::npos) << line << "\n" << l;

  // A build whose configuration is broken refuses to run after the update: exit 3, rolled back.
  brokenBuild(3, t / "published/launcher-3");
  const std::string threeHash = manifest::HashFile(t / "published/launcher-3").hash;
  offer(t / "published/launcher-3", 3);
  Launch bad = check(renamed);
  EXPECT_EQ(bad.status, 7) << bad.out;
  EXPECT_EQ(programs(program("Ardenfall")), std::vector<std::string>{program("Ardenfall")})
      << log();
  EXPECT_EQ(manifest::HashFile(renamed).hash, twoHash);
  ASSERT_FALSE(bad.states.empty());
  EXPECT_EQ(bad.states.back(), (std::pair<std::string, std::string>{"ready", kRolledBack}))
      << bad.out;
  l = log();
  for (const char* line :
       {"после самообновления: ошибка в настройках: ", "сторож: новая версия упала с кодом 3",
        "сторож: вернул прежнюю версию, новая ("})
    EXPECT_NE(l.find(line), std::string::npos) << line << "\n" << l;

  // The same build is not offered again for a day, and the notice was shown once.
  Launch again = check(renamed);
  EXPECT_EQ(again.status, 0) << again.out;
  ASSERT_FALSE(again.states.empty());
  EXPECT_EQ(again.states.back(), (std::pair<std::string, std::string>{"ready", ""}));
  EXPECT_NE(log().find("самообновление: сборка 3 (" + threeHash.substr(0, 12) +
                       ") недавно не запустилась - пропускаю"),
            std::string::npos);

  // A build that crashes at start is rolled back too.
  offer(crashingBuild(t / "published/launcher-4"), 4);
  Launch crash = check(renamed);
  EXPECT_EQ(crash.status, 7) << crash.out;
  EXPECT_EQ(manifest::HashFile(renamed).hash, twoHash);
  EXPECT_EQ(programs(program("Ardenfall")), std::vector<std::string>{program("Ardenfall")});
  ASSERT_FALSE(crash.states.empty());
  EXPECT_EQ(crash.states.back(), (std::pair<std::string, std::string>{"ready", kRolledBack}));
  EXPECT_NE(log().find("сторож: новая версия упала с кодом " + std::to_string(kCrashCode)),
            std::string::npos)
      << log();
}

#ifndef _WIN32
// Linux lets the file of a running program be deleted. A start while the watchdog runs from
// the previous build (during the new build's health check) leaves that file alone, so the
// watchdog can still put it back; once the watchdog has ended, a start removes it.
TEST_F(SelfUpdateEndToEnd, StartLeavesTheWatchdogsBuildAlone) {
  fs::path exe = build(1, bin / "ardenfall");
  fs::path old = bin / "ardenfall.old";
  fs::copy_file(exe, old);
  auto pairs = env();
  std::map<std::string, std::string> vars(pairs.begin(), pairs.end());
  // The watchdog waits for an old launcher that does not end before the test lets it.
  testing::Process oldLauncher("/bin/sleep", {"300"}, vars, t / "sleep.out");
  fs::path dataDir = data / "QvLauncher-ardenfall";
  testing::Process watchdog(
      old, {"--watchdog", std::to_string(oldLauncher.pid()), exe.string(), dataDir.string()}, vars,
      t / "watchdog.out");
  ASSERT_TRUE(testing::waitUntil(
      [&] { return log().find("сторож: жду закрытия старой версии") != std::string::npos; },
      std::chrono::seconds(60)))
      << readFile(t / "watchdog.out");

  // Nothing is installed: the check ends asking for an install.
  Launch second = check(exe);
  EXPECT_EQ(second.status, 4) << second.out;
  EXPECT_TRUE(fs::exists(old)) << "the start deleted the file the watchdog runs from";

  watchdog.signal(SIGKILL);
  EXPECT_EQ(watchdog.wait(std::chrono::seconds(30)), 128 + SIGKILL);
  Launch third = check(exe);
  EXPECT_EQ(third.status, 4) << third.out;
  EXPECT_FALSE(fs::exists(old)) << "the watchdog has ended; its file stays behind";
}
#endif

}  // namespace
}  // namespace qv::selfupdate_test
