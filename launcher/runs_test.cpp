// How runs meet each other and the player's other operations: automatic updates, a game that
// runs, the state re-sent, playing, the settings dialog, and releases this build cannot read.

#include <gtest/gtest.h>

#include "core/crypto/base64.h"
#include "core/manifest/blob.h"
#include "core/manifest/envelope.h"
#include "core/manifest/hash.h"
#include "launcher/app_fixture.h"
#include "testing/release_fixture.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using test::AppTest;
using test::Event;
using test::eventually;

// Requests whose path holds part.
int hitsOf(const mirror::Server& s, std::string_view part) {
  int n = 0;
  for (const auto& h : s.hits()) n += h.path.find(part) != std::string::npos;
  return n;
}

// The object of content sends its first kilobyte, then nothing for ms (0: until the server
// stops), on its first request only.
mirror::Fault stallObject(const std::string& content, int ms) {
  mirror::Fault f;
  f.pattern = manifest::ObjectName(manifest::HashBytes(content)) + "*";
  f.stallAfter = 1024;
  f.stallMs = ms;
  f.times = 1;
  return f;
}

// The pointer request gets no answer until the run gives up on it.
mirror::Fault stallPointer() {
  auto f = mirror::parseFault("manifest.json:stall=0,stall-ms=0");
  EXPECT_TRUE(f);
  return *f;
}

// With automatic updates on, a background run that finds an update becomes a foreground one: it
// says "working", reports progress and installs. A Check while it downloads is dropped and leaves
// the download alone.
TEST_F(AppTest, AutoUpdateTurnsABackgroundRunLoud) {
  install();
  App& a = start(R"(, "autoUpdate": true, "pollSeconds": -1)");
  a.waitIdle();
  a.Ready();
  const std::string pak = testing::incompressible(100000);
  writeFile(tmp_ / "v2/system/qv.exe", "client v2");
  writeFile(tmp_ / "v2/data/a.pak", pak);
  publish("v2", 2);
  // Long enough for the Check below to come while the file downloads; then it resumes.
  server_.setFaults({stallObject(pak, 5000)});
  std::size_t n = shell_->stateCount();
  ASSERT_TRUE(a.pollOnce());  // sees the new release: a quiet run
  ASSERT_TRUE(eventually([&] { return shell_->sawProgress("download"); }));
  EXPECT_TRUE(a.isBusy());
  EXPECT_FALSE(a.isQuiet());
  const int pointers = hitsOf(server_, "manifest.json");
  a.Check();
  a.waitIdle();
  EXPECT_EQ(hitsOf(server_, "manifest.json"), pointers);  // no second run
  auto after = shell_->states(n);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].state(), "working");
  EXPECT_EQ(after[1].state(), "ready");
  EXPECT_EQ(after[1].message(), "Update installed");
  EXPECT_EQ(readFile(game_ / "data/a.pak"), pak);
}

// A background run that finds an update while the game runs only announces it, automatic updates
// or not, and looks again after the update delay; once the game has ended, that look installs it.
TEST_F(AppTest, BackgroundRunWhileTheGameRuns) {
  install();
  Hooks h;
  h.recheckReady = 1h;
  h.recheckUpdate = 300ms;  // 5 minutes in the launcher
  h.recheckOffline = 1h;
  App& a = start(R"(, "autoUpdate": true, "pollSeconds": -1)", std::move(h));
  a.waitIdle();
  a.Ready();
  // A program that runs until it is killed stands in for the game, in the game's folder.
#ifdef _WIN32
  fs::copy_file(QVPUBLISH, game_ / "system/stand-in.exe");
  const std::vector<std::string> args = {"serve", (tmp_ / "mirror").string()};
#else
  fs::copy_file("/bin/sleep", game_ / "system/stand-in.exe");
  const std::vector<std::string> args = {"60"};
#endif
  fs::permissions(game_ / "system/stand-in.exe", fs::perms::owner_all);
  auto game = std::make_unique<testing::Child>((game_ / "system/stand-in.exe").string(), args);
  ASSERT_TRUE(game->running());
  ASSERT_TRUE(eventually([&] { return a.gameRunning(game_); }));

  writeFile(tmp_ / "v2/system/qv.exe", "client v2");
  writeFile(tmp_ / "v2/data/a.pak", std::string(100000, 'a'));
  publish("v2", 2);
  std::size_t n = shell_->stateCount();
  ASSERT_TRUE(a.pollOnce());
  a.waitIdle();
  auto waiting = shell_->states(n);
  ASSERT_EQ(waiting.size(), 1u);  // no "working": it stayed a background run
  EXPECT_EQ(waiting[0].state(), "update");
  EXPECT_EQ(waiting[0].message(), i18n::T("msg.update_waiting"));
  EXPECT_EQ(readFile(game_ / "system/qv.exe"), "client v1");

  // The re-check comes after the update delay and finds the game still there.
  ASSERT_TRUE(eventually([&] { return shell_->stateCount() >= n + 2; }));
  EXPECT_EQ(shell_->states(n + 1)[0].message(), i18n::T("msg.update_waiting"));
  EXPECT_EQ(readFile(game_ / "system/qv.exe"), "client v1");

  game.reset();  // the game ends
  ASSERT_TRUE(eventually([&] {
    auto s = shell_->states();
    return s.back().state() == "ready" && s.back().message() == "Update installed";
  }));
  EXPECT_EQ(readFile(game_ / "system/qv.exe"), "client v2");
}

// Restate sends nothing while a foreground run works (its own events keep the page current);
// during a background check it re-sends the last published outcome with a new number.
TEST_F(AppTest, RestateDuringRuns) {
  install();
  App& a = start(R"(, "pollSeconds": -1)");
  a.waitIdle();
  server_.setFaults({stallPointer()});
  struct Case {
    const char* name;
    bool quiet;
    bool resent;
  };
  const Case cases[] = {{"a foreground run", false, false}, {"a background check", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Event before = shell_->states().back();
    const int pointers = hitsOf(server_, "manifest.json");
    a.runWith(false, false, c.quiet, false);
    ASSERT_TRUE(eventually([&] { return hitsOf(server_, "manifest.json") > pointers; }));
    ASSERT_TRUE(a.isBusy());
    const Event shown = shell_->states().back();  // "working" for a foreground run
    std::size_t n = shell_->stateCount();
    a.Restate();
    auto sent = shell_->states(n);
    if (c.resent) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].state(), before.state());
      EXPECT_EQ(sent[0].message(), before.message());
      EXPECT_EQ(sent[0].num("seq"), shown.num("seq") + 1);
    } else {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(shown.state(), "working");
    }
    a.Cancel();
    a.waitIdle();
  }
}

// Play starts the game unless the player's own run is downloading; a background check does not
// stand in the way. After a start the window closes with closeOnPlay and is minimised without;
// a start that fails leaves it as it is.
TEST_F(AppTest, PlayAgainstRunsAndCloseOnPlay) {
  install();
  enum class Run { None, BackgroundCheck, Download };
  struct Case {
    const char* name;
    const char* extra;  // configuration
    Run run;
    Error startError;
    std::string err;  // the key Play fails with
    int starts, minimised, quits;
  };
  const Case cases[] = {
      {"idle", "", Run::None, {}, "", 1, 1, 0},
      {"during a background check", "", Run::BackgroundCheck, {}, "", 1, 1, 0},
      {"close on play", R"(, "closeOnPlay": true)", Run::None, {}, "", 1, 0, 1},
      {"close on play, the start fails", R"(, "closeOnPlay": true)", Run::None,
       Error::text("exec format error"), "err.game_start", 1, 0, 0},
      {"during a download the player started", "", Run::Download, {}, "err.wait_update", 0, 0, 0},
  };
  const std::string pak = testing::incompressible(100000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto starts = std::make_shared<std::atomic<int>>(0);
    Hooks h;
    h.startGame = [starts, e = c.startError](const fs::path& exe, const std::vector<std::string>&) {
      EXPECT_EQ(exe.filename(), "qv.exe");
      ++*starts;
      return e;
    };
    App& a = start(std::string(R"(, "pollSeconds": -1)") + c.extra, std::move(h));
    a.waitIdle();
    if (c.run == Run::BackgroundCheck) {
      server_.setFaults({stallPointer()});
      a.runWith(false, false, true, false);
    } else if (c.run == Run::Download) {
      writeFile(tmp_ / "v2/system/qv.exe", "client v2");
      writeFile(tmp_ / "v2/data/a.pak", pak);
      publish("v2", 2);
      server_.setFaults({stallObject(pak, 0)});
      a.Install();
      ASSERT_TRUE(eventually([&] { return shell_->sawProgress("download"); }));
    }
    Error e = a.Play();
    EXPECT_EQ(e ? e.key() : "", c.err) << (e ? e.message() : "");
    if (c.startError) {  // the start's own error is carried along
      EXPECT_NE(e.message().find(c.startError.message()), std::string::npos) << e.message();
    }
    EXPECT_EQ(*starts, c.starts);
    EXPECT_EQ(shell_->minimised, c.minimised);
    EXPECT_EQ(shell_->quits, c.quits);
    a.Cancel();
    a.waitIdle();
    server_.setFaults({});
  }
}

// The settings dialog and the language switch start a run when the folder or the game program
// changes, and otherwise re-send the state so that its texts come in the new language.
TEST_F(AppTest, SettingsStartARunOrResendTheState) {
  const std::string exes =
      R"(, "pollSeconds": -1, "gameExe": {"en": "system/qv.exe", "ru": "SYSTEM/QV.EXE",
          "uk": "system/qv_uk.exe"})";
  App& a = start(exes);
  a.waitIdle();
  a.Install();
  a.waitIdle();
  ASSERT_EQ(shell_->states().back().state(), "ready");
  const std::string root = pathUtf8(a.root());
  const std::string other = pathUtf8(tmp_ / "other");
  struct Case {
    const char* name;
    std::string dir;  // empty: SetLanguage
    std::string lang;
    bool run;
    std::string current;  // the language afterwards
  };
  const Case cases[] = {
      {"another language, the same program in other letter case", "", "ru", false, "ru"},
      {"an unknown language is ignored", root, "de", false, "ru"},
      {"another language with a program of its own", "", "uk", true, "uk"},
      {"the same language again", "", "uk", false, "uk"},
      {"another folder", other, "uk", true, "uk"},
      {"the same folder and language", other, "uk", false, "uk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Event before = shell_->states().back();
    const std::string langBefore = i18n::Current();
    const int pointers = hitsOf(server_, "manifest.json");
    std::size_t n = shell_->stateCount();
    auto [info, err] = c.dir.empty() ? a.SetLanguage(c.lang) : a.SaveSettings(c.dir, c.lang);
    ASSERT_FALSE(err) << err.message();
    a.waitIdle();
    EXPECT_EQ(i18n::Current(), c.current);
    EXPECT_EQ(info.Language, c.current);
    auto sent = shell_->states(n);
    ASSERT_FALSE(sent.empty());
    if (c.run) {
      EXPECT_EQ(sent[0].state(), "working");
      EXPECT_GT(hitsOf(server_, "manifest.json"), pointers);
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].state(), before.state());
      EXPECT_EQ(sent[0].num("seq"), before.num("seq") + 1);
      EXPECT_EQ(hitsOf(server_, "manifest.json"), pointers);
      // Rendered again: in the new language when there is one.
      if (langBefore != c.current)
        EXPECT_NE(sent[0].message(), before.message());
      else
        EXPECT_EQ(sent[0].message(), before.message());
    }
  }
  EXPECT_NE(readFile(a.dataDir() / "settings.json").find(R"("language": "uk")"), std::string::npos);
}

// A release whose file list (or, in patch mode, patch list) has a format newer than this build
// reads stops at "err.need_new_launcher" before any list is fetched.
TEST_F(AppTest, ListOfANewerFormatNeedsANewLauncher) {
  // Signs the mirror's manifest again with one field changed, as a newer publisher would.
  auto resign = [&](const std::function<void(manifest::Body&)>& change) {
    const fs::path file = tmp_ / "mirror/manifest.json";
    auto body = manifest::OpenBytes(readFile(file), config().PublicKeys());
    ASSERT_TRUE(body) << body.error().message();
    change(*body);
    std::string key = readFile(tmp_ / "k.key");
    key = key.substr(key.find(':') + 1);
    key = key.substr(0, key.find_first_of("\r\n"));
    auto seed = crypto::base64Decode(key);
    ASSERT_TRUE(seed);
    auto sealed = manifest::Seal(manifest::EncodeBody(*body), {*seed});
    ASSERT_TRUE(sealed) << sealed.error().message();
    writeFile(file, *sealed);
  };
  writeFile(tmp_ / "p1/data/a.pak", std::string(100, 'p'));
  struct Case {
    const char* name;
    const char* extra;
    std::vector<std::string> publish;
    std::function<void(manifest::Body&)> change;
  };
  const Case cases[] = {
      {"the file list", "", {}, [](manifest::Body& b) { b.List.Format = 4; }},
      {"the patch list in patch mode",
       R"(, "installModes": ["patch"])",
       {"--patch-in", (tmp_ / "p1").string()},
       [](manifest::Body& b) { b.Patch->Format = 4; }},
  };
  int seq = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("v1", ++seq, c.publish);
    resign(c.change);
    server_.clearHits();
    start(c.extra).waitIdle();
    auto s = shell_->states().back();
    EXPECT_EQ(s.state(), "error");
    EXPECT_EQ(s.message(), i18n::T("err.need_new_launcher"));
    EXPECT_EQ(hitsOf(server_, "objects/"), 0);
  }
}

}  // namespace
}  // namespace qv::app
