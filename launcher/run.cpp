// Update runs: one at a time, foreground requests pre-empt background ones, failing foreground
// runs are retried with growing delays, and every outcome becomes the State the page renders.

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "core/base/strings.h"
#include "core/http/transport.h"
#include "core/i18n/catalog.h"
#include "core/json/writer.h"
#include "launcher/app.h"

namespace qv::app {

namespace {

// "paused" with "msg.paused".
result paused() {
  return {"paused", Error::keyed("msg.paused")};
}

}  // namespace

// Everything is decided under mu_. The loop tests the state afresh after each wait, because
// another caller may have taken the free slot while the lock was released.
void App::runWith(bool full, bool install, bool quiet, bool scanOnly) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (closing_) return;
    if (!busy_) break;
    // A background request gives way to any run, and a foreground request to another foreground
    // one.
    if (!quiet_ || quiet) return;  // dropped
    // A foreground request pre-empts a background run: cancel it and wait for it to end.
    auto cancel = cancel_;
    // Both pointers are copied under the lock: the ending run resets cancel_, and the copies keep
    // the objects alive while this thread waits.
    auto done = done_;
    lock.unlock();
    if (cancel) cancel->source.request_stop();
    if (done) done->wait();
    lock.lock();
  }
  if (closing_) return;
  // The new run takes the place of the scheduled re-check.
  if (recheck_ && timers_) timers_->cancel(*recheck_);
  recheck_.reset();
  auto token = std::make_shared<RunToken>();
  token->scanOnly = scanOnly;
  auto done = std::make_shared<Signal>();
  busy_ = true;
  cancel_ = token;
  quiet_ = quiet;
  done_ = done;
  // The task waits for mu_ before its first event, so starting it here is safe.
  std::jthread previous = std::move(runThread_);
  runThread_ = std::jthread(
      [this, token, done, full, install, quiet] { runTask(token, done, full, install, quiet); });
  // The join below needs mu_ free, since the previous task may still take it to number its last
  // event.
  lock.unlock();
  // The previous task has cleared busy already; at most its last event is still on its way.
  if (previous.joinable()) previous.join();
}

void App::runTask(std::shared_ptr<RunToken> t, std::shared_ptr<Signal> done, bool full,
                  bool install, bool quiet) {
  // Closes the signal on every way out, the early return of a hidden run included; otherwise a
  // waiting runWith would hang.
  struct CloseDone {
    std::shared_ptr<Signal> s;
    ~CloseDone() { s->close(); }
  } closeDone{done};

  if (!quiet) emit({"working"});
  result r;
  for (std::size_t i = 0;; ++i) {
    r = update(*t, full, install);
    // isQuiet() is asked after each attempt, not the quiet argument, because a background run can
    // become a foreground one on the way.
    if (!r.retry || t->cancelled() || isQuiet()) break;
    // The last delay repeats: with delays of 5 s and 15 s, the failures wait 5, 15, 15 and so on.
    auto delay = hooks_.retryDelays.empty()
                     ? std::chrono::milliseconds(60000)
                     : hooks_.retryDelays[std::min(i, hooks_.retryDelays.size() - 1)];
    result wait{"retrying", r.msg};
    // Rounded up, so 1500 ms shows as 2 and a short wait does not show as 0.
    wait.retryIn = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(delay).count());
    emit(wait);
    if (!hooks_.wait(delay, t->token()) || t->cancelled()) {
      r = paused();
      break;
    }
    emit({"working"});
  }
  // Read before the stop request on the next line, which is also how runWith cancels a run.
  bool cancelled = t->cancelled();
  t->source.request_stop();  // releases the token

  bool hidden;
  std::string logState;
  Error logMsg;
  {
    std::lock_guard lock(mu_);
    bool nowQuiet = quiet_;
    busy_ = false;
    cancel_.reset();
    quiet_ = false;
    // A background run shows itself only when it ends uncancelled in "update" or "restart". Any
    // other end leaves last_ as it was, so the page keeps the earlier outcome.
    hidden = nowQuiet && (cancelled || (r.state != "update" && r.state != "restart"));
    if (!hidden) {
      // A pending notice rides on the first shown "ready" that has no warning of its own, then is
      // cleared so that it appears once.
      if (notice_ && !r.warn && r.state == "ready") {
        r.warn = notice_;
        notice_ = Error();
      }
      last_ = r;
      armRecheck(r.state);
    }
    logState = r.state;
    logMsg = r.msg;
  }
  if (hidden) return;
  log_.Printf("итог: %s %v", logState, logMsg ? logMsg : Error::text(""));
  emit(r);
}

// Under mu_.
void App::armRecheck(const std::string& state) {
  // Zero means no re-check, which is what states not named below get.
  std::chrono::milliseconds d{0};
  if (state == "ready")
    d = hooks_.recheckReady;
  else if (state == "update")
    d = hooks_.recheckUpdate;
  else if (state == "offline")
    d = hooks_.recheckOffline;
  if (d.count() <= 0 || closing_ || !timers_) return;
  recheck_ = timers_->after(d, [this] {
    {
      // Cleared first so that runWith does not cancel the timer now firing; the block ends before
      // runWith, which takes mu_ itself.
      std::lock_guard lock(mu_);
      recheck_.reset();
    }
    runWith(false, false, true, false);
  });
}

// Cancellation is tested first, so an error caused by stopping the run shows as a pause. Only
// network errors ask runTask for a retry.
result App::failed(const RunToken& t, const Error& err) {
  if (t.cancelled() || is(err, http::errCanceled)) return paused();
  result r{"error", err};
  r.retry = hasKind(err, Kind::Network);
  return r;
}

// Gigabytes keep one decimal, with the catalogue's decimal sign; smaller units are cut to whole
// numbers. 1610612736 gives 1.5 GB, 1048575 gives 1023 KB, and 500 gives 0 KB.
std::string App::humanBytes(std::int64_t n) const {
  constexpr std::int64_t kKiB = 1024, kMiB = 1024 * 1024, kGiB = 1024 * 1024 * 1024;
  if (n >= kGiB) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(n) / static_cast<double>(kGiB));
    std::string s = buf;
    if (auto dot = s.find('.'); dot != std::string::npos) s.replace(dot, 1, i18n::T("num.decimal"));
    return s + " " + i18n::T("unit.gb");
  }
  if (n < kMiB) return std::to_string(n / kKiB) + " " + i18n::T("unit.kb");
  return std::to_string(n / kMiB) + " " + i18n::T("unit.mb");
}

// Texts are rendered here and not stored in the result, so sending the same result again after a
// language switch gives new wording.
State App::toState(const result& r, std::int64_t seq, const modeInfo& m) {
  State s;
  s.Seq = seq;
  Settings set = settings_->get();
  s.State = r.state;
  s.Message = r.msg ? r.msg.message() : "";
  s.Warning = r.warn ? r.warn.message() : "";
  s.Suggest = r.suggest;
  s.Bytes = r.bytes;
  s.DiskBytes = r.diskBytes;
  s.Free = r.free;
  s.RetryIn = r.retryIn;
  s.Mode = m.mode.empty() ? set.Mode : m.mode;
  std::string fixed = cfg_.FixedMode();
  s.Chosen = !set.Mode.empty() || fixed == "full" || fixed == "patch";
  s.HasPatch = m.hasPatch;
  // A choice needs a published patch and both modes offered by the configuration.
  s.CanChoose = m.hasPatch && cfg_.ModeOffered("full") && cfg_.ModeOffered("patch");
  s.FullSize = m.fullSize;
  s.FullDisk = m.fullDisk;
  s.PatchSize = m.patchSize;
  s.PatchDisk = m.patchDisk;
  return s;
}

// Call without mu_: it is taken here for the number and a matching copy of modes_, and released
// before rendering and sending.
void App::emit(const result& r) {
  std::int64_t n;
  modeInfo m;
  {
    std::lock_guard lock(mu_);
    n = ++seq_;  // two events never carry the same number
    m = modes_;
  }
  send("state", json::write(toState(r, n, m)));
}

// Without a shell the event is dropped.
void App::send(std::string_view name, std::string json) {
  if (shell::Shell* s = ctx_.load()) s->emit(name, std::move(json));
}

}  // namespace qv::app
