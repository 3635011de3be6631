/*
 * Runs callbacks on one thread, earliest due time first. after and cancel change the shared queue
 * under the lock and the loop takes entries from it, so a callback that has begun can no longer be
 * cancelled.
 */
#include "launcher/timer.h"

namespace qv::app {

TimerQueue::TimerQueue() : thread_([this](std::stop_token st) { loop(st); }) {}

TimerQueue::~TimerQueue() {
  thread_.request_stop();
  cv_.notify_all();
}

TimerQueue::ID TimerQueue::after(Clock::duration d, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  ID id = next_++;
  due_.emplace(Clock::now() + d, std::make_pair(id, std::move(fn)));
  cv_.notify_all();
  return id;
}

bool TimerQueue::cancel(ID id) {
  std::lock_guard lock(mu_);
  for (auto it = due_.begin(); it != due_.end(); ++it) {
    if (it->second.first == id) {
      due_.erase(it);
      return true;
    }
  }
  return false;
}

void TimerQueue::loop(std::stop_token st) {
  std::unique_lock lock(mu_);
  while (!st.stop_requested()) {
    if (due_.empty()) {
      cv_.wait(lock, st, [&] { return !due_.empty(); });
      continue;
    }
    auto when = due_.begin()->first;
    if (Clock::now() < when) {
      // Wakes early if the first entry was cancelled or an earlier one was added.
      cv_.wait_until(lock, st, when, [&] { return due_.empty() || due_.begin()->first < when; });
      continue;
    }
    auto fn = std::move(due_.begin()->second.second);
    due_.erase(due_.begin());
    // Unlocked so that the callback can itself call after or cancel.
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace qv::app
