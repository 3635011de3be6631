// The built launcher with an attached payload, run headless as a separate process against a
// loopback mirror: install, update, repair, and nothing to do.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>

#include "core/json/reader.h"
#include "testing/testutil.h"
#include "tools/mirror/mirror.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::qvpublish;
using testing::readFile;
using testing::TempDir;

// What one finished run leaves behind. The status keeps its -1 until launch() fills it in, and the
// tests mostly look at states.back(), the last state the launcher reported.
struct Outcome {
  int status = -1;
  std::vector<json::Value> states;  // the "state" events in order
  int progress = 0;                 // how many "progress" events
  std::string out;
};

// Runs the launcher to its end and then sorts its output by event. The runs of one test share the
// same appdata, which is how a later run without --dir still works on the game that an earlier one
// installed.
Outcome launch(const fs::path& exe, const std::vector<std::string>& args, const fs::path& appdata) {
  Outcome r;
  auto run = testing::runProgram(exe.string(), args, {{"APPDATA", appdata.string()}}, false);
  r.status = run.status;
  r.out = std::move(run.out);
  std::size_t pos = 0;
  while (pos < r.out.size()) {
    std::size_t nl = r.out.find('\n', pos);
    // A last line without a newline is taken up to the end of the text; pos then becomes size + 1
    // and the loop ends.
    if (nl == std::string::npos) nl = r.out.size();
    auto line = json::parse(std::string_view(r.out).substr(pos, nl - pos));
    pos = nl + 1;
    // Output that is not JSON, or JSON without an event, is passed over here, so stray text does
    // not fail a test; it stays readable in r.out.
    if (!line || !line->get("event")) continue;
    if (line->get("event")->text == "progress") ++r.progress;
    // The value is copied because the parsed line lives for one turn of the loop. A state event
    // has to carry a value, as the pointer is used unchecked.
    if (line->get("event")->text == "state") r.states.push_back(*line->get("value"));
  }
  return r;
}

// A missing member reads as empty text, so an expectation on it fails with a message instead of
// following a null pointer.
std::string field(const json::Value& v, const char* k) {
  const json::Value* x = v.get(k);
  return x ? x->text : "";
}

// Binary mode keeps the bytes as given on Windows too. The stream is a temporary, closed at the
// end of the statement, so a program started next finds the whole file.
void write(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

TEST(Headless, InstallUpdateRepairAndNothingToDo) {
  TempDir t;
  auto key = qvpublish({"keygen", "--out", (t / "k.key").string()});
  ASSERT_EQ(key.status, 0) << key.out;
  // The public key is cut out of the keygen output: from "ed25519:" up to the end of that line, so
  // it can be pasted into the config as a JSON string.
  std::string pub = key.out.substr(key.out.find("ed25519:"));
  pub = pub.substr(0, pub.find('\n'));
  write(t / "v1/system/qv.exe", "client v1");
  // 3 << 20 is 3 MiB. The v2 folder below repeats this content, so system/qv.exe is what differs
  // between the two releases.
  write(t / "v1/data/big.pak", std::string(3 << 20, 'x'));
  // ASSERT_EQ returns from the function it stands in, here the lambda: it has to return void, and
  // a failure in it does not end the test itself.
  auto release = [&](const std::string& dir, int seq) {
    auto r = qvpublish({"release", "--key", (t / "k.key").string(), "--id", "ardenfall", "--seq",
                        std::to_string(seq), "--version", std::to_string(seq), "--in",
                        (t / dir).string(), "--out", (t / "mirror").string()});
    ASSERT_EQ(r.status, 0) << r.out;
  };
  release("v1", 1);
  mirror::Server server(t / "mirror");
  // start() gives a value that is true on failure. It comes before the config is written, since
  // the config takes in server.url().
  ASSERT_FALSE(server.start());

  write(t / "config.json", R"({"qvlauncher": 3, "id": "ardenfall", "build": 1, "keys": [")" + pub +
                               R"("], "mirrors": [")" + server.url() + R"("]})");
  fs::path exe = t / "bin/ardenfall";
  fs::create_directories(exe.parent_path());
  auto att = qvpublish({"attach", "--exe", QVLAUNCHER, "--config", (t / "config.json").string(),
                        "--out", exe.string()});
  ASSERT_EQ(att.status, 0) << att.out;
  // Sets read, write and execute for the owner, so the attached copy can be started whatever mode
  // it was written with.
  fs::permissions(exe, fs::perms::owner_all);
  fs::path game = t / "game", data = t / "appdata";

  // The exit status tells the cases apart: in this test 0 is success, 2 a wrong command line, 3
  // offline and 4 no game in the folder.
  Outcome check = launch(exe, {"--headless", "check", "--dir", game.string()}, data);
  EXPECT_EQ(check.status, 4) << check.out;  // nothing installed there yet
  Outcome inst =
      launch(exe, {"--headless", "install", "--dir", game.string(), "--lang", "en"}, data);
  ASSERT_EQ(inst.status, 0) << inst.out;
  EXPECT_EQ(field(inst.states.back(), "message"), "Game installed");
  EXPECT_GT(inst.progress, 0);
  EXPECT_EQ(readFile(game / "system/qv.exe"), "client v1");

  write(t / "v2/system/qv.exe", "client v2");
  write(t / "v2/data/big.pak", std::string(3 << 20, 'x'));
  release("v2", 2);
  // No --dir from here on: the launcher has to know the folder from the install before.
  Outcome upd = launch(exe, {"--headless", "check", "--lang", "en"}, data);
  ASSERT_EQ(upd.status, 0) << upd.out;
  EXPECT_EQ(field(upd.states.back(), "message"), "Update installed");
  EXPECT_EQ(readFile(game / "system/qv.exe"), "client v2");

  // Six bytes in place of 3 MiB. The mirror still serves release 2, so verify has to bring back
  // the full file from there.
  write(game / "data/big.pak", "broken");
  Outcome fix = launch(exe, {"--headless", "verify", "--lang", "en"}, data);
  ASSERT_EQ(fix.status, 0) << fix.out;
  EXPECT_EQ(readFile(game / "data/big.pak"), std::string(3 << 20, 'x'));

  Outcome idle = launch(exe, {"--headless", "check", "--lang", "en"}, data);
  ASSERT_EQ(idle.status, 0) << idle.out;
  // With nothing to install the run reports exactly two states; a needless update or repair would
  // add more.
  ASSERT_EQ(idle.states.size(), 2u);
  EXPECT_EQ(field(idle.states.back(), "message"), "Ready to play");

  server.stop();
  Outcome off = launch(exe, {"--headless", "check", "--lang", "en"}, data);
  EXPECT_EQ(off.status, 3) << off.out;  // offline, the game playable
  EXPECT_EQ(field(off.states.back(), "state"), "offline");

  // An unknown action ends with the usage status, even though the mirror is down by now.
  Outcome usage = launch(exe, {"--headless", "dance"}, data);
  EXPECT_EQ(usage.status, 2);
}

// An operator checks the news and status addresses of a launcher without a desktop.
TEST(Headless, InfoPrintsServerNewsAndStatus) {
  TempDir t;
  auto key = qvpublish({"keygen", "--out", (t / "k.key").string()});
  ASSERT_EQ(key.status, 0) << key.out;
  std::string pub = key.out.substr(key.out.find("ed25519:"));
  pub = pub.substr(0, pub.find('\n'));
  write(t / "site/news.json",
        R"([{"title": "Season two", "date": "1 May", "text": "t", "url": ""}])");
  write(t / "site/status.json", R"({"online": true, "onlineCount": 31, "rate": "x50.000"})");
  // One server plays both parts, the mirror named in the config and the host of the news and
  // status files. It holds no release, so an attempted update would show up among its hits.
  mirror::Server site(t / "site");
  ASSERT_FALSE(site.start());
  write(
      t / "config.json",
      R"({"qvlauncher": 3, "id": "ardenfall", "build": 4, "serverName": "Ardenfall", "keys": [")" +
          pub + R"("], "mirrors": [")" + site.url() + R"("], "newsUrl": ")" + site.url() +
          R"(/news.json", "statusUrl": ")" + site.url() +
          R"(/status.json", "news": [{"title": "Hello"}],
            "apis": [{"id": "top", "url": "https://top.example.net/", "every": 3}]})");
  fs::path exe = t / "bin/ardenfall";
  fs::create_directories(exe.parent_path());
  auto att = qvpublish({"attach", "--exe", QVLAUNCHER, "--config", (t / "config.json").string(),
                        "--out", exe.string()});
  ASSERT_EQ(att.status, 0) << att.out;
  fs::permissions(exe, fs::perms::owner_all);

  // Stricter than launch(): a line that does not parse is a failure here. EXPECT_TRUE can stand in
  // a lambda that returns a value, where ASSERT_TRUE would not compile.
  auto lines = [](const std::string& out) {
    std::vector<json::Value> v;
    std::size_t pos = 0;
    while (pos < out.size()) {
      std::size_t nl = out.find('\n', pos);
      if (nl == std::string::npos) nl = out.size();
      auto line = json::parse(std::string_view(out).substr(pos, nl - pos));
      EXPECT_TRUE(line) << out.substr(pos, nl - pos);
      if (line) v.push_back(*line);
      pos = nl + 1;
    }
    return v;
  };
  auto run = testing::runProgram(exe.string(), {"--headless", "info", "--lang", "en"},
                                 {{"APPDATA", (t / "appdata").string()}}, false);
  ASSERT_EQ(run.status, 0) << run.out;
  auto out = lines(run.out);
  ASSERT_EQ(out.size(), 3u) << run.out;
  EXPECT_EQ(field(out[0], "event"), "info");
  EXPECT_EQ(field(*out[0].get("value"), "serverName"), "Ardenfall");
  // The config asks for "every": 3 and the launcher prints 5. The search is limited to the first
  // line, so the text has to be in the info event.
  EXPECT_NE(run.out.substr(0, run.out.find('\n')).find(R"("apis":[{"id":"top","every":5}])"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(field(out[1], "event"), "news");
  // Compares the exact text from the news event up to the status event, newline included. The
  // entry from the config comes first, its absent fields printed as empty strings, and the fetched
  // one follows.
  EXPECT_EQ(
      run.out.substr(run.out.find("{\"event\":\"news\""),
                     run.out.find("{\"event\":\"status\"") - run.out.find("{\"event\":\"news\"")),
      R"({"event":"news","value":[{"title":"Hello","date":"","text":"","url":""},)"
      R"({"title":"Season two","date":"1 May","text":"t","url":""}]})"
      "\n");
  // The status is printed in the launcher's own form: onlineCount 31 becomes players 31, and the
  // rate "x50.000" becomes "x50K".
  EXPECT_EQ(run.out.substr(run.out.find("{\"event\":\"status\"")),
            R"({"event":"status","value":{"online":true,"players":31,"rate":"x50K"}})"
            "\n");
  bool nothingElse = true;
  for (const auto& h : site.hits())
    nothingElse = nothingElse && (h.path == "news.json" || h.path == "status.json");
  EXPECT_TRUE(nothingElse);  // no update run, no manifest asked for

  // With the file gone the server answers 404. That is reported inside the status event, and the
  // run as a whole still succeeds.
  fs::remove(t / "site/status.json");
  run = testing::runProgram(exe.string(), {"--headless", "info"},
                            {{"APPDATA", (t / "appdata").string()}}, false);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.substr(run.out.find("{\"event\":\"status\"")),
            R"({"event":"status","error":"HTTP 404"})"
            "\n");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Holds a download up at the mirror, sends SIGINT and expects a quick, orderly exit with the
// paused status.
TEST(Headless, InterruptClosesLikeTheWindow) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine the tests run without a console, so no Ctrl+C can be sent to the "
                  "launcher";
#else
  TempDir t;
  auto key = qvpublish({"keygen", "--out", (t / "k.key").string()});
  ASSERT_EQ(key.status, 0) << key.out;
  std::string pub = key.out.substr(key.out.find("ed25519:"));
  pub = pub.substr(0, pub.find('\n'));
  write(t / "v1/data/big.pak", std::string(1 << 20, 'x'));
  // A megabyte of one repeated byte would shrink to about a thousandth under gzip; stored plainly,
  // the object stays long enough to be held up on the way.
  auto r = qvpublish({"release", "--key", (t / "k.key").string(), "--id", "ardenfall", "--seq", "1",
                      "--version", "1", "--gzip", "never", "--in", (t / "v1").string(), "--out",
                      (t / "mirror").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  // The stall lasts 60 s against the 5 s allowed below, so the launcher passes by breaking the
  // download off, not by waiting for it.
  auto stall = mirror::parseFault("objects/*:stall=1000,stall-ms=60000");
  ASSERT_TRUE(stall);
  mirror::Server server(t / "mirror", {*stall});
  ASSERT_FALSE(server.start());
  write(t / "config.json", R"({"qvlauncher": 3, "id": "ardenfall", "build": 1, "keys": [")" + pub +
                               R"("], "mirrors": [")" + server.url() + R"("]})");
  fs::path exe = t / "bin/ardenfall";
  fs::create_directories(exe.parent_path());
  ASSERT_EQ(qvpublish({"attach", "--exe", QVLAUNCHER, "--config", (t / "config.json").string(),
                       "--out", exe.string()})
                .status,
            0);
  fs::permissions(exe, fs::perms::owner_all);

  int fds[2];
  // O_CLOEXEC keeps the pipe's own descriptors from staying open in the started program, beyond
  // the output it is given.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  pid_t pid = testing::spawn({.exe = exe.string(),
                              .args = {"--headless", "install", "--dir", (t / "game").string()},
                              .env = {{"APPDATA", (t / "appdata").string()}},
                              .out = fds[1]});
  // The parent must give up its copy of the write end; while that is open, read() would not report
  // the end of the output after the launcher has gone.
  close(fds[1]);
  ASSERT_GT(pid, 0);
  // Wait for the download to start, then interrupt.
  std::string out;
  char buf[4096];
  // The search runs over everything read so far, because one read may end in the middle of the
  // word. If the launcher ends early, the loop stops as well and the checks below fail.
  while (out.find("\"download\"") == std::string::npos) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  auto sent = std::chrono::steady_clock::now();
  kill(pid, SIGINT);
  // Reading on until the end keeps the launcher from blocking on a full pipe while it closes.
  while (read(fds[0], buf, sizeof buf) > 0) {
  }
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
  // False if the signal itself had ended the process, so this shows that the launcher handled
  // SIGINT and left by its own exit.
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 6);  // paused
  server.stop();
#endif
}

}  // namespace
}  // namespace qv

#ifndef _WIN32
#include <poll.h>
#endif

namespace qv {
namespace {

#ifndef _WIN32
// A launcher started headless with its standard output on a pipe, read line by line.
class Running {
 public:
  // If the pipe cannot be made, pid_ stays -1 and started() is false; the tests check that before
  // they use the object.
  Running(const fs::path& exe, const std::vector<std::string>& args, const fs::path& appdata) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = testing::spawn(
        {.exe = exe.string(), .args = args, .env = {{"APPDATA", appdata.string()}}, .out = fds[1]});
    close(fds[1]);
    fd_ = fds[0];
  }
  // A failed ASSERT leaves the test's block early, and this then ends the launcher. After stop()
  // status_ is no longer negative and the process is already reaped, so its number must not be
  // signalled again.
  ~Running() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  bool started() const { return pid_ > 0; }

  // Reads until a line holds every one of the texts; false at the end of the output or when
  // the limit has passed (a hang fails the test instead of its time-out).
  bool waitFor(const std::vector<std::string>& texts, std::chrono::seconds limit) {
    // The deadline is fixed once, so a launcher that keeps printing other lines cannot extend the
    // wait.
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Whole lines already in the buffer are used up before more is read. A match returns with
      // the rest still in buf_, so the next call goes on after the matched line and does not see
      // it twice.
      for (std::size_t nl; (nl = buf_.find('\n')) != std::string::npos;) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        out_ += line + "\n";
        bool all = true;
        for (const auto& t : texts) all = all && line.find(t) != std::string::npos;
        if (all) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // A time-out or an interrupted poll goes round again, where the deadline check decides.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Sends the signal and waits for the exit: the status, and how long it took.
  std::pair<int, std::chrono::steady_clock::duration> stop(int sig) {
    auto sent = std::chrono::steady_clock::now();
    kill(pid_, sig);
    char chunk[4096];
    // Drains the pipe so that the launcher can write its last lines and exit; the loop ends when
    // the write end is closed.
    for (ssize_t n; (n = read(fd_, chunk, sizeof chunk)) > 0;) out_.append(chunk, n);
    int st = 0;
    waitpid(pid_, &st, 0);
    // Follows the shell's convention for a process ended by a signal: SIGTERM is 15, giving 143,
    // which cannot be mistaken for the launcher's own 0 or 6.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return {status_, std::chrono::steady_clock::now() - sent};
  }
  const std::string& out() const { return out_; }

 private:
  int pid_ = -1;
  int fd_ = -1;
  // Negative until stop() has collected the exit status; the destructor relies on this.
  int status_ = -1;
  // buf_ holds output not yet looked at, possibly ending in part of a line; out_ gathers the lines
  // waitFor() has gone through and what stop() drains.
  std::string buf_, out_;
};
#endif

// A game folder on a machine without a desktop kept up to date by `watch`: it updates when a
// release appears and ends on SIGTERM with the folder consistent, also in the middle of an
// update.
TEST(Headless, WatchUpdatesOnANewReleaseAndStopsCleanly) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine the tests run without a console, so no stop can be sent to the "
                  "launcher";
#else
  TempDir t;
  auto key = qvpublish({"keygen", "--out", (t / "k.key").string()});
  ASSERT_EQ(key.status, 0) << key.out;
  std::string pub = key.out.substr(key.out.find("ed25519:"));
  pub = pub.substr(0, pub.find('\n'));
  // Each release has a folder of its own, such as v2 for seq 2, and the fill byte tells later
  // which release's big.pak is in the game folder.
  auto release = [&](int seq, const std::string& exeText, char fill) {
    fs::path in = t / ("v" + std::to_string(seq));
    write(in / "system/qv.exe", exeText);
    write(in / "data/big.pak", std::string(1 << 20, fill));
    auto r = qvpublish({"release", "--key", (t / "k.key").string(), "--id", "ardenfall", "--seq",
                        std::to_string(seq), "--version", std::to_string(seq), "--gzip", "never",
                        "--in", in.string(), "--out", (t / "mirror").string()});
    ASSERT_EQ(r.status, 0) << r.out;
  };
  release(1, "client v1", 'a');
  mirror::Server server(t / "mirror");
  ASSERT_FALSE(server.start());
  write(t / "config.json", R"({"qvlauncher": 3, "id": "ardenfall", "build": 1, "keys": [")" + pub +
                               R"("], "mirrors": [")" + server.url() + R"("], "pollSeconds": 3})");
  fs::path exe = t / "bin/ardenfall";
  fs::create_directories(exe.parent_path());
  ASSERT_EQ(qvpublish({"attach", "--exe", QVLAUNCHER, "--config", (t / "config.json").string(),
                       "--out", exe.string()})
                .status,
            0);
  fs::permissions(exe, fs::perms::owner_all);
  fs::path game = t / "game", data = t / "appdata";
  // watch gets no --dir below, so the folder has to be installed and known first.
  Outcome inst = launch(exe, {"--headless", "install", "--dir", game.string()}, data);
  ASSERT_EQ(inst.status, 0) << inst.out;

  // The launcher's own bound for a cut run is 3 s (App::shutdown); this sanitized build on a
  // shared two-processor machine also has to end its process, so the test allows more.
  const auto stopLimit = std::chrono::seconds(10);
  {
    Running w(exe, {"--headless", "watch", "--lang", "en"}, data);
    ASSERT_TRUE(w.started());
    // Release 2 is published only after the launcher has reported ready, so it has to be found by
    // polling and not by the check at the start.
    ASSERT_TRUE(w.waitFor({"\"state\":\"ready\"", "Ready to play"}, std::chrono::seconds(60)))
        << w.out();
    release(2, "client v2", 'b');
    // Polls every 3 s: the release is seen, and installed as the button would.
    ASSERT_TRUE(w.waitFor({"\"state\":\"ready\"", "Update installed"}, std::chrono::seconds(90)))
        << w.out();
    EXPECT_EQ(readFile(game / "system/qv.exe"), "client v2");
    EXPECT_NE(w.out().find("\"stage\":\"download\""), std::string::npos);  // progress lines too
    auto [status, took] = w.stop(SIGTERM);
    EXPECT_EQ(status, 0) << w.out();  // stopped while up to date
    EXPECT_LT(took, stopLimit);
  }

  // Stopped in the middle of a download: "paused", and the folder still the whole release 2.
  release(3, "client v2", 'c');
  auto stall = mirror::parseFault("objects/*:stall=1000,stall-ms=60000");
  ASSERT_TRUE(stall);
  // Set on the running server after the first watcher has ended, so the install and the update
  // before it ran without the stall.
  server.setFaults({*stall});
  {
    Running w(exe, {"--headless", "watch"}, data);
    ASSERT_TRUE(w.started());
    ASSERT_TRUE(w.waitFor({"\"stage\":\"download\""}, std::chrono::seconds(60))) << w.out();
    auto [status, took] = w.stop(SIGTERM);
    EXPECT_EQ(status, 6) << w.out();
    EXPECT_LT(took, stopLimit);
  }
  // The pack must still be all 'b': what had arrived of release 3 may not show in the game folder.
  EXPECT_EQ(readFile(game / "system/qv.exe"), "client v2");
  EXPECT_EQ(readFile(game / "data/big.pak"), std::string(1 << 20, 'b'));
  // Lifts the stall; otherwise the next run would be held up in the same way.
  server.setFaults({});
  Outcome done = launch(exe, {"--headless", "check"}, data);  // resumes the cut download
  EXPECT_EQ(done.status, 0) << done.out;
  EXPECT_EQ(readFile(game / "data/big.pak"), std::string(1 << 20, 'c'));
#endif
}

}  // namespace
}  // namespace qv
