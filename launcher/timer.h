#pragma once

// One thread that runs delayed callbacks (the re-check timer, retries of small tasks). A callback
// may cancel or add timers, itself included; cancelling never waits for a running callback.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace qv::app {

class TimerQueue {
 public:
  using ID = std::uint64_t;
  using Clock = std::chrono::steady_clock;

  TimerQueue();
  ~TimerQueue();  // drops pending callbacks and joins the thread
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  ID after(Clock::duration d, std::function<void()> fn);
  // True when the callback was pending and will not run.
  bool cancel(ID id);

 private:
  void loop(std::stop_token st);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::multimap<Clock::time_point, std::pair<ID, std::function<void()>>> due_;
  ID next_ = 1;
  std::jthread thread_;
};

}  // namespace qv::app
