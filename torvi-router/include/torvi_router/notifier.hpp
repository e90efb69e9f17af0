#pragma once

// Wakes a thread that waits for any of several sources (latest-value channels, queues,
// timers). Sources call `notify()` after changing their state; the waiter re-checks its
// condition under the notifier's lock, so no wake-up is lost between check and wait.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace torvi_router {

class Notifier {
 public:
  using Clock = std::chrono::steady_clock;

  void notify() {
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
  }

  // Waits until `ready()` holds or stop is requested; returns `ready()`.
  template <class Ready>
  bool wait(std::stop_token stop, Ready ready) {
    std::unique_lock lock(mutex_);
    return wake_.wait(lock, stop, ready);
  }

  // As `wait`, but also returns once `deadline` has passed.
  template <class Ready>
  bool wait_until(std::stop_token stop, Clock::time_point deadline, Ready ready) {
    std::unique_lock lock(mutex_);
    return wake_.wait_until(lock, stop, deadline, ready);
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
};

}  // namespace torvi_router
