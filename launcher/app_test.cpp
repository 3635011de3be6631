// Update runs driven through a shell that records events, against a loopback mirror serving
// releases made by qvpublish.

#include "launcher/app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/base/paths.h"
#include "core/base/version.h"
#include "core/i18n/catalog.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "launcher/app_fixture.h"
#include "platform/session.h"
#include "shell/headless.h"
#include "testing/testutil.h"
#include "tools/mirror/mirror.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using test::AppTest;
using testing::qvpublish;
using testing::TempDir;

// This binary links the library's own switch, which the launcher we ship has off.
TEST_F(AppTest, StatisticsUnavailableWithTheSwitchOff) {
  App& a = start(R"(, "statsUrl": "https://stats.example.net/")", {}, false);
  EXPECT_FALSE(statsFeature());
  EXPECT_FALSE(a.statsEnabled());
  EXPECT_FALSE(a.GetSettings().Stats);
}

TEST_F(AppTest, InstallThenStartUpToDate) {
  App& a = start();
  a.waitIdle();
  auto first = shell_->states();
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0].state(), "working");
  EXPECT_EQ(first.back().state(), "install");
  EXPECT_EQ(first.back().num("diskBytes"), 100000 + 9 + 5);
  EXPECT_GT(first.back().num("free"), 0);

  a.Install();
  a.waitIdle();
  auto done = shell_->states().back();
  EXPECT_EQ(done.state(), "ready");
  EXPECT_EQ(done.message(), "Game installed");
  EXPECT_TRUE(shell_->sawProgress("manifest"));
  EXPECT_TRUE(shell_->sawProgress("download"));
  EXPECT_EQ(readFile(game_ / "system/qv.exe"), "client v1");

  start().waitIdle();
  auto again = shell_->states();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].state(), "working");
  EXPECT_EQ(again[1].state(), "ready");
  EXPECT_EQ(again[1].message(), "Ready to play");
  EXPECT_EQ(again[1].num("seq"), 2);
}

// The test's game folder lies in the system's temporary folder: the offer warns in the player's
// language, in this platform's words, and proposes a folder of the player's own.
TEST_F(AppTest, OfferWarnsOfATemporaryFolder) {
  ASSERT_EQ(badFolder(game_), "folder.temp");
  App& a = start(R"(, "serverName": "Ardenfall")");
  a.waitIdle();
  auto s = shell_->states().back();
  EXPECT_EQ(s.state(), "install");
  EXPECT_EQ(s.warning(), i18n::T("warn.bad_folder", {"reason", Error::keyed("folder.temp")}));
  EXPECT_EQ(s.value.get("suggest")->text, suggestFolder("Ardenfall"));
  for (const char* lang : {"en", "ru", "uk"}) {
    SCOPED_TRACE(lang);
    i18n::Set(lang);
    a.Restate();
    const std::string w = shell_->states().back().warning();
    EXPECT_NE(w.find(i18n::T("folder.temp")), std::string::npos) << w;
#ifndef _WIN32
    EXPECT_EQ(w.find("Windows"), std::string::npos) << w;
#endif
  }
}

// Sleep is held off while files download, with the reason the system shows, and only then.
TEST_F(AppTest, DownloadHoldsOffSleep) {
  struct Held {
    std::mutex mu;
    std::vector<std::string> reasons;
    int released = 0;
  };
  auto held = std::make_shared<Held>();
  Hooks h;
  h.inhibitSleep = [held](const std::string& why) -> std::function<void()> {
    std::lock_guard lock(held->mu);
    held->reasons.push_back(why);
    return [held] {
      std::lock_guard lock(held->mu);
      ++held->released;
    };
  };
  App& a = start("", h);
  a.waitIdle();
  a.Install();
  a.waitIdle();
  ASSERT_EQ(shell_->states().back().state(), "ready");
  start("", h).waitIdle();  // up to date: nothing downloads
  std::lock_guard lock(held->mu);
  EXPECT_EQ(held->reasons, std::vector<std::string>{"Game update download"});
  EXPECT_EQ(held->released, 1);
}

TEST_F(AppTest, UpdateAndVerifyRepairs) {
  install();
  writeFile(tmp_ / "v2/system/qv.exe", "client v2");
  writeFile(tmp_ / "v2/data/a.pak", std::string(100000, 'a'));
  writeFile(tmp_ / "v2/new.txt", "new");
  publish("v2", 2);
  writeFile(game_ / "mine.txt", "the player's own file");
  start().waitIdle();
  EXPECT_EQ(shell_->states().back().message(), "Update installed");
  EXPECT_EQ(readFile(game_ / "system/qv.exe"), "client v2");
  EXPECT_FALSE(fs::exists(game_ / "readme.txt"));
  EXPECT_EQ(readFile(game_ / "mine.txt"), "the player's own file");

  // Same size and time, other bytes: only a verification notices. The time is a whole second,
  // which every system's call for setting it keeps (MinGW's sets whole seconds only); a start
  // takes it in first.
  const fs::path pak = game_ / "data/a.pak";
  auto when = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(pak));
  fs::last_write_time(pak, when);
  start().waitIdle();
  EXPECT_EQ(shell_->states().back().message(), "Ready to play");
  writeFile(pak, std::string(100000, 'b'));
  fs::last_write_time(pak, when);
  App& a = start();
  a.waitIdle();
  EXPECT_EQ(shell_->states().back().message(), "Ready to play");
  a.Verify();
  a.waitIdle();
  EXPECT_EQ(shell_->states().back().message(), "Update installed");
  EXPECT_EQ(readFile(game_ / "data/a.pak"), std::string(100000, 'a'));
  a.Verify();
  a.waitIdle();
  EXPECT_EQ(shell_->states().back().message(), "All files are fine");
}

TEST_F(AppTest, OfflineWhenInstalledElseRetrying) {
  install();
  server_.stop();
  start().waitIdle();
  auto s = shell_->states().back();
  EXPECT_EQ(s.state(), "offline");
  EXPECT_FALSE(s.message().empty());

  // Offline play switched off: a foreground run retries with growing delays.
  std::vector<std::int64_t> announced;
  Hooks h;
  std::atomic<int> waits{0};
  h.wait = [&](std::chrono::milliseconds, std::stop_token st) {
    if (++waits >= 6) {
      // keep waiting until cancelled
      for (int i = 0; i < 2000 && !st.stop_requested(); ++i) std::this_thread::sleep_for(1ms);
      return !st.stop_requested();
    }
    return true;
  };
  App& a = start(R"(, "offlinePlay": false)", std::move(h));
  shell_->waitState(2 * 6);  // working, retrying x6 with working in between
  a.Cancel();
  a.waitIdle();
  for (const auto& e : shell_->states())
    if (e.state() == "retrying") announced.push_back(e.num("retryIn"));
  ASSERT_GE(announced.size(), 6u);
  EXPECT_EQ(std::vector<std::int64_t>(announced.begin(), announced.begin() + 6),
            (std::vector<std::int64_t>{5, 10, 20, 30, 60, 60}));
  auto last = shell_->states().back();
  EXPECT_EQ(last.state(), "paused");
  EXPECT_EQ(last.message(), "Download stopped");
}

TEST_F(AppTest, BackgroundRunsHideQuietOutcomesAndYieldToForeground) {
  install();
  App& a = start();
  a.waitIdle();
  std::size_t n = shell_->stateCount();
  a.runWith(false, false, true, false);  // quiet, nothing to do: hidden
  a.waitIdle();
  EXPECT_EQ(shell_->stateCount(), n);
  EXPECT_EQ(a.GetState().State, "ready");

  // A quiet run stuck on a stalling mirror is cancelled by Check, which then runs.
  auto fault = mirror::parseFault("manifest.json:stall=0,stall-ms=10000");
  ASSERT_TRUE(fault);
  server_.setFaults({*fault});
  a.runWith(false, false, true, false);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(a.isBusy());
  EXPECT_TRUE(a.isQuiet());
  server_.setFaults({});
  a.Check();
  a.waitIdle();
  auto after = shell_->states(n);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].state(), "working");
  EXPECT_EQ(after[1].state(), "ready");
}

TEST_F(AppTest, NewerLauncherNeeded) {
  publish("v1", 2, {"--min-launcher", "5"});
  start().waitIdle();
  auto s = shell_->states().back();
  EXPECT_EQ(s.state(), "error");
  EXPECT_EQ(s.message(), i18n::T("err.need_new_launcher"));
}

TEST_F(AppTest, DiskSpaceRefusesWithFormattedSizes) {
  Hooks h;
  h.diskFree = [](const fs::path&) { return std::int64_t(2048); };
  App& a = start("", std::move(h));
  a.waitIdle();
  a.Install();
  a.waitIdle();
  auto s = shell_->states().back();
  EXPECT_EQ(s.state(), "error");
  EXPECT_NE(s.message().find("Not enough disk space"), std::string::npos) << s.message();
  EXPECT_NE(s.message().find("2 KB free"), std::string::npos) << s.message();
  EXPECT_FALSE(fs::exists(game_ / "system/qv.exe"));

  Hooks unknown;
  unknown.diskFree = [](const fs::path&) { return std::int64_t(-1); };
  App& b = start("", std::move(unknown));
  b.waitIdle();
  b.Install();
  b.waitIdle();
  EXPECT_EQ(shell_->states().back().state(), "ready");
}

TEST_F(AppTest, NoticeRestateAndReady) {
  install();
  App& a = start("", {}, false);
  a.setNotice(Error::keyed("msg.rolled_back"));
  a.startup(shell_.get());
  a.waitIdle();
  auto first = shell_->states().back();
  EXPECT_EQ(first.warning(), i18n::T("msg.rolled_back"));
  a.Check();
  a.waitIdle();
  EXPECT_EQ(shell_->states().back().warning(), "");

  State r1 = a.Ready();
  State r2 = a.Ready();
  EXPECT_EQ(r1.Seq, r2.Seq);
  EXPECT_EQ(r2.State, "ready");

  auto before = shell_->states().back();
  i18n::Set("ru");
  a.Restate();
  auto ru = shell_->states().back();
  EXPECT_EQ(ru.num("seq"), before.num("seq") + 1);
  EXPECT_EQ(ru.state(), "ready");
  EXPECT_NE(ru.message(), before.message());
  EXPECT_EQ(ru.message(), i18n::T("msg.ready"));
}

TEST_F(AppTest, BridgeOperations) {
  App& a = start(R"(, "theme": [1], "links": [{"title": {"en": "Site", "ru": "Сайт"},
      "url": "https://ardenfall.net"}], "newsUrl": "https://ardenfall.net/news")",
                 {}, false);
  Info in = a.GetInfo();
  EXPECT_TRUE(in.Theme.isObject());
  EXPECT_TRUE(in.Theme.members.empty());
  ASSERT_EQ(in.Links.size(), 1u);
  EXPECT_EQ(in.Links[0].Title, "Site");
  EXPECT_TRUE(in.HasNews);
  EXPECT_FALSE(in.HasStatus);
  ASSERT_EQ(in.Keys.size(), 1u);
  EXPECT_EQ(in.Keys[0].size(), 16u);
  EXPECT_EQ(in.Version, versionText());  // the program's, beside the payload's build

  i18n::Override("de", {{"_name", "Deutsch"}, {"btn.play", "Spielen"}});
  i18n::Set("de");
  Locale l = a.GetLocale();
  EXPECT_EQ(l.Lang, "de");
  EXPECT_EQ(l.Strings.at("btn.play"), "Spielen");
  EXPECT_EQ(l.Strings.at("btn.install"), i18n::Builtin().at("en").at("btn.install"));

  a.startup(shell_.get());
  a.waitIdle();
  a.OpenURL("ftp://x");
  a.OpenURL("HTTPS://x");
  a.OpenURL("https://ardenfall.net");
  EXPECT_EQ(shell_->opened(), std::vector<std::string>{"https://ardenfall.net"});

#ifdef _WIN32
  platform::setEnv("USERPROFILE", pathUtf8(tmp_.path()));
  const std::string masked = "%USERPROFILE%\\game";
#else
  platform::setEnv("HOME", pathUtf8(tmp_.path()));
  const std::string masked = "%USERPROFILE%/game";
#endif
  a.log().Printf("a line about %s", (tmp_ / "game").string());
  ASSERT_FALSE(a.CopyReport());
  std::string report = shell_->clip();
  EXPECT_TRUE(report.starts_with("QvLauncher ardenfall, build 1, " +
                                 std::string(platform::systemName()) + "/amd64\n"))
      << report;
  EXPECT_NE(report.find("\nlauncher: " + versionLine("qvlauncher") + "\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("state: install"), std::string::npos) << report;
  EXPECT_EQ(report.find(tmp_.path().string()), std::string::npos) << report;
  EXPECT_NE(report.find(masked), std::string::npos) << report;
}

// The page's one start-up call answers with everything its first screen draws, in the player's
// language, and with the latest state.
TEST_F(AppTest, StartAnswersTheFirstScreenInThePlayersLanguage) {
  App& a =
      start(R"(, "serverName": "Ardenfall", "tagline": {"en": "Old realm", "ru": "Старое царство"},
      "theme": {"effects": {"preloader": "plain"}}, "newsUrl": "https://ardenfall.net/news")",
            {}, false);
  a.startup(shell_.get());
  a.waitIdle();
  std::ostringstream out;
  shell::HeadlessShell sh(shell::HeadlessPlan{}, out);
  a.bind(sh);
  for (const char* lang : {"ru", "en"}) {
    SCOPED_TRACE(lang);
    i18n::Set(lang);
    auto answer = sh.call("Start", "[]");
    ASSERT_TRUE(answer);
    auto v = json::parse(*answer);
    ASSERT_TRUE(v && v->isObject()) << *answer;
    // Each part is what its own operation answers.
    EXPECT_EQ(json::write(*v->get("locale")), json::write(a.GetLocale()));
    EXPECT_EQ(json::write(*v->get("info")), json::write(a.GetInfo()));
    EXPECT_EQ(json::write(*v->get("settings")), json::write(a.GetSettings()));
    EXPECT_EQ(json::write(*v->get("state")), json::write(a.GetState()));
    EXPECT_EQ(v->get("locale")->get("lang")->text, lang);
    EXPECT_EQ(v->get("locale")->get("strings")->get("btn.play")->text, i18n::T("btn.play"));
    EXPECT_EQ(v->get("info")->get("serverName")->text, "Ardenfall");
    EXPECT_EQ(v->get("info")->get("tagline")->text,
              std::string(lang) == "ru" ? "Старое царство" : "Old realm");
    EXPECT_EQ(json::write(*v->get("info")->get("theme")), R"({"effects":{"preloader":"plain"}})");
    EXPECT_TRUE(v->get("info")->get("hasNews")->boolean);
    EXPECT_EQ(v->get("settings")->get("language")->text, lang);
    EXPECT_EQ(v->get("state")->get("state")->text, "install");
  }
}

// The window opens in the design's colours with the splash the page will show, so neither the
// window nor the web view beneath the splash shows another colour.
TEST_F(AppTest, WindowTakesTheDesignsSplashAndBackground) {
  App& a = start(R"(, "serverName": "Ardenfall",
      "theme": {"effects": {"preloader": "plain"}, "colors": {"background": "#203040"}})",
                 {}, false);
  shell::WindowOptions o = a.windowOptions();
  EXPECT_EQ(o.splash.kind, "plain");
  EXPECT_EQ(o.splash.name, "Ardenfall");
  EXPECT_EQ(hex(o.splash.background), "#203040");
  EXPECT_EQ(std::vector<int>(o.background, o.background + 4),
            (std::vector<int>{0x20, 0x30, 0x40, 255}));
}

// The folder picker opens at the folder asked for, or at the game folder when that is none, and
// is titled in the player's language.
TEST_F(AppTest, BrowseFolderTitledInTheLanguage) {
  App& a = start("", {}, false);
  a.startup(shell_.get());
  a.waitIdle();
  fs::create_directories(tmp_ / "elsewhere");
  i18n::Set("ru");
  ASSERT_TRUE(a.BrowseFolder(pathUtf8(tmp_ / "elsewhere")));
  i18n::Set("uk");
  ASSERT_TRUE(a.BrowseFolder(pathUtf8(tmp_ / "not there")));
  i18n::Set("en");
  ASSERT_TRUE(a.BrowseFolder(""));
  using Pick = std::pair<std::string, std::string>;
  EXPECT_EQ(shell_->picks(), (std::vector<Pick>{{pathUtf8(tmp_ / "elsewhere"), "Папка игры"},
                                                {pathUtf8(a.root()), "Тека гри"},
                                                {pathUtf8(a.root()), "Game folder"}}));
}

TEST_F(AppTest, HumanBytes) {
  App& a = start("", {}, false);
  EXPECT_EQ(a.humanBytes(1610612736), "1.5 GB");
  EXPECT_EQ(a.humanBytes(5242880), "5 MB");
  EXPECT_EQ(a.humanBytes(1000), "0 KB");
  EXPECT_EQ(a.humanBytes(1048575), "1023 KB");
}

}  // namespace
}  // namespace qv::app

namespace qv::app {
namespace {

TEST_F(AppTest, SetFolderRules) {
  App& a = start("", {}, false);
  EXPECT_EQ(a.setFolder("Games").second.key(), "err.abs_path");
  auto [changed, err] = a.setFolder("  \"" + (tmp_ / "elsewhere").string() + "\" ");
  EXPECT_FALSE(err) << err.message();
  EXPECT_TRUE(changed);
  EXPECT_EQ(a.root(), tmp_ / "elsewhere");
  EXPECT_TRUE(fs::is_directory(tmp_ / "elsewhere"));
  EXPECT_FALSE(a.setFolder((tmp_ / "elsewhere/").string()).first);  // the same folder
  EXPECT_TRUE(a.setFolder(game_.string()).first);                   // the launcher's own
  EXPECT_EQ(a.GetSettings().IsDefault, true);
  writeFile(tmp_ / "file", "x");
  EXPECT_EQ(a.setFolder((tmp_ / "file/sub").string()).second.key(), "err.no_write");
}

// A step that ignores cancellation outlasts shutdown's wait. The run ends after the window (the
// shell) is gone, as it may be when the window closes: it must not reach for it.
TEST_F(AppTest, RunOutlivingShutdownTouchesNoShell) {
  std::atomic<bool> inStep{false};
  Hooks h;
  h.shutdownWait = 50ms;
  h.volumeMissing = [&](const fs::path&) {
    inStep = true;
    std::this_thread::sleep_for(1500ms);  // deaf to the token
    return false;
  };
  App& a = start("", std::move(h));
  while (!inStep) std::this_thread::sleep_for(1ms);
  a.shutdown();
  EXPECT_TRUE(a.isBusy());  // the wait gave up; the run goes on
  shell_.reset();
  app_.reset();  // waits for the run, which ends with nothing to tell
}

// Once shutdown began, neither the page nor a timer starts a run.
TEST_F(AppTest, NoRunStartsAfterShutdown) {
  install();
  App& a = *app_;
  std::size_t states = shell_->stateCount();
  std::size_t hits = server_.hits().size();
  a.shutdown();
  a.Install();
  a.Verify();
  EXPECT_FALSE(a.isBusy());
  a.waitIdle();
  EXPECT_EQ(shell_->stateCount(), states);
  EXPECT_EQ(server_.hits().size(), hits);
}

TEST_F(AppTest, MissingDriveEndsRunsAtOnce) {
  Hooks h;
  h.volumeMissing = [](const fs::path&) { return true; };
  start("", std::move(h)).waitIdle();
  auto s = shell_->states().back();
  EXPECT_EQ(s.state(), "error");
  EXPECT_NE(s.message().find(game_.string()), std::string::npos) << s.message();
  EXPECT_TRUE(server_.hits().empty());
}

}  // namespace
}  // namespace qv::app

namespace qv::app {
namespace {

TEST_F(AppTest, PlayStartsTheGameOnceWithItsArguments) {
#ifdef _WIN32
  // The stand-in game is a shell script: Wine runs it through its start.exe, which keeps the
  // game folder in use, and MinGW's remove_all then never returns from the scratch folder.
  GTEST_SKIP() << "Wine runs the shell-script stand-in game through start.exe, which keeps the "
                  "game folder in use after the script ends";
#endif
  writeFile(tmp_ / "v2/system/qv.exe",
            "#!/bin/sh\npwd > \"$0.out\"\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> "
            "\"$0.out\"; done\n");
  publish("v2", 2);
  App& a = start(R"(, "gameArgs": ["-name", "a b", "q\"uote", ""])", {}, false);
  EXPECT_EQ(a.Play().key(), "err.game_missing");
  a.startup(shell_.get());
  a.waitIdle();
  a.Install();
  a.waitIdle();
  ASSERT_EQ(shell_->states().back().state(), "ready");
  ASSERT_FALSE(a.Play());
  fs::path out = game_ / "system/qv.exe.out";
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
#ifdef _WIN32
  // Wine runs the stand-in game, a shell script, as a Unix program: it sees its folder as the
  // Unix path of the same place.
  const std::string got = readFile(out);
  const auto nl = got.find('\n');
  EXPECT_TRUE(got.substr(0, nl).ends_with("/game/system")) << got;
  EXPECT_EQ(got.substr(nl + 1), "[-name]\n[a b]\n[q\"uote]\n[]\n");
#else
  EXPECT_EQ(readFile(out), (game_ / "system").string() + "\n[-name]\n[a b]\n[q\"uote]\n[]\n");
#endif
  fs::remove(out);
  EXPECT_FALSE(a.Play());  // within 5 seconds: ignored
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace qv::app

namespace qv::app {
namespace {

TEST_F(AppTest, PollingNoticesANewRelease) {
  install();
  Hooks h;
  h.pollScale = 0.01;  // 5 s become 50 ms
  App& a = start("", std::move(h));
  a.waitIdle();
  a.Ready();
  // The poll's own client, three connections per host like the engine's.
  EXPECT_EQ(a.pollUpdater()->client.transport->settings().perHost, 3);
  std::size_t before = shell_->stateCount();
  server_.clearHits();
  std::this_thread::sleep_for(300ms);
  // Up to date: polls fetch only the pointer and start nothing.
  EXPECT_EQ(shell_->stateCount(), before);
  bool polled = false;
  for (const auto& hit : server_.hits()) {
    EXPECT_NE(hit.path.find("manifest.json"), std::string::npos) << hit.path;
    polled = true;
  }
  EXPECT_TRUE(polled);

  writeFile(tmp_ / "v2/system/qv.exe", "client v2");
  publish("v2", 2);
  for (int i = 0; i < 200 && shell_->stateCount() == before; ++i) std::this_thread::sleep_for(20ms);
  a.waitIdle();
  auto s = shell_->states().back();
  EXPECT_EQ(s.state(), "update");
  EXPECT_EQ(s.message(), "A new version is on the server - press Update");
}

}  // namespace
}  // namespace qv::app

namespace qv::app {
namespace {

TEST_F(AppTest, ModesChooserPatchInstallAndPatchGone) {
  writeFile(tmp_ / "p1/data/a.pak", std::string(100000, 'p'));
  publish("v1", 2, {"--patch-in", (tmp_ / "p1").string()});
  App& a = start();
  a.waitIdle();
  // An empty folder, nothing chosen, a patch published: the chooser with both sizes.
  auto offer = shell_->states().back();
  EXPECT_EQ(offer.state(), "install");
  EXPECT_EQ(offer.value.get("chosen")->boolean, false);
  EXPECT_EQ(offer.value.get("hasPatch")->boolean, true);
  EXPECT_EQ(offer.value.get("canChoose")->boolean, true);
  EXPECT_EQ(offer.num("fullDisk"), 100000 + 9 + 5);
  EXPECT_EQ(offer.num("patchDisk"), 100000);

  EXPECT_EQ(a.InstallAs("nonsense", "").key(), "err.bad_mode");
  ASSERT_FALSE(a.InstallAs("patch", ""));
  a.waitIdle();
  auto done = shell_->states().back();
  EXPECT_EQ(done.state(), "ready");
  EXPECT_EQ(done.message(), "Patch installed");
  EXPECT_EQ(done.warning(), i18n::T("warn.patch_no_client"));
  EXPECT_EQ(done.value.get("mode")->text, "patch");
  EXPECT_EQ(done.value.get("chosen")->boolean, true);
  EXPECT_EQ(readFile(game_ / "data/a.pak"), std::string(100000, 'p'));
  EXPECT_FALSE(fs::exists(game_ / "system/qv.exe"));

  // The next release publishes no patch: nothing to update in patch mode.
  publish("v1", 3);
  start().waitIdle();
  auto gone = shell_->states().back();
  EXPECT_EQ(gone.state(), "ready");
  EXPECT_EQ(gone.warning(), i18n::T("warn.patch_gone"));

  // Switching to the full client installs it.
  App& b = *app_;
  ASSERT_FALSE(b.SwitchToFull());
  b.waitIdle();
  EXPECT_EQ(shell_->states().back().message(), "Game installed");
  EXPECT_EQ(readFile(game_ / "system/qv.exe"), "client v1");
}

TEST_F(AppTest, FixedModeIsChosen) {
  writeFile(tmp_ / "p1/data/a.pak", std::string(10, 'p'));
  publish("v1", 2, {"--patch-in", (tmp_ / "p1").string()});
  App& a = start(R"(, "installModes": ["full"])");
  a.waitIdle();
  auto s = shell_->states().back();
  EXPECT_EQ(s.state(), "install");
  EXPECT_EQ(s.value.get("mode")->text, "full");
  EXPECT_EQ(s.value.get("chosen")->boolean, true);
  EXPECT_EQ(s.value.get("canChoose")->boolean, false);
  EXPECT_EQ(a.SetMode("patch").key(), "err.bad_mode");
}

}  // namespace
}  // namespace qv::app

namespace qv::app {
namespace {

TEST_F(AppTest, PollDetectionsAreHeldFor30Seconds) {
  install();
  App& a = start(R"(, "pollSeconds": -1)");
  a.waitIdle();
  a.Ready();
  EXPECT_TRUE(a.pollOnce());  // nothing new: no run
  a.waitIdle();

  writeFile(tmp_ / "v2/system/qv.exe", "client v2");
  publish("v2", 2);
  // The new list cannot be fetched, so the quiet runs fail unseen and the difference stays.
  auto broken = mirror::parseFault("objects/*:status=404");
  ASSERT_TRUE(broken);
  server_.setFaults({*broken});
  auto listHits = [&] {
    int n = 0;
    for (const auto& h : server_.hits()) n += h.path.find("objects/") != std::string::npos;
    return n;
  };
  std::size_t states = shell_->stateCount();
  EXPECT_TRUE(a.pollOnce());
  a.waitIdle();
  int first = listHits();
  EXPECT_GT(first, 0);  // a quiet run went for the list
  EXPECT_TRUE(a.pollOnce());
  a.waitIdle();
  EXPECT_EQ(listHits(), first);             // held: no second run
  EXPECT_EQ(shell_->stateCount(), states);  // quiet failures show nothing

  server_.stop();
  EXPECT_FALSE(a.pollOnce());  // a failed poll
}

}  // namespace
}  // namespace qv::app

#include "platform/event.h"

namespace qv::app {
namespace {

// The first Ready of a freshly updated build checks that it can work with the stored
// configuration and pointer; a refusal ends the process with 3 for the watchdog to see (the
// self-update end-to-end test sees the real exit; here the exit hook records it).
TEST_F(AppTest, FirstReadyAfterUpdateChecksConfigurationAndPointer) {
  platform::setEnv("XDG_DATA_HOME", pathUtf8(tmp_ / "xdg"));  // the icon refresh touches this tree
  install();
  app_.reset();
  const fs::path data = tmp_ / "appdata";
  auto other = qvpublish({"keygen", "--out", (tmp_ / "other.key").string()});
  ASSERT_EQ(other.status, 0);
  std::string otherKey = other.out.substr(other.out.find("ed25519:"));
  otherKey = otherKey.substr(0, otherKey.find('\n'));
  fs::create_directories(data / "QvLauncher-elsewhere");
  fs::copy_file(data / "QvLauncher-ardenfall/pointer.json",
                data / "QvLauncher-elsewhere/pointer.json");

  struct Case {
    const char* name;
    std::string doc;  // the configuration
    Error cfgErr;
    std::string line;  // logged before the exit
  };
  auto doc = [&](const std::string& id, const std::string& key) {
    return R"({"qvlauncher": 3, "id": ")" + id + R"(", "build": 2, "keys": [")" + key +
           R"("], "mirrors": [")" + server_.url() + R"(/"]})";
  };
  const Case cases[] = {
      {"configuration failed to load", doc("ardenfall", pub_), Error::text("broken config.json"),
       "после самообновления: ошибка в настройках: broken config.json - выхожу, сторож вернёт "
       "прежнюю версию"},
      {"keys of this build do not verify the pointer", doc("ardenfall", otherKey), Error(),
       "после самообновления: указатель сервера не проверяется ключами этой версии: "},
      {"another server id", doc("elsewhere", pub_), Error(),
       "после самообновления: другой id сервера: \"ardenfall\" - выхожу, сторож вернёт прежнюю "
       "версию"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = launchercfg::Parse(c.doc);
    ASSERT_FALSE(cfg.error);
    std::string id = cfg.config.ID;
    std::string name = "Local\\qvlauncher-healthy-test-refused-" + id;
    auto ev = platform::HealthEvent::create(name);
    ASSERT_TRUE(ev);
    std::vector<int> exits;
    Hooks hooks;
    hooks.exit = [&](int status) { exits.push_back(status); };
    {
      App a(game_ / "launcher.bin", cfg.config, c.cfgErr, {}, std::move(hooks));
      a.setSignal(name);
      a.Ready();
    }
    EXPECT_EQ(exits, std::vector<int>{3});
    EXPECT_FALSE((*ev)->isSet());
    std::string log = readFile(data / ("QvLauncher-" + id) / "launcher.log");
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(log.find("после самообновления: сборка 2 работает"), std::string::npos) << log;
  }

  // All checks pass: the watchdog's event is set, and the build says it works.
  std::string name = "Local\\qvlauncher-healthy-test-" + std::to_string(platform::processId());
  auto ev = platform::HealthEvent::create(name);
  ASSERT_TRUE(ev);
  {
    auto cfg = launchercfg::Parse(doc("ardenfall", pub_));
    App a(game_ / "launcher.bin", cfg.config, Error(), {});
    a.setSignal(name);
    // The page's start-up call is its first Ready.
    State first = a.Start().State;
    State second = a.Ready();
    EXPECT_EQ(first.Seq, second.Seq);
    EXPECT_EQ(first.State, second.State);
  }
  EXPECT_TRUE((*ev)->isSet());
  std::string log = readFile(data / "QvLauncher-ardenfall/launcher.log");
  // Each start's lines open with the program's version (the log's lines end in CR LF).
  EXPECT_TRUE(log.substr(0, log.find("\r\n")).ends_with(versionLine("qvlauncher"))) << log;
  const std::string works = "после самообновления: сборка 2 работает";
  auto at = log.find(works);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(works, at + 1), std::string::npos) << log;  // the second Ready checks nothing
}

}  // namespace
}  // namespace qv::app
