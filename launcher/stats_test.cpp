// Launch statistics of an App with the build-time switch on (this binary links it on), against
// a counter on loopback.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/i18n/catalog.h"
#include "launcher/app.h"
#include "launcher/test_env.h"
#include "testing/loopback.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using test::EnvGuard;
using test::TempDir;

TEST(Stats, MirrorHosts) {
  struct Case {
    std::string mirror, host;
  };
  // The second row loses its outer spaces, capitals and the final dot of the host name. The row
  // without a scheme still has its port and path removed.
  const Case cases[] = {
      {"http://localhost:8080/", "localhost"},
      {" HTTP://LocalHost./files ", "localhost"},
      {"https://user@127.0.0.1:9/x?y#z", "127.0.0.1"},
      {"http://[::1]:80/", "::1"},
      {"https://m.example.net", "m.example.net"},
      {"m.example.net:81/path", "m.example.net"},
      {"http://[::1]", "::1"},
  };
  for (const auto& c : cases) EXPECT_EQ(mirrorHost(c.mirror), c.host) << c.mirror;

  struct Local {
    std::vector<std::string> mirrors;
    bool local;
  };
  // A list is local only if every entry is. The last two names begin like loopback hosts but are
  // ordinary domains, so comparing by prefix would get them wrong.
  const Local locals[] = {
      {{"http://localhost:8080/", "http://127.0.0.1/"}, true},
      {{"http://127.3.4.5:1/", "http://[::1]:2/", "http://[0:0::1]/"}, true},
      {{"http://[::ffff:127.0.0.1]/"}, true},
      {{"http://localhost:8080/", "https://m.example.net/"}, false},
      {{"http://128.0.0.1/"}, false},
      {{"http://[::2]/"}, false},
      {{"http://127.0.0.1.example.net/"}, false},
      {{"http://localhost.example.net/"}, false},
      {{}, false},
  };
  for (const auto& l : locals)
    EXPECT_EQ(localOnly(l.mirrors), l.local) << (l.mirrors.empty() ? "" : l.mirrors.back());
}

TEST(Stats, InstallID) {
  TempDir tmp;
  // Neither "data" nor "deeper" exists, so installID has to make both.
  fs::path dir = tmp.path() / "data" / "deeper";
  std::string id = installID(dir);
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(test::readFile(dir / "install-id"), id + "\n");
#ifndef _WIN32  // Windows files have no mode bits
  // The mask keeps the owner, group and other bits; only reading and writing by the owner may
  // remain.
  EXPECT_EQ(fs::status(dir / "install-id").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_EQ(installID(dir), id);  // kept for good

  test::writeFile(dir / "install-id", "  " + id + "\r\n\n");
  EXPECT_EQ(installID(dir), id);  // surrounding white space ignored

  // Right length and value range but in capitals, so the file counts as invalid. A new number is
  // drawn and saved; the earlier one is not brought back.
  std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  test::writeFile(dir / "install-id", upper + "\n");
  std::string fresh = installID(dir);
  EXPECT_NE(fresh, upper);
  EXPECT_NE(fresh, id);
  EXPECT_EQ(test::readFile(dir / "install-id"), fresh + "\n");

  EXPECT_EQ(installID(""), "");
  // A folder cannot be made below a regular file whoever runs the test, whereas a permission check
  // would not stop root.
  test::writeFile(tmp.path() / "file", "x");
  EXPECT_EQ(installID(tmp.path() / "file" / "sub"), "");  // cannot be made
}

// A counter that records the pings; the test waits for them.
class Counter {
 public:
  Counter() {
    // Accepts any path and records it, so a wrong address shows up in the comparison. The handler
    // runs on a server thread, hence the lock. The ping is stored before the answer goes out, so
    // waitFor can return while the client is still waiting for its reply.
    srv.svr.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      pings_.push_back({req.path, req.body});
      res.status = status;
      cv_.notify_all();
    });
  }
  struct Ping {
    std::string path, body;
  };
  std::vector<Ping> pings() {
    std::lock_guard lock(mu_);
    return pings_;
  }
  // Counts all pings since the start, not new ones, and returns at once if there are enough
  // already.
  bool waitFor(std::size_t n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pings_.size() >= n; });
  }
  testing::Loopback srv;
  // Atomic because the test sets it while a server thread may read it.
  std::atomic<int> status{204};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Ping> pings_;
};

// Waits of the statistics task, released by the test one at a time.
class Gate {
 public:
  // Takes the place of the real delay: the duration is only recorded. Each wait gets a number and
  // ends when opened_ reaches it. After one open() the first wait passes with 1 >= 1, and the
  // second blocks until opened_ is 2. A stop request also ends the wait and gives false.
  bool wait(std::chrono::milliseconds d, std::stop_token st) {
    std::unique_lock lock(mu_);
    waits_.push_back(d);
    cv_.notify_all();
    std::size_t me = waits_.size();
    cv_.wait(lock, st, [&] { return opened_ >= me; });
    return !st.stop_requested();
  }
  // Ends the wait the task is in.
  void open() {
    std::lock_guard lock(mu_);
    // Releases only waits that have already begun. Called too early it would change nothing and
    // the task would then block, so tests call waiting(n) first.
    opened_ = waits_.size();
    cv_.notify_all();
  }
  // Waits until the task has begun its n-th wait.
  bool waiting(std::size_t n) {
    std::unique_lock lock(mu_);
    // The number runs through the whole test, across every App made in it. The time limit turns a
    // task that never arrives into a failure instead of a hang.
    return cv_.wait_for(lock, 20s, [&] { return waits_.size() >= n; });
  }
  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  std::mutex mu_;
  // The _any variant is needed because its wait accepts a stop token.
  std::condition_variable_any cv_;
  std::vector<std::chrono::milliseconds> waits_;
  std::size_t opened_ = 0;
};

class StatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::resetForTest();
    env_.set("APPDATA", (tmp_.path() / "appdata").string());
    ASSERT_TRUE(counter_.srv.start());
  }
  void TearDown() override {
    // Joins the statistics thread while the gate and the counter it uses still exist, and before
    // the catalog is reset.
    app_.reset();
    i18n::resetForTest();
  }
  // An App whose statistics task waits at the gate. The mirrors are not local unless given.
  static inline const std::string kElsewhere = R"(["https://m.example.net/"])";
  App& make(const std::string& fields, Error fatal = {}, const std::string& mirrors = kElsewhere) {
    // The old App goes first, so two tasks never share the gate. References returned by earlier
    // calls are dead from here on.
    app_.reset();
    // The fields text is pasted right after the mirrors, so it has to be empty or begin with a
    // comma, as statsURL returns it.
    std::string doc =
        R"({"qvlauncher": 3, "id": "ardenfall", "build": 7, "mirrors": )" + mirrors + fields + "}";
    auto p = launchercfg::Parse(doc);
    EXPECT_FALSE(p.error) << p.error.message();
    Hooks h;
    h.wait = [this](std::chrono::milliseconds d, std::stop_token st) { return gate_.wait(d, st); };
    // These lengths are never waited out; distinct values let a test see which wait was asked for.
    h.statsFirst = 5s;
    h.statsEvery = 12h;
    app_ = std::make_unique<App>(tmp_.path() / "launcher.bin", p.config, fatal,
                                 std::vector<Error>{}, std::move(h));
    return *app_;
  }
  std::string statsURL(const std::string& path = "/count/") {
    return R"(, "statsUrl": ")" + counter_.srv.url(path) + "\"";
  }

  TempDir tmp_;
  EnvGuard env_;
  Counter counter_;
  Gate gate_;
  std::unique_ptr<App> app_;
};

TEST_F(StatsTest, WhenEnabled) {
  struct Case {
    std::string name, fields, mirrors;
    bool fatal, enabled;
  };
  // An empty mirrors text stands for kElsewhere. Local mirrors switch statistics off only when no
  // other kind is listed, as the last two rows show.
  const Case cases[] = {
      {"valid", R"(, "statsUrl": "https://stats.example.net/")", "", false, true},
      {"scheme in capitals", R"(, "statsUrl": "HTTPS://stats.example.net")", "", false, true},
      {"no address", "", "", false, false},
      {"a space", R"(, "statsUrl": "https://stats.example.net/a b")", "", false, false},
      {"ftp", R"(, "statsUrl": "ftp://stats.example.net/")", "", false, false},
      {"no host", R"(, "statsUrl": "https:///count")", "", false, false},
      {"fatal configuration", R"(, "statsUrl": "https://stats.example.net/")", "", true, false},
      {"local mirrors only", R"(, "statsUrl": "https://stats.example.net/")",
       R"(["http://localhost:8080/", "http://127.0.0.1/"])", false, false},
      {"one mirror elsewhere", R"(, "statsUrl": "https://stats.example.net/")",
       R"(["http://localhost:8080/", "http://127.0.0.1/", "https://m.example.net/"])", false, true},
  };
  for (const auto& c : cases) {
    App& a = make(c.fields, c.fatal ? Error::text("bad") : Error(),
                  c.mirrors.empty() ? kElsewhere : c.mirrors);
    EXPECT_EQ(a.statsEnabled(), c.enabled) << c.name;
    // Stats depends on a usable address, not on whether pings are sent: the rows with a fatal
    // configuration or local mirrors still report true although statsEnabled is false.
    EXPECT_EQ(a.GetSettings().Stats, c.name != "no address" && c.name != "a space" &&
                                         c.name != "ftp" && c.name != "no host")
        << c.name;
  }
  App& a = make(R"(, "statsUrl": "https://stats.example.net/")");
  auto [view, err] = a.SetStats(false);
  EXPECT_FALSE(err);
  EXPECT_FALSE(view.StatsOn);
  // Switching off leaves the option itself on offer, so it can be switched on again.
  EXPECT_TRUE(view.Stats);
  EXPECT_FALSE(a.statsEnabled());
  // Kept for the next start.
  App& b = make(R"(, "statsUrl": "https://stats.example.net/")");
  // The App behind a was destroyed by make; b learns of the choice only from the saved settings.
  EXPECT_FALSE(b.statsEnabled());
  EXPECT_TRUE(b.SetStats(true).first.StatsOn);
  EXPECT_TRUE(b.statsEnabled());
}

TEST_F(StatsTest, PingsAfterStartThenEveryPeriodUntilShutdown) {
  App& a = make(statsURL("/count/"));
  a.startStats();
  ASSERT_TRUE(gate_.waiting(1));
  // The task is known to be in its first wait, so an empty list shows that nothing is sent before
  // the delay.
  EXPECT_TRUE(counter_.pings().empty());
  gate_.open();  // the first 5 seconds have passed
  ASSERT_TRUE(counter_.waitFor(1));
  // The next wait has to have begun before open() is called, or the gate would have nothing to
  // release.
  ASSERT_TRUE(gate_.waiting(2));
  gate_.open();  // 12 hours later
  ASSERT_TRUE(counter_.waitFor(2));
  ASSERT_TRUE(gate_.waiting(3));
  EXPECT_EQ(gate_.waits(), (std::vector<std::chrono::milliseconds>{5s, 12h, 12h}));

  std::string id = test::readFile(a.dataDir() / "install-id");
  // 32 hex digits and a line break, which is removed before the comparison.
  ASSERT_EQ(id.size(), 33u);
  id.pop_back();
  auto pings = counter_.pings();
  ASSERT_EQ(pings.size(), 2u);
  EXPECT_EQ(pings[0].path, "/count/ping");
  EXPECT_EQ(pings[0].body, R"({"i":")" + id + R"(","b":7,"l":"ardenfall"})");
  // Both pings carry the same number, build and name.
  EXPECT_EQ(pings[1].body, pings[0].body);

  a.shutdown();  // ends the task in its wait
  // Destroying the App joins its thread, so no late ping can follow the count below.
  app_.reset();
  EXPECT_EQ(counter_.pings().size(), 2u);
}

TEST_F(StatsTest, FailuresAreLogged) {
  counter_.status = 500;
  App& a = make(statsURL("/count"));
  a.startStats();
  ASSERT_TRUE(gate_.waiting(1));
  gate_.open();
  ASSERT_TRUE(counter_.waitFor(1));
  // The task logs before it waits again, so reaching the second wait means the line is there. The
  // ping alone would not prove that.
  ASSERT_TRUE(gate_.waiting(2));
  EXPECT_NE(a.log().tail(5).find("счётчик запусков: счётчик ответил HTTP 500"), std::string::npos)
      << a.log().tail(5);

  // Data the counter would refuse is never sent.
  App& b = make(statsURL() + R"(, "id": ")" + std::string(41, 'a') + "\"");
  // The document now holds two "id" keys and the later one counts. Its 41 characters are refused
  // before a request is made, so the counter stays at one ping.
  b.startStats();
  // The first App used waits one and two, so this App's begin at three.
  ASSERT_TRUE(gate_.waiting(3));
  gate_.open();
  ASSERT_TRUE(gate_.waiting(4));
  EXPECT_NE(b.log().tail(5).find("счётчик запусков: неверные данные запуска"), std::string::npos)
      << b.log().tail(5);
  EXPECT_EQ(counter_.pings().size(), 1u);
}

TEST_F(StatsTest, SwitchedOffBeforeTheFirstPing) {
  App& a = make(statsURL());
  a.startStats();
  ASSERT_TRUE(gate_.waiting(1));
  // The task is already running and held in its first wait, so only the check after that wait can
  // stop the ping.
  a.SetStats(false);
  gate_.open();
  ASSERT_TRUE(gate_.waiting(2));  // the attempt was skipped
  gate_.open();
  ASSERT_TRUE(gate_.waiting(3));
  EXPECT_TRUE(counter_.pings().empty());
  // The switch is tested before sendStats is called, so not even an installation number is made.
  EXPECT_FALSE(fs::exists(a.dataDir() / "install-id"));

  // Off at start: no task, even when turned on later in the run.
  App& b = make(statsURL());
  EXPECT_FALSE(b.statsEnabled());  // the setting was saved
  b.startStats();
  b.SetStats(true);
  app_.reset();  // would join a task, had one started
  // All three waits belong to the first App; a task of the second would have added a fourth.
  EXPECT_EQ(gate_.waits().size(), 3u);
}

}  // namespace
}  // namespace qv::app
