// Background polling: while the launcher sits in "ready", the signed pointer is fetched now and
// then; a new list hash (or a newer launcher) starts a quiet run. Polls are made for caches to
// share (core/updater/poll.h): one in each interval, under the interval's address.

#include <random>

#include "core/base/paths.h"
#include "launcher/app.h"

namespace qv::app {

void App::startPolling() {
  std::int64_t every = cfg_.PollEvery();
  if (every <= 0 || cfgErr_) return;
  std::lock_guard lock(mu_);
  if (pollStopped_ || pollThread_.joinable()) return;
  pollClient_.transport = http::NewTransport(3);
  pollThread_ = std::jthread([this, every](std::stop_token st) { pollTask(st, every); });
}

void App::stopPolling() {
  std::jthread t;
  {
    std::lock_guard lock(mu_);
    pollStopped_ = true;
    t = std::move(pollThread_);
  }
  if (t.joinable()) t.request_stop();  // joined by its destructor, outside the lock
}

void App::pollTask(std::stop_token st, std::int64_t every) {
  std::mt19937_64 rng(std::random_device{}());
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int failures = 0;
  for (;;) {
    auto base = std::chrono::milliseconds(every * 1000);
    if (windowHidden()) base = std::max<std::chrono::milliseconds>(base, std::chrono::seconds(60));
    base = std::chrono::milliseconds(
        static_cast<std::int64_t>(static_cast<double>(base.count()) * hooks_.pollScale));
    auto ceiling = std::max<std::chrono::milliseconds>(
        base, std::chrono::milliseconds(static_cast<std::int64_t>(120000 * hooks_.pollScale)));
    auto delay = base;
    for (int i = 0; i < failures && delay < ceiling; ++i) delay *= 2;
    delay = std::min(delay, ceiling);
    // A random moment of the next window of that length: one poll per interval, spread over it.
    delay = updater::nextPoll(std::chrono::system_clock::now(), delay, unit(rng));
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    if (cv.wait_for(lock, st, delay, [] { return false; }) || st.stop_requested()) return;
    if (pollOnce(st))
      failures = 0;
    else
      ++failures;
  }
}

std::unique_ptr<updater::Updater> App::pollUpdater() {
  updater::Options o;
  o.Root = pathUtf8(root());
  o.Mirrors = cfg_.Mirrors;
  o.Keys = cfg_.PublicKeys();
  o.ServerID = cfg_.ID;
  o.MemoryDir = pathUtf8(dataDir_);
  o.Threads = 1;
  o.Client = pollClient_;
  // The configured interval, unscaled: launchers of one server share its addresses.
  o.PollInterval = std::chrono::seconds(cfg_.PollEvery());
  o.Validators = validators_;
  return updater::New(std::move(o));
}

bool App::pollOnce(std::stop_token st) {
  std::string known;
  {
    std::lock_guard lock(mu_);
    if (busy_ || !ready_ || last_.state != "ready") return true;
    known = knownHash_;
  }
  if (known.empty()) return true;
  std::stop_source deadline;
  // Closing the window must not wait for a poll's request.
  std::stop_callback closing(st, [deadline]() mutable { deadline.request_stop(); });
  auto timer = timers_ ? timers_->after(hooks_.pollDeadline,
                                        [deadline]() mutable { deadline.request_stop(); })
                       : 0;
  auto u = pollUpdater();
  auto news = pollCheck(deadline.get_token(), *u, known);
  if (timers_) timers_->cancel(timer);
  if (!news) return false;
  if (*news) {
    bool held;
    {
      std::lock_guard lock(mu_);
      auto now = std::chrono::steady_clock::now();
      held = now < pollHold_;
      if (!held) pollHold_ = now + hooks_.pollHold;
    }
    if (!held) {
      log_.Printf("опрос: на сервере новая версия - проверяю, что обновить");
      runWith(false, false, true, false);
    }
  }
  return true;
}

Result<bool> App::pollCheck(std::stop_token st, updater::Updater& u, const std::string& known) {
  auto body = u.Peek(st);
  if (!body) return fail(body.error());
  if (known.empty()) return false;
  std::string watched = curMode() == "patch" && body->Patch ? body->Patch->Hash : body->List.Hash;
  if (watched != known) return true;
  if (cfg_.SelfUpdate() && body->Launcher) return body->Launcher->Build > cfg_.Build;
  return false;
}

}  // namespace qv::app
