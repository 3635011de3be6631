/*
 * Each test begins with release 1 published and the mirror running. From there start() builds a
 * fresh shell and App, the App's events are parsed and stored under one mutex, and the test thread
 * reads copies of them or blocks until enough states have come. The usual order is start(),
 * waitIdle(), then a look at the last state. The scratch folder holds the key, release sources,
 * mirror, game and data folders, so a test can publish again or damage files midway.
 */
#pragma once

// The update-run tests' fixture: an App driven through a shell that records its events, against
// a loopback mirror serving releases made by qvpublish, with a real game folder and data folder.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/paths.h"
#include "core/i18n/catalog.h"
#include "core/json/reader.h"
#include "launcher/app.h"
#include "platform/session.h"
#include "testing/testutil.h"
#include "tools/mirror/mirror.h"

namespace qv::app::test {

using namespace std::chrono_literals;
using qv::testing::qvpublish;
using qv::testing::TempDir;

// The accessors turn a missing field into "" or -1, so a wrong event fails a comparison instead of
// dereferencing null.
struct Event {
  std::string name;
  json::Value value;
  std::string state() const {
    const json::Value* s = value.get("state");
    return s ? s->text : "";
  }
  std::string message() const {
    const json::Value* s = value.get("message");
    return s ? s->text : "";
  }
  std::string warning() const {
    const json::Value* s = value.get("warning");
    return s ? s->text : "";
  }
  // Gives -1 both for an absent field and for one that is no 64-bit integer.
  std::int64_t num(const char* k) const {
    const json::Value* s = value.get(k);
    return s ? s->asInt64().value_or(-1) : -1;
  }
};

// Waits until done() holds, up to limit; whether it does.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the clock, so done() runs at least once even with a limit of
  // zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Events may arrive on a run's thread while the test thread reads, so the getters lock mu_ and
// return copies, never references into the lists.
class RecordingShell : public shell::Shell {
 public:
  void bind(std::string, shell::Operation) override {}
  Error run(const shell::WindowOptions&) override { return {}; }
  void emit(std::string_view name, std::string json) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), *json::parse(json)});
    cv_.notify_all();
  }
  void minimise() override { ++minimised; }
  void restore() override {}
  void show() override {}
  bool isMinimised() override { return false; }
  void quit() override { ++quits; }
  Error setClipboard(std::string text) override {
    std::lock_guard lock(mu_);
    clip_ = std::move(text);
    return {};
  }
  Result<std::string> pickFolder(std::string start, std::string title) override {
    std::lock_guard lock(mu_);
    picks_.emplace_back(std::move(start), std::move(title));
    // An empty path without an error: the call succeeds, and picks_ keeps what was asked.
    return std::string();
  }
  std::vector<std::pair<std::string, std::string>> picks() {
    std::lock_guard lock(mu_);
    return picks_;
  }
  void openURL(std::string url) override {
    std::lock_guard lock(mu_);
    opened_.push_back(std::move(url));
  }
  bool dev() override { return false; }

  // The states so far, from index `from` on.
  std::vector<Event> states(std::size_t from = 0) {
    std::lock_guard lock(mu_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == "state") out.push_back(e);
    // The index counts states only, not progress events. With two states recorded, states(2) is
    // empty; the test on size keeps begin() + from inside the vector.
    return from < out.size() ? std::vector<Event>(out.begin() + static_cast<long>(from), out.end())
                             : std::vector<Event>{};
  }
  // Waits until the n-th state (1-based) has arrived; returns it.
  Event waitState(std::size_t n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu_);
    // Waiting releases mu_, which lets emit() append. A timeout isn't reported here: the search
    // below then finds no n-th state and an empty Event is returned.
    cv_.wait_for(lock, limit, [&] { return countStates() >= n; });
    std::size_t k = 0;
    for (const auto& e : events_)
      if (e.name == "state" && ++k == n) return e;
    return {};
  }
  std::size_t stateCount() {
    std::lock_guard lock(mu_);
    return countStates();
  }
  bool sawProgress(const std::string& stage) {
    std::lock_guard lock(mu_);
    for (const auto& e : events_)
      if (e.name == "progress" && e.value.get("stage") && e.value.get("stage")->text == stage)
        return true;
    return false;
  }
  std::atomic<int> minimised{0}, quits{0};  // window calls
  std::string clip() {
    std::lock_guard lock(mu_);
    return clip_;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }

 private:
  // Takes no lock itself: callers must hold mu_, and locking it again here would deadlock, since
  // std::mutex isn't recursive.
  std::size_t countStates() const {
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == "state";
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::string clip_;
  std::vector<std::string> opened_;
  std::vector<std::pair<std::string, std::string>> picks_;  // start, title
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The language and overrides are global to the process, so they are reset before and after
    // each test to keep one from affecting the next.
    i18n::resetForTest();
    // Puts the launcher's data folder inside the scratch folder; it must be set before an App is
    // built.
    platform::setEnv("APPDATA", pathUtf8(tmp_ / "appdata"));
    auto r = qvpublish({"keygen", "--out", (tmp_ / "k.key").string()});
    ASSERT_EQ(r.status, 0) << r.out;
    // Keeps the text from "ed25519:" up to the line's end: "key ed25519:AB\nmore" gives
    // "ed25519:AB".
    pub_ = r.out.substr(r.out.find("ed25519:"));
    pub_ = pub_.substr(0, pub_.find('\n'));
    game_ = tmp_ / "game";
    fs::create_directories(game_);
    // The three files hold 9, 100000 and 5 bytes; tests expect their sum, 100014, as the disk size
    // offered.
    writeFile(tmp_ / "v1/system/qv.exe", "client v1");
    writeFile(tmp_ / "v1/data/a.pak", std::string(100000, 'a'));
    writeFile(tmp_ / "v1/readme.txt", "hello");
    publish("v1", 1);
    ASSERT_FALSE(server_.start());
  }
  void TearDown() override {
    // The App goes first, while the mirror and the shell it points to still exist.
    app_.reset();
    server_.stop();
    i18n::resetForTest();
  }

  static void writeFile(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    // Binary mode keeps Windows from altering line ends, and the temporary stream closes at the
    // end of the statement, so the data can be read on return.
    std::ofstream(p, std::ios::binary) << data;
  }
  static std::string readFile(const fs::path& p) { return testing::readFile(p); }

  // Releases share one key, id and mirror folder, so a later call replaces what the running server
  // offers. The version follows the sequence number: 2 becomes "2.0".
  void publish(const std::string& dir, int seq, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"release",
                                     "--key",
                                     (tmp_ / "k.key").string(),
                                     "--id",
                                     "ardenfall",
                                     "--seq",
                                     std::to_string(seq),
                                     "--version",
                                     std::to_string(seq) + ".0",
                                     "--in",
                                     (tmp_ / dir).string(),
                                     "--out",
                                     (tmp_ / "mirror").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = qvpublish(args);
    ASSERT_EQ(r.status, 0) << r.out;
  }

  launchercfg::Config config(const std::string& extra = "") {
    // The extra text lands just before the closing brace, so it must begin with a comma, as in `,
    // "pollSeconds": -1`.
    std::string doc = R"({"qvlauncher": 3, "id": "ardenfall", "build": 1, "keys": [")" + pub_ +
                      R"("], "mirrors": [")" + server_.url() + R"(/"], "selfUpdate": false)" +
                      extra + "}";
    auto p = launchercfg::Parse(doc);
    EXPECT_FALSE(p.error) << p.error.message();
    return p.config;
  }

  // A new App whose executable lies in the game folder, started like the window would.
  App& start(const std::string& extra = "", Hooks hooks = {}, bool startup = true) {
    // The old App must be gone before its shell is replaced, as it holds a plain pointer to it.
    // The new shell starts with no events, so state indexes begin again at 0.
    app_.reset();
    shell_ = std::make_unique<RecordingShell>();
    // Unless a test brings its own wait, delays shrink to 1 ms; false tells the caller that a stop
    // was requested.
    if (!hooks.wait)
      hooks.wait = [](std::chrono::milliseconds, std::stop_token st) {
        std::this_thread::sleep_for(1ms);
        return !st.stop_requested();
      };
    app_ = std::make_unique<App>(game_ / "launcher.bin", config(extra), Error(),
                                 std::vector<Error>{}, std::move(hooks));
    // Tests compare English messages, so the language is fixed before the first run can emit one.
    i18n::Set("en");
    // Passing false lets a test act before the first run, for example to set a notice; it then
    // calls startup() itself.
    if (startup) app_->startup(shell_.get());
    return *app_;
  }

  // Installs release 1 and returns with a settled folder.
  void install() {
    App& a = start("", {}, false);
    a.startup(shell_.get());
    a.waitIdle();
    a.Install();
    a.waitIdle();
    auto last = shell_->states().back();
    ASSERT_EQ(last.state(), "ready") << last.message();
  }

  // Members are destroyed in reverse order, so app_ goes before shell_, and server_, built from a
  // path in tmp_, before the folder. Keep this order when adding members.
  TempDir tmp_;
  mirror::Server server_{tmp_ / "mirror"};
  std::string pub_;
  fs::path game_;
  std::unique_ptr<RecordingShell> shell_;
  std::unique_ptr<App> app_;
};

}  // namespace qv::app::test
