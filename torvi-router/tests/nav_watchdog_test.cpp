#include "torvi_router/nav_watchdog.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "snapshot_feed.hpp"
#include "ventaro_routing/geo.hpp"

namespace torvi_router {
namespace {

constexpr const char* kTarget = "torvi_router::nav_session";

PlanRouteResponse northward_plan(double planned_arrival_soc) {
  PlanRouteResponse plan = test_support::northward_plan();
  plan.set_total_time_s(200.0);
  plan.set_total_energy_wh(400.0);
  plan.set_arrival_soc_percent(planned_arrival_soc);
  return plan;
}

TEST(OffrouteCount, FiresOnTheThirdCheckBeyondTheThreshold) {
  const NavWatchdogConfig config;
  NavState state(northward_plan(30.0), config.battery_capacity_kwh);
  struct Check {
    double offroute_m;
    std::uint32_t count;
    bool due;
  };
  // 80, 50, 80, 80: the check within the band between half and the whole threshold neither
  // counts nor resets; exactly 75 does not count.
  for (const Check check : {Check{80, 1, false}, Check{50, 1, false}, Check{75, 1, false},
                            Check{80, 2, false}, Check{80, 3, true}}) {
    EXPECT_EQ(count_offroute_check(state, check.offroute_m, config), check.due) << check.offroute_m;
    EXPECT_EQ(state.offroute_tick_count, check.count) << check.offroute_m;
  }
  state.reroute_emitted = true;  // as the check does after sending
  EXPECT_FALSE(count_offroute_check(state, 80, config));
  EXPECT_EQ(state.offroute_tick_count, 4u);
}

TEST(OffrouteCount, ReArmsOnlyBelowHalfTheThreshold) {
  const NavWatchdogConfig config;
  NavState state(northward_plan(30.0), config.battery_capacity_kwh);
  state.offroute_tick_count = 5;
  state.reroute_emitted = true;
  EXPECT_FALSE(count_offroute_check(state, 37.5, config));
  EXPECT_TRUE(state.reroute_emitted);
  EXPECT_EQ(state.offroute_tick_count, 5u);

  EXPECT_FALSE(count_offroute_check(state, 37.4, config));
  EXPECT_FALSE(state.reroute_emitted);
  EXPECT_EQ(state.offroute_tick_count, 0u);
  EXPECT_FALSE(count_offroute_check(state, 80, config));
  EXPECT_FALSE(count_offroute_check(state, 80, config));
  EXPECT_TRUE(count_offroute_check(state, 80, config));
}

TEST(OffrouteCount, SaturatesAndIgnoresNaN) {
  const NavWatchdogConfig config;
  NavState state(northward_plan(30.0), config.battery_capacity_kwh);
  state.offroute_tick_count = 0xffffffffu;
  state.reroute_emitted = true;
  EXPECT_FALSE(count_offroute_check(state, 1e300, config));
  EXPECT_EQ(state.offroute_tick_count, 0xffffffffu);
  EXPECT_FALSE(count_offroute_check(state, std::numeric_limits<double>::quiet_NaN(), config));
  EXPECT_TRUE(state.reroute_emitted);
}

TEST(SocReplanDue, FiresBelowTheFloorOrBeyondTheDrift) {
  const NavWatchdogConfig config;
  EXPECT_EQ(reserve_floor_pct(config), 10.0);
  struct Case {
    double planned;
    double predicted;
    bool due;
  };
  for (const Case c :
       {Case{10.0, 9.9, true}, Case{10.0, 10.0, false}, Case{30.0, 15.0, false}, Case{30.0, 45.0, false},
        Case{30.0, 14.9, true}, Case{30.0, 45.1, true}, Case{22.0, 8.4, true}}) {
    NavState state(northward_plan(c.planned), config.battery_capacity_kwh);
    EXPECT_EQ(soc_replan_due(state, c.predicted, config), c.due) << c.planned << " " << c.predicted;
  }
}

TEST(SocReplanDue, ReArmsAboveTheFloorWithinHalfTheDrift) {
  const NavWatchdogConfig config;
  NavState state(northward_plan(15.0), config.battery_capacity_kwh);
  state.charge_replan_emitted = true;
  EXPECT_FALSE(soc_replan_due(state, 8.0, config));
  EXPECT_TRUE(state.charge_replan_emitted);
  EXPECT_FALSE(soc_replan_due(state, 10.0, config));  // not above the floor
  EXPECT_TRUE(state.charge_replan_emitted);
  EXPECT_FALSE(soc_replan_due(state, 22.5, config));  // a drift of 7.5 is not below half
  EXPECT_TRUE(state.charge_replan_emitted);
  EXPECT_FALSE(soc_replan_due(state, 22.4, config));
  EXPECT_FALSE(state.charge_replan_emitted);
  EXPECT_TRUE(soc_replan_due(state, 9.0, config));
}

// A session's state, snapshot channel and queue, for running the checks as its task does.
class WatchdogCheck : public ::testing::Test {
 protected:
  WatchdogCheck() {
    auto [sender, receiver] = make_navigation_update_queue();
    sender_.emplace(std::move(sender));
    receiver_.emplace(std::move(receiver));
  }

  void drive_at(double lat, double lon, double soc = 60.0, bool ignition = true, bool charging = false) {
    snapshot_tx_.modify([&](VehicleSnapshot& snapshot) {
      snapshot.latitude = lat;
      snapshot.longitude = lon;
      snapshot.soc_percent = soc;
      snapshot.has_soc_reading = true;
      snapshot.ignition_on = ignition;
      snapshot.is_charging = charging;
    });
  }

  bool offroute_check() { return check_offroute_watchdog(state_, telemetry_, *sender_, config_); }
  bool soc_check() { return check_soc_watchdog(state_, telemetry_, *sender_, config_); }

  std::vector<NavigationUpdate> sent() {
    std::vector<NavigationUpdate> updates;
    while (auto update = receiver_->try_receive()) updates.push_back(std::move(*update));
    return updates;
  }

  // Degrees of longitude that put the vehicle `metres` east of the road at 45.005° N.
  static double east_of_road(double metres) {
    return 10.0 + metres / ventaro_routing::haversine_m(45.005, 10.0, 45.005, 11.0);
  }

  test_support::LogCapture logs_;
  const NavWatchdogConfig config_;
  NavState state_{northward_plan(22.0), config_.battery_capacity_kwh};
  test_support::SnapshotFeed feed_;
  WatchSender<VehicleSnapshot>& snapshot_tx_ = feed_.writer;
  const TelemetryHandle& telemetry_ = feed_.telemetry;
  std::optional<NavigationUpdateSender> sender_;
  std::optional<NavigationUpdateReceiver> receiver_;
};

TEST_F(WatchdogCheck, RerouteOnTheThirdCheckOffTheRoute) {
  drive_at(45.005, east_of_road(112.0));
  EXPECT_TRUE(offroute_check());
  EXPECT_TRUE(offroute_check());
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(offroute_check());
  const auto updates = sent();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].update_kind(), 2);
  EXPECT_EQ(updates[0].remaining_time_s(), 0.0);
  EXPECT_EQ(updates[0].remaining_energy_wh(), 0.0);
  EXPECT_EQ(updates[0].next_instruction(), "Re-routing...");
  EXPECT_TRUE(state_.reroute_emitted);
  EXPECT_EQ(
      logs_.messages(kTarget),
      std::vector<std::string>{"Off-route watchdog: 112 m off polyline for 3 consecutive ticks (threshold "
                               "75 m), emitting reroute"});
  EXPECT_TRUE(offroute_check());
  EXPECT_TRUE(sent().empty());
}

TEST_F(WatchdogCheck, ClosedGateResetsTheCountButNotAFiredWatchdog) {
  drive_at(45.005, east_of_road(112.0));
  offroute_check();
  offroute_check();
  drive_at(45.005, east_of_road(112.0), 60.0, true, /*charging=*/true);
  offroute_check();
  EXPECT_EQ(state_.offroute_tick_count, 0u);

  state_.reroute_emitted = true;
  drive_at(45.005, east_of_road(112.0), 60.0, /*ignition=*/false);
  offroute_check();
  EXPECT_EQ(state_.offroute_tick_count, 0u);
  EXPECT_TRUE(state_.reroute_emitted);
  EXPECT_TRUE(sent().empty());
}

TEST_F(WatchdogCheck, IdleBeforeTheFirstTelemetry) {
  snapshot_tx_.modify([&](VehicleSnapshot& snapshot) {
    snapshot.latitude = 45.005;
    snapshot.longitude = east_of_road(500.0);
  });
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(offroute_check());
    EXPECT_TRUE(soc_check());
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(state_.offroute_tick_count, 0u);
}

TEST_F(WatchdogCheck, IdleBeforeTheFirstGoodReadingWithTheIgnitionOn) {
  snapshot_tx_.modify([&](VehicleSnapshot& snapshot) {
    snapshot.latitude = 45.005;
    snapshot.longitude = east_of_road(500.0);
    snapshot.ignition_on = true;  // a message whose charge was no reading
  });
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(offroute_check());
    EXPECT_TRUE(soc_check());
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(state_.offroute_tick_count, 0u);
}

TEST_F(WatchdogCheck, ChargeReplanWhenTheForecastFallsBelowTheFloor) {
  // No legs: the capacity is the vehicle's and the whole 400 Wh of the plan are ahead at the start.
  const double soc = 8.4 + 400.0 / (config_.battery_capacity_kwh * 1000.0) * 100.0;
  drive_at(45.0, 10.0, soc);
  EXPECT_TRUE(soc_check());
  const auto updates = sent();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].update_kind(), 3);
  EXPECT_NEAR(updates[0].predicted_arrival_soc_percent(), 8.4, 1e-9);
  EXPECT_EQ(updates[0].remaining_time_s(), 200.0);
  EXPECT_TRUE(state_.charge_replan_emitted);
  EXPECT_EQ(
      logs_.messages(kTarget),
      std::vector<std::string>{"SOC watchdog: predicted arrival 8.4% (planned 22.0%, drift -13.6%, reserve "
                               "floor 10.0%) \u2014 emitting charge re-plan"});
  EXPECT_TRUE(soc_check());
  EXPECT_TRUE(sent().empty());
}

TEST_F(WatchdogCheck, AFailedAlertSendEndsTheSession) {
  receiver_.reset();  // the client is gone
  drive_at(45.0, 10.0, 5.0);
  EXPECT_FALSE(soc_check());
  EXPECT_FALSE(state_.charge_replan_emitted);
  EXPECT_EQ(logs_.messages(kTarget).back(), "Navigation stream closed by client");
}

}  // namespace
}  // namespace torvi_router
