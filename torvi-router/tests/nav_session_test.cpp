#include "torvi_router/nav_session.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace torvi_router {
namespace {

TEST(NavigationSessionHandle, StopSetsTheFlagAndClosesTheChannel) {
  auto [writer, reader] = make_watch(false);
  NavigationSessionHandle handle(std::move(writer));
  std::move(handle).stop();
  EXPECT_TRUE(reader.changed());
  EXPECT_TRUE(reader.get());
  EXPECT_TRUE(reader.closed());
}

TEST(NavigationSessionHandle, StopWithoutAReaderOnlyReleasesTheWriter) {
  std::optional<NavigationSessionHandle> handle;
  {
    auto [writer, reader] = make_watch(false);
    handle.emplace(std::move(writer));
  }                           // the session's task has ended
  std::move(*handle).stop();  // must neither fail nor wait
}

TEST(NavigationSessionHandle, ReleasedWithoutStopClosesWithTheFlagFalse) {
  auto [writer, reader] = make_watch(false);
  { NavigationSessionHandle handle(std::move(writer)); }
  EXPECT_FALSE(reader.changed());
  EXPECT_TRUE(reader.closed());
  EXPECT_FALSE(reader.get());
}

TEST(NavWatchdogConfig, HoldsTheServersValues) {
  const NavWatchdogConfig config;
  EXPECT_EQ(config.eta_interval, std::chrono::seconds(1));
  EXPECT_EQ(config.offroute_interval, std::chrono::seconds(5));
  EXPECT_EQ(config.soc_interval, std::chrono::seconds(30));
  EXPECT_EQ(config.offroute_threshold_m, 75.0);
  EXPECT_EQ(config.soc_drift_threshold_pct, 15.0);
  EXPECT_EQ(config.reserve_margin_pct, 5.0);
  EXPECT_EQ(config.reserve_soc_pct, 5.0);
  EXPECT_EQ(config.offroute_ticks, 3u);
}

}  // namespace
}  // namespace torvi_router
