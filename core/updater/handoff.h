#pragma once

// An unbuffered queue between one feeder and several workers: a hand-over completes only when a
// worker takes the item, so the feeder never runs ahead of the workers and a cancellation leaves
// nothing queued behind it.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace qv::updater {

template <class T>
class handoff {
 public:
  // Waits until a worker takes v; false when st stopped first or the queue is closed (v is then
  // not handed over).
  bool send(T v, std::stop_token st) {
    std::unique_lock lk(mu_);
    if (!cv_.wait(lk, st, [&] { return !slot_ || closed_; }) || closed_) return false;
    slot_ = std::move(v);
    ++sent_;
    const auto mine = sent_;
    cv_.notify_all();
    cv_.wait(lk, st, [&] { return taken_ >= mine; });
    if (taken_ >= mine) return true;
    slot_.reset();  // stopped before anyone took it
    --sent_;
    cv_.notify_all();
    return false;
  }

  // The next item; empty once the queue is closed and drained.
  std::optional<T> receive() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return slot_ || closed_; });
    if (!slot_) return std::nullopt;
    std::optional<T> v = std::move(slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return v;
  }

  // No more items: waiting workers end.
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<T> slot_;
  unsigned long long sent_ = 0, taken_ = 0;
  bool closed_ = false;
};

}  // namespace qv::updater
