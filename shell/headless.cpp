/*
 * Runs the launcher without a window: it carries out one action, prints events as lines of JSON
 * and ends with an exit code. parseHeadless fills the plan, bind registers the operations, and run
 * starts one thread that drives the action and another that waits for a request to stop. The
 * driver starts operations through call; their progress comes back through emit, which records the
 * newest state under mu_ and wakes waitSettled. Operations must be bound before run, because the
 * table of them has no lock.
 */
#include "shell/headless.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include <atomic>
#include <charconv>
#include <chrono>
#include <iostream>
#include <thread>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace qv::shell {

namespace {

// States in which the driver can decide its next step. Any other, such as "retrying", means that
// work is still going on and waitSettled keeps waiting.
bool settled(const std::string& state) {
  return state == "ready" || state == "update" || state == "install" || state == "foreign" ||
         state == "error" || state == "offline" || state == "restart" || state == "paused";
}

// A state without a line of its own, "error" included, ends as ExitError. An empty state means a
// stop, and the callers deal with it before they come here.
int exitFor(const std::string& state) {
  if (state == "ready") return ExitReady;
  if (state == "offline") return ExitOffline;
  if (state == "install" || state == "foreign") return ExitInstall;
  if (state == "update") return ExitUpdate;
  if (state == "paused") return ExitPaused;
  if (state == "restart") return ExitRestart;
  return ExitError;
}

struct StateView {
  std::int64_t seq = 0;
  std::string state;
};

// Never fails: unreadable JSON or a missing field leaves seq at 0 and the state empty, which
// doesn't count as settled.
StateView readState(const std::string& json) {
  StateView v;
  auto doc = json::parse(json);
  if (!doc) return v;
  if (const json::Value* s = doc->get("seq")) v.seq = s->asInt64().value_or(0);
  if (const json::Value* s = doc->get("state"); s && s->isString()) v.state = s->text;
  return v;
}

}  // namespace

// The plan is filled while the arguments are read, so after false it may be half changed and only
// err is of use.
bool parseHeadless(const std::vector<std::string>& args, HeadlessPlan& plan, std::string& err) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i on to the value, so the loop doesn't read it again as an argument of its own.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        err = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    if (a == "--dir") {
      if (!value(plan.dir)) return false;
    } else if (a == "--mode") {
      if (!value(plan.mode)) return false;
      if (plan.mode != "full" && plan.mode != "patch") {
        err = "--mode is full or patch";
        return false;
      }
    } else if (a == "--lang") {
      std::string ignored;  // read by the application from the command line
      if (!value(ignored)) return false;
    } else if (a == "--retries") {
      std::string n;
      if (!value(n)) return false;
      auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), plan.retries);
      // The whole word must be a number: "3x" stops before the x, "-1" parses but is below zero,
      // and an empty or too large one sets ec. All are refused.
      if (ec != std::errc() || p != n.data() + n.size() || plan.retries < 0) {
        err = "--retries needs a number";
        return false;
      }
    } else if (a.starts_with("--")) {
      // switches of the launcher itself (--after-update, --signal NAME, ...) pass through
      if (a == "--signal") ++i;
    } else if (plan.action.empty()) {
      plan.action = a;
    } else {
      err = "unexpected argument " + a;
      return false;
    }
  }
  // Also catches a command line without any action, since plan.action is then still empty.
  if (plan.action != "check" && plan.action != "install" && plan.action != "verify" &&
      plan.action != "play" && plan.action != "info" && plan.action != "watch") {
    err = "the action is one of check, install, verify, play, info, watch";
    return false;
  }
  return true;
}

HeadlessShell::HeadlessShell(HeadlessPlan plan, std::ostream& out)
    : plan_(std::move(plan)), out_(out) {}

void HeadlessShell::bind(std::string name, Operation op) {
  ops_[std::move(name)] = std::move(op);
}

// May be called from several threads; the lock keeps lines whole and in step with the recorded
// state. The json goes out as it is, so it must already be valid JSON on a single line.
void HeadlessShell::emit(std::string_view name, std::string json) {
  std::lock_guard lock(mu_);
  out_ << "{\"event\":";
  std::string quoted;
  json::appendQuoted(quoted, name);
  out_ << quoted << ",\"value\":" << json << "}\n";
  out_.flush();
  if (name != "state") return;
  StateView v = readState(json);
  // With 8 recorded, a late 7 is still printed above but changes nothing that the driver sees.
  if (v.seq <= lastSeq_) return;  // an older event that arrived late
  lastSeq_ = v.seq;
  lastState_ = v.state;
  // Counts the attempts that waitSettled compares with plan_.retries.
  if (v.state == "retrying") ++retrying_;
  cv_.notify_all();
}

// Wakes both waiters on cv_: run(), and a driver that is inside waitSettled.
void HeadlessShell::quit() {
  std::lock_guard lock(mu_);
  quit_ = true;
  cv_.notify_all();
}

Error HeadlessShell::setClipboard(std::string text) {
  std::lock_guard lock(mu_);
  clipboard_ = std::move(text);
  // Without a clipboard the text goes to stderr, apart from the event lines.
  std::cerr << clipboard_;
  return {};
}

void HeadlessShell::openURL(std::string url) {
  std::cerr << "open: " << url << "\n";
}

// Runs the operation on the caller's thread and must be entered without mu_: an operation that
// emits takes that lock itself.
Result<std::string> HeadlessShell::call(const std::string& name, const std::string& argsJson) {
  auto it = ops_.find(name);
  if (it == ops_.end()) return fail(Error::text("no operation " + name));
  auto args = json::parse(argsJson);
  if (!args) return fail(args.error().toError());
  return it->second(*args);
}

// Waits for a settled state with a number above after, which the caller reads before it starts an
// operation so that a quick answer isn't missed. An empty result means a quit, or a timeout if
// timedOut was set. The limit covers only the wait for the first newer state; once one has come,
// the wait is open-ended.
std::string HeadlessShell::waitSettled(std::int64_t after, std::chrono::milliseconds limit,
                                       bool* timedOut) {
  std::unique_lock lock(mu_);
  bool cancelled = false;
  const auto until = timedOut ? std::chrono::steady_clock::now() + limit
                              : std::chrono::steady_clock::time_point::max();
  for (;;) {
    // A settled state that arrived before the quit wins: "restart" quits right after it.
    if (lastSeq_ > after && settled(lastState_)) return lastState_;
    if (quit_) return {};
    // Watching never gives up: the run's own retries go on every minute.
    if (!cancelled && plan_.action != "watch" && retrying_ > plan_.retries) {
      // A run that keeps retrying would never settle: give up as a script expects.
      cancelled = true;
      // Cancel may emit at once, and emit would block on a mutex this thread still held.
      lock.unlock();
      call("Cancel", "[]");
      lock.lock();
      // The state may have changed while the lock was open, so it's tested again before any sleep.
      continue;
    }
    if (timedOut && lastSeq_ <= after) {
      // The deadline is fixed, so wakeups in between don't stretch it. A state or a quit that
      // arrives just as time runs out still wins, and the next turn handles it.
      if (cv_.wait_until(lock, until) == std::cv_status::timeout && lastSeq_ <= after && !quit_) {
        *timedOut = true;
        return {};
      }
    } else {
      cv_.wait(lock);
    }
  }
}

void HeadlessShell::watch(std::string state) {
  // Each settled state decides the next step; the poller and the re-checks of the application
  // find new releases as they do for the window.
  for (;;) {
    if (state.empty()) {
      // Tells run() to work out the exit code from the last recorded state.
      stopped_ = true;
      return;
    }
    if (state == "install" || state == "foreign") {  // no game of ours here to keep up to date
      exit_ = ExitInstall;
      return;
    }
    if (state == "restart") {  // the watchdog starts the new build, which goes on watching
      exit_ = ExitRestart;
      return;
    }
    std::int64_t seen;
    {
      std::lock_guard lock(mu_);
      // Read before the check starts, so whatever the check reports has a higher number.
      seen = lastSeq_;
    }
    if (state == "update") {
      // What the player's button would do: bring the folder up to date now.
      if (!call("Check", "[]")) {
        exit_ = ExitError;
        return;
      }
      state = waitSettled(seen);
      continue;
    }
    if (state == "ready") {
      // Nothing to do while the game is current: this sleeps without a limit until a newer settled
      // state arrives.
      state = waitSettled(seen);
      continue;
    }
    // "error", "offline" or "paused": look again after a while, unless something comes first.
    bool timedOut = false;
    state = waitSettled(seen, kWatchRetry, &timedOut);
    if (timedOut) {
      {
        std::lock_guard lock(mu_);
        // Unsettled states may have raised the number since, so it's taken afresh before the new
        // check.
        seen = lastSeq_;
      }
      call("Check", "[]");
      state = waitSettled(seen);
    }
  }
}

// Prints one line, such as {"event":"news","value":...} or, on failure,
// {"event":"news","error":"..."}. The result is already JSON and goes in as it is; the error is
// plain text and needs quoting. The call comes before the lock because the operation may emit.
void HeadlessShell::printCall(std::string_view event, const std::string& op) {
  Result<std::string> r = call(op, "[]");
  std::string line = "{\"event\":";
  json::appendQuoted(line, event);
  if (r) {
    line += ",\"value\":" + *r + "}\n";
  } else {
    line += ",\"error\":";
    json::appendQuoted(line, r.error().message());
    line += "}\n";
  }
  std::lock_guard lock(mu_);
  out_ << line;
  out_.flush();
}

void HeadlessShell::drive() {
  if (plan_.action == "info") {
    printCall("info", "GetInfo");
    printCall("news", "GetNews");
    printCall("status", "GetStatus");
    exit_ = ExitReady;
    return;
  }
  auto fromCall = [&](const Result<std::string>& r) {
    if (!r) {
      std::cerr << "qvlauncher: " << r.error().message() << "\n";
      return std::int64_t(-1);
    }
    return std::int64_t(0);
  };
  auto ready = call("Ready", "[]");
  if (!ready) {
    exit_ = ExitError;
    return;
  }
  // The answer to Ready is itself a state: a settled one is used at once, otherwise the wait is
  // for something newer than its number.
  StateView first = readState(*ready);
  std::string state = settled(first.state) ? first.state : waitSettled(first.seq);
  if (state.empty()) {
    exit_ = ExitPaused;
    stopped_ = true;
    return;
  }
  if (state == "restart") {  // the launcher replaced itself and quits
    exit_ = ExitRestart;
    return;
  }
  if (!plan_.dir.empty() && plan_.action != "install") {
    // The folder is the player's choice in the settings: it stays for later starts.
    std::int64_t before;
    {
      std::lock_guard lock(mu_);
      before = lastSeq_;
    }
    std::string dir;
    // Quoting escapes the path for JSON: C:\Games becomes "C:\\Games" in the argument list.
    json::appendQuoted(dir, plan_.dir);
    if (fromCall(call("SaveSettings", "[" + dir + ",\"\"]")) < 0) {
      exit_ = ExitError;
      return;
    }
    state = waitSettled(before);
    if (state.empty()) {
      exit_ = ExitPaused;
      stopped_ = true;
      return;
    }
  }
  if (plan_.action == "watch") {
    watch(state);
    return;
  }
  // Running out of retries ends in "paused" as well, through Cancel. The retry count tells that
  // case apart, so a script gets an error and not the code of an ordinary pause.
  auto giveUp = [&](const std::string& s) {
    std::lock_guard lock(mu_);
    return s == "paused" && retrying_ > plan_.retries;
  };
  if (plan_.action == "check") {
    exit_ = giveUp(state) ? ExitError : exitFor(state);
    return;
  }
  if (plan_.action == "play") {
    if (state != "ready" && state != "offline") {
      exit_ = exitFor(state) == ExitReady ? ExitError : exitFor(state);
      return;
    }
    exit_ = fromCall(call("Play", "[]")) < 0 ? ExitError : ExitReady;
    return;
  }

  std::int64_t before;
  {
    std::lock_guard lock(mu_);
    before = lastSeq_;
    // Retries counted during start-up don't use up the allowance of the run about to begin.
    retrying_ = 0;
  }
  Result<std::string> r;
  std::string quoted;
  if (plan_.action == "verify") {
    // Verify comes first; otherwise a mode selects InstallAs, with an empty folder if none was
    // given, a folder alone selects InstallTo, and neither selects Install.
    r = call("Verify", "[]");
  } else if (!plan_.mode.empty()) {
    json::appendQuoted(quoted, plan_.mode);
    std::string dir;
    json::appendQuoted(dir, plan_.dir);
    r = call("InstallAs", "[" + quoted + "," + dir + "]");
  } else if (!plan_.dir.empty()) {
    json::appendQuoted(quoted, plan_.dir);
    r = call("InstallTo", "[" + quoted + "]");
  } else {
    r = call("Install", "[]");
  }
  if (fromCall(r) < 0) {
    exit_ = ExitError;
    return;
  }
  state = waitSettled(before);
  if (state.empty()) {
    exit_ = ExitPaused;
    return;
  }
  exit_ = giveUp(state) ? ExitError : exitFor(state);
}

#ifdef _WIN32
namespace {
// Ctrl+C, Ctrl+Break and closing the console window ask the shell to quit.
std::atomic<bool> closeAsked{false};

// Windows calls this on a thread of its own, hence the atomic flag. TRUE marks the event as
// handled, so Ctrl+C doesn't end the process before it has shut down.
BOOL WINAPI onConsoleClose(DWORD) {
  closeAsked = true;
  return TRUE;
}

bool waitClose() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Reads and clears the flag in one step, so one request is reported once.
  return closeAsked.exchange(false);
}
}  // namespace

void HeadlessShell::blockSignals() {
  ::SetConsoleCtrlHandler(onConsoleClose, TRUE);
}
#else
namespace {
sigset_t closeSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

bool waitClose() {
  sigset_t set = closeSignals();
  timespec tick{0, 100 * 1000 * 1000};
  // Takes a pending signal directly, without a handler, and gives -1 after 100 ms with none. This
  // relies on the signals being blocked in every thread; an unblocked one would end the process.
  return sigtimedwait(&set, nullptr, &tick) > 0;
}
}  // namespace

void HeadlessShell::blockSignals() {
  sigset_t set = closeSignals();
  // New threads inherit the mask, so this must run before any thread is started.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
#endif

Error HeadlessShell::run(const WindowOptions& options) {
  blockSignals();
  std::atomic<bool> done{false};
  std::thread signals([&] {
    while (!done.load()) {
      if (waitClose()) {
        quit();
        return;
      }
    }
  });

  // "info" only reads what the page would show: no update run, no polling, no statistics.
  if (options.onStartup && plan_.action != "info") std::thread(options.onStartup).join();
  std::thread driver([&] {
    // The quit after drive() wakes the wait below when the action ends by itself, just as a signal
    // does.
    drive();
    quit();
  });
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return quit_; });
  }
  if (options.onShutdown) std::thread(options.onShutdown).join();
  // The driver writes exit_ and stopped_ without a lock, so they may be read only after this join.
  driver.join();
  if (plan_.action == "watch" && stopped_) {
    // Stopped while watching: the state it was in, with a run cut by the stop as "paused".
    std::lock_guard lock(mu_);
    exit_ = settled(lastState_) ? exitFor(lastState_) : ExitPaused;
  }
  // The signal thread sees this after at most one 100 ms tick, so the join below is short.
  done = true;
  signals.join();
  return {};
}

}  // namespace qv::shell
