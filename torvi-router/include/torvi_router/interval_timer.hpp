#pragma once

// Sleeps and fixed-period interval timers on the monotonic clock. Both can be cut short with
// a stop token, so a thread that waits on them can always be ended promptly.

#include <chrono>
#include <stop_token>

#include "torvi_router/notifier.hpp"

namespace torvi_router {

using SteadyClock = std::chrono::steady_clock;

// Sleeps for `duration`; false when stop was requested first.
bool sleep_for(SteadyClock::duration duration, std::stop_token stop);

// Ticks every `period`, the first tick at once. A tick handled late counts the following
// period from the moment it was handled: missed ticks are not made up.
class IntervalTimer {
 public:
  explicit IntervalTimer(SteadyClock::duration period, SteadyClock::time_point start = SteadyClock::now());

  // When the next tick is due.
  [[nodiscard]] SteadyClock::time_point deadline() const { return deadline_; }
  [[nodiscard]] bool due(SteadyClock::time_point now) const { return now >= deadline_; }

  // Takes the tick that is due at `now` and schedules the next one. Call only when `due`.
  void consume(SteadyClock::time_point now);

  // Waits for the next tick and takes it; false when stop was requested first.
  bool tick(std::stop_token stop);

  [[nodiscard]] SteadyClock::duration period() const { return period_; }

 private:
  SteadyClock::duration period_;
  SteadyClock::time_point deadline_;
};

}  // namespace torvi_router
