// Install modes through whole runs: which mode a run settles on, and SetMode's scan.

#include <gtest/gtest.h>

#include "launcher/app_fixture.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using test::AppTest;
using test::eventually;

int pointerHits(const mirror::Server& s) {
  int n = 0;
  for (const auto& h : s.hits()) n += h.path == "manifest.json";
  return n;
}

// The mode a run settles on, from the configuration, the settings and the folder's own record.
TEST_F(AppTest, EachRunSettlesOnItsMode) {
  writeFile(tmp_ / "p1/data/a.pak", std::string(100000, 'p'));
  struct Case {
    const char* name;
    const char* extra;  // configuration
    bool patchPublished;
    std::function<void(App&)> before;  // with the folder empty and the App up
    std::string state, mode;
    bool chosen;
    std::string installed;  // what system/qv.exe holds afterwards; "" when absent
  };
  const Case cases[] = {
      {"fixed to patch, a release without a patch: the full client",
       R"(, "installModes": ["patch"])", false,
       [](App& a) {
         a.Install();
         a.waitIdle();
       },
       "ready", "full", true, "client v1"},
      {"patch installed, then settings.json deleted: the folder's record keeps patch", "", true,
       [this](App& a) {
         ASSERT_FALSE(a.InstallAs("patch", ""));
         a.waitIdle();
         ASSERT_EQ(shell_->states().back().message(), "Patch installed");
         app_.reset();
         ASSERT_TRUE(fs::remove(tmp_ / "appdata/QvLauncher-ardenfall/settings.json"));
         start().waitIdle();
       },
       "ready", "patch", false, ""},
  };
  int seq = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_.reset();
    fs::remove_all(game_);
    fs::remove_all(tmp_ / "appdata");
    fs::create_directories(game_);
    publish("v1", ++seq,
            c.patchPublished ? std::vector<std::string>{"--patch-in", (tmp_ / "p1").string()}
                             : std::vector<std::string>{});
    App& a = start(c.extra);
    a.waitIdle();
    c.before(a);
    auto s = shell_->states().back();
    EXPECT_EQ(s.state(), c.state) << s.message();
    EXPECT_EQ(s.value.get("mode")->text, c.mode);
    EXPECT_EQ(s.value.get("chosen")->boolean, c.chosen);
    EXPECT_EQ(fs::exists(game_ / "system/qv.exe") ? readFile(game_ / "system/qv.exe") : "",
              c.installed);
  }
}

// SetMode during a background check cancels it, remembers the mode and plans in it without
// downloading: "update" with what the patch would take.
TEST_F(AppTest, SetModeScansTheNewMode) {
  writeFile(tmp_ / "p1/data/a.pak", std::string(100000, 'p'));
  publish("v1", 2, {"--patch-in", (tmp_ / "p1").string()});
  App& a = start(R"(, "pollSeconds": -1)");
  a.waitIdle();
  ASSERT_FALSE(a.InstallAs("full", ""));
  a.waitIdle();
  ASSERT_EQ(shell_->states().back().message(), "Game installed");

  auto stall = mirror::parseFault("manifest.json:stall=0,stall-ms=0");
  ASSERT_TRUE(stall);
  server_.setFaults({*stall});
  const int pointers = pointerHits(server_);
  a.runWith(false, false, true, false);
  ASSERT_TRUE(eventually([&] { return pointerHits(server_) > pointers; }));
  server_.setFaults({});
  std::size_t n = shell_->stateCount();
  ASSERT_FALSE(a.SetMode("patch"));
  a.waitIdle();

  auto s = shell_->states(n);
  ASSERT_EQ(s.size(), 2u);  // the cancelled check shows nothing
  EXPECT_EQ(s[0].state(), "working");
  EXPECT_EQ(s[1].state(), "update");
  EXPECT_EQ(s[1].message(), i18n::T("msg.update_available"));
  EXPECT_EQ(s[1].value.get("mode")->text, "patch");
  EXPECT_GT(s[1].num("bytes"), 0);
  EXPECT_EQ(s[1].num("bytes"), s[1].num("patchSize"));  // the patch's one file
  EXPECT_EQ(s[1].num("diskBytes"), 100000);
  EXPECT_GT(s[1].num("free"), 0);
  EXPECT_NE(readFile(a.dataDir() / "settings.json").find(R"("mode": "patch")"), std::string::npos);
  EXPECT_EQ(readFile(game_ / "data/a.pak"), std::string(100000, 'a'));  // nothing applied
}

}  // namespace
}  // namespace qv::app
