#include "torvi_router/interval_timer.hpp"

namespace torvi_router {
namespace {

// A tick handled within this much of its deadline keeps the schedule, so that scheduling
// jitter does not make every period drift.
constexpr auto kLateTolerance = std::chrono::milliseconds(5);

bool wait_until(SteadyClock::time_point deadline, std::stop_token stop) {
  Notifier never;
  never.wait_until(stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

bool sleep_for(SteadyClock::duration duration, std::stop_token stop) {
  return wait_until(SteadyClock::now() + duration, std::move(stop));
}

IntervalTimer::IntervalTimer(SteadyClock::duration period, SteadyClock::time_point start)
    : period_(period), deadline_(start) {}

void IntervalTimer::consume(SteadyClock::time_point now) {
  const bool late = now > deadline_ + kLateTolerance;
  deadline_ = (late ? now : deadline_) + period_;
}

bool IntervalTimer::tick(std::stop_token stop) {
  if (!wait_until(deadline_, std::move(stop))) return false;
  consume(SteadyClock::now());
  return true;
}

}  // namespace torvi_router
