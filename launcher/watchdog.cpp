/*
 * Supervises the first start of a freshly installed launcher build and restores the previous one
 * when that start fails. runWatchdog parses the command line and calls watch, where an exit
 * waiter, an event waiter and a time limit race to set one outcome under a shared mutex. The
 * waiters use the child and the event that watch owns, so they are joined before it returns or
 * rolls back. rollback swaps files by renaming, in an order that lets the first move be undone if
 * the second fails.
 */
#include "launcher/watchdog.h"

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/manifest/hash.h"
#include "launcher/selfupdate.h"
#include "platform/child.h"
#include "platform/event.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/session.h"

namespace qv::app {

namespace fs = std::filesystem;

namespace {

// The first list is taken by value, so the caller's copy stays as it was; the handed-on switches
// come last.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Through the platform: on Windows a file that a scanner holds for a moment is waited for.
void removeQuietly(const fs::path& p) {
  platform::removeFile(p);
}

// An empty Error means success, which is what the callers test for.
Error renameFile(const fs::path& from, const fs::path& to) {
  if (std::error_code ec = platform::renameReplace(from, to))
    return Error::text("rename " + pathUtf8(from) + " " + pathUtf8(to) + ": " + ec.message());
  return {};
}

}  // namespace

// 90000 ms gives m = 1 and s = 30, so "1m30s". Once there are hours the minutes are written even
// when zero: "2h0m0s".
std::string durationText(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  auto h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, rest = ms % 1000;
  std::string sec = std::to_string(s);
  if (rest) {
    // Adding 1000 keeps the leading zeros: 50 becomes "1050", then "050", then "05". The trimming
    // loop ends because rest is not zero.
    std::string frac = std::to_string(rest + 1000).substr(1);
    while (frac.back() == '0') frac.pop_back();
    sec += "." + frac;
  }
  sec += "s";
  if (h) return std::to_string(h) + "h" + std::to_string(m) + "m" + sec;
  if (m) return std::to_string(m) + "m" + sec;
  return sec;
}

// The time beside the process id keeps names apart when the system reuses an id.
std::string healthEventName() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return formatf("Local\\qvlauncher-healthy-%d-%d", {platform::processId(), ns});
}

int runWatchdog(const std::vector<std::string>& args) {
  if (args.size() < 3) return 2;
  std::int64_t pid = 0;
  const std::string& p = args[0];
  // The whole argument must be a number: "12x" stops early and becomes 0, for which waitPID
  // returns at once.
  if (auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), pid);
      ec != std::errc() || end != p.data() + p.size())
    pid = 0;
  Logger log = openLog(toPath(args[2]));
  WatchOptions o;
  o.handOn.assign(args.begin() + 3, args.end());
  return watch(pid, toPath(args[1]), toPath(args[2]), kHealthLimit, log, o);
}

int watch(std::int64_t pid, const fs::path& exe, const fs::path& dataDir,
          std::chrono::milliseconds limit, Logger& log, const WatchOptions& o) {
  log.Printf("сторож: жду закрытия старой версии (pid %d)", pid);
  // The wait is bounded: after oldWait the watchdog goes on, whether or not the old process has
  // ended.
  platform::waitPID(pid, o.oldWait);

  std::string name = healthEventName();
  // Created before the child starts, so the name it gets with "--signal" already exists. Without
  // an event health cannot be judged, and the new build is started unwatched.
  auto event = platform::HealthEvent::create(name);
  if (!event) {
    log.Printf("сторож: не создать событие: %v", event.error());
    platform::startDetached(exe, with({"--after-update"}, o.handOn), exe.parent_path());
    return 0;
  }
  auto child = platform::Child::start(exe, with({"--after-update", "--signal", name}, o.handOn),
                                      exe.parent_path());
  if (!child) {
    log.Printf("сторож: новая версия не запускается: %v", child.error());
    rollback(exe, dataDir, log, o);
    return 1;
  }

  // Three ways the wait ends; the first one decides.
  enum class First { None, Event, Exit, Timer };
  struct Race {
    std::mutex mu;
    std::condition_variable cv;
    First first = First::None;
    std::optional<int> code;  // the one-slot exit queue
  } race;
  // The first arrival fixes the outcome, but an exit code is stored even when it comes later; the
  // time-out branch below relies on that.
  auto arrive = [&](First what, std::optional<int> code = std::nullopt) {
    std::lock_guard lock(race.mu);
    if (code) race.code = code;
    if (race.first == First::None) race.first = what;
    race.cv.notify_all();
  };
  platform::Child& proc = **child;
  platform::HealthEvent& ev = **event;
  // A stopped wait returns nothing, so request_stop does not count as an exit.
  std::jthread exitWaiter([&](std::stop_token st) {
    if (auto code = proc.wait(st)) arrive(First::Exit, code);
  });
  std::jthread eventWaiter([&](std::stop_token st) {
    if (ev.wait(st)) arrive(First::Event);
  });

  First first;
  {
    std::unique_lock lock(race.mu);
    // The predicate also catches an arrival from before this wait began. Timer is set under the
    // lock, so a later arrival cannot replace it.
    if (!race.cv.wait_for(lock, limit, [&] { return race.first != First::None; }))
      race.first = First::Timer;
    first = race.first;
  }
  // Both waiters stop and are joined before the event and the handle go.
  auto finish = [&](int code) {
    exitWaiter.request_stop();
    eventWaiter.request_stop();
    exitWaiter.join();
    eventWaiter.join();
    return code;
  };

  switch (first) {
    case First::Event:
      log.Printf("сторож: новая версия работает");
      return finish(0);
    case First::Exit: {
      // A child that signals and exits quickly can have its exit recorded first; the signal still
      // wins.
      if (ev.isSet()) return finish(0);
      int code;
      {
        std::lock_guard lock(race.mu);
        code = race.code.value_or(-1);
      }
      if (code == 0) {
        log.Printf("сторож: новую версию закрыли до открытия окна - не откатываю");
        return finish(0);
      }
      log.Printf("сторож: новая версия упала с кодом %d", code);
      finish(1);
      rollback(exe, dataDir, log, o);
      return 1;
    }
    default:
      // The signal may have come just as the limit ran out.
      if (ev.isSet()) return finish(0);
      log.Printf("сторож: новая версия не открылась за %s", durationText(limit));
      proc.kill();
      {
        // The exit waiter must still be running here, since it delivers the code. Calling finish
        // first could stop it and leave this wait without an end. Once the code is in, the process
        // is gone and its file can be moved.
        std::unique_lock lock(race.mu);
        race.cv.wait(lock, [&] { return race.code.has_value(); });
      }
      finish(1);
      rollback(exe, dataDir, log, o);
      return 1;
  }
}

void rollback(const fs::path& exe, const fs::path& dataDir, Logger& log, const WatchOptions& o) {
  // Hashed before the renames, while this path still holds the rejected build.
  std::string hash = manifest::HashFile(exe).hash;
  fs::path bad = besideExe(exe, ".bad"), old = besideExe(exe, ".old");
  removeQuietly(bad);
  Error last;
  // The pause comes before each try but the first: 50 tries at 200 ms sleep 49 times, 9.8 seconds
  // in all.
  for (int i = 0; i < o.renameTries; ++i) {
    if (i > 0) std::this_thread::sleep_for(o.renameEvery);
    last = renameFile(exe, bad);
    if (!last) break;
  }
  // The new build stays in place, is not remembered as bad, and nothing is started.
  if (last) {
    log.Printf("сторож: не убрать новую версию: %v", last);
    return;
  }
  if (Error e = renameFile(old, exe)) {
    log.Printf("сторож: не вернуть старую версию: %v", e);
    // Moves the new build back, so that a launcher remains at this path.
    renameFile(bad, exe);
    return;
  }
  // Recorded before the old build starts, so the entry is there when it runs.
  if (!hash.empty()) rememberBad(dataDir, hash);
  removeQuietly(bad);
  log.Printf("сторож: вернул прежнюю версию, новая (%s) не ставится сутки", hash.substr(0, 12));
  if (Error e = platform::startDetached(exe, with({"--rolled-back"}, o.handOn), exe.parent_path()))
    log.Printf("сторож: не запустить прежнюю версию: %v", e);
}

}  // namespace qv::app
