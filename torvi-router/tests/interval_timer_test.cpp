#include "torvi_router/interval_timer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace torvi_router {
namespace {

using namespace std::chrono_literals;

TEST(IntervalTimer, FirstTickAtOnceThenEveryPeriod) {
  const auto start = SteadyClock::now();
  IntervalTimer timer(5s, start);
  EXPECT_TRUE(timer.due(start));
  timer.consume(start);
  EXPECT_EQ(timer.deadline(), start + 5s);
  timer.consume(start + 5s + 1ms);  // slightly late: the schedule holds
  EXPECT_EQ(timer.deadline(), start + 10s);
}

TEST(IntervalTimer, LateTickCountsTheNextPeriodFromItself) {
  const auto start = SteadyClock::now();
  IntervalTimer timer(5s, start);
  timer.consume(start);
  timer.consume(start + 17s);  // three periods missed: one tick, not three
  EXPECT_EQ(timer.deadline(), start + 22s);
  EXPECT_FALSE(timer.due(start + 21s));
}

TEST(IntervalTimer, TickWaitsForTheDeadline) {
  // The schedule counts from the timer's start, so the clock is read for both at once.
  const auto start = SteadyClock::now();
  IntervalTimer timer(20ms, start);
  ASSERT_TRUE(timer.tick({}));
  ASSERT_TRUE(timer.tick({}));
  EXPECT_GE(SteadyClock::now() - start, 20ms);
}

TEST(Sleep, StopCutsItShort) {
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  const auto start = SteadyClock::now();
  EXPECT_FALSE(sleep_for(60s, stop.get_token()));
  EXPECT_LT(SteadyClock::now() - start, 30s);
  EXPECT_TRUE(sleep_for(1ms, {}));
}

}  // namespace
}  // namespace torvi_router
