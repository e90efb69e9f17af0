#include "torvi_router/nav_watchdog.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "one_stop_trip.hpp"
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

ChargeCheckpoint at_destination(double planned, double predicted) {
  return {.predicted_soc_percent = predicted, .planned_soc_percent = planned, .charging_stop = false};
}

ChargeCheckpoint at_stop(double planned, double predicted) {
  return {.predicted_soc_percent = predicted, .planned_soc_percent = planned, .charging_stop = true};
}

// The floor at the checkpoint each case makes, and whether the check fires there.
struct FloorCase {
  double planned;
  double predicted;
  double floor;
  bool due;
};

void expect_floors(ChargeCheckpoint (*checkpoint)(double planned, double predicted),
                   std::initializer_list<FloorCase> cases) {
  const NavWatchdogConfig config;
  for (const FloorCase c : cases) {
    EXPECT_EQ(checkpoint_floor_pct(config, checkpoint(c.planned, c.predicted)), c.floor) << c.planned;
    NavState state(northward_plan(40.0), config.battery_capacity_kwh);
    EXPECT_EQ(soc_replan_due(state, checkpoint(c.planned, c.predicted), config), c.due)
        << c.planned << " " << c.predicted;
  }
}

TEST(SocReplanDue, AtTheDestinationFiresBelowTheFloorOrBeyondTheDriftEitherWay) {
  const NavWatchdogConfig config;
  EXPECT_EQ(reserve_floor_pct(config), 10.0);
  struct Case {
    double planned;
    double predicted;
    bool due;
  };
  for (const Case c :
       {Case{15.0, 9.9, true}, Case{10.0, 10.0, false}, Case{30.0, 15.0, false}, Case{30.0, 45.0, false},
        Case{30.0, 14.9, true}, Case{30.0, 45.1, true}, Case{22.0, 8.4, true}}) {
    NavState state(northward_plan(c.planned), config.battery_capacity_kwh);
    EXPECT_EQ(soc_replan_due(state, at_destination(c.planned, c.predicted), config), c.due)
        << c.planned << " " << c.predicted;
  }
}

// A plan arriving below 15 % sets the floor 5 points below its own arrival: a vehicle that
// follows a plan arriving at 8 % (or at 8.73 %, as one planned for 15 kWh from 71 %) gets no
// alert, one heading for 2 % does; and the watchdog re-arms above that floor.
TEST(SocReplanDue, AtTheDestinationAPlanArrivingLowSetsItsOwnFloor) {
  expect_floors(at_destination, {FloorCase{8.0, 8.0, 3.0, false}, FloorCase{8.73, 8.73, 8.73 - 5.0, false},
                                 FloorCase{8.0, 3.0, 3.0, false}, FloorCase{8.0, 2.9, 3.0, true},
                                 FloorCase{8.0, 2.0, 3.0, true}, FloorCase{14.0, 9.5, 9.0, false},
                                 FloorCase{15.0, 10.0, 10.0, false}, FloorCase{40.0, 9.9, 10.0, true},
                                 FloorCase{-2.0, -6.0, -7.0, false}});
  const NavWatchdogConfig config;
  NavState state(northward_plan(8.0), config.battery_capacity_kwh);
  state.charge_replan_emitted = true;
  EXPECT_FALSE(soc_replan_due(state, at_destination(8.0, 3.0), config));  // not above the floor
  EXPECT_TRUE(state.charge_replan_emitted);
  EXPECT_FALSE(soc_replan_due(state, at_destination(8.0, 3.1), config));
  EXPECT_FALSE(state.charge_replan_emitted);
}

// At a stop the floor is the reserve, 5 %, but for a stop the plan itself reaches below 10 %
// it lies 5 points below the plan's figure; a drift counts only below the plan.
TEST(SocReplanDue, AtAStopFiresBelowItsFloorOrFarBelowThePlan) {
  const NavWatchdogConfig config;
  EXPECT_EQ(stop_floor_pct(config, 8.0), 3.0);
  expect_floors(at_stop, {FloorCase{12.0, 5.0, 5.0, false}, FloorCase{12.0, 4.9, 5.0, true},
                          FloorCase{10.0, 5.0, 5.0, false}, FloorCase{8.0, 3.0, 3.0, false},
                          FloorCase{8.0, 2.9, 3.0, true}, FloorCase{3.0, 0.0, -2.0, false},
                          FloorCase{3.0, -2.1, -2.0, true}, FloorCase{-4.0, -4.0, -9.0, false},
                          FloorCase{50.0, 35.0, 5.0, false}, FloorCase{50.0, 34.9, 5.0, true},
                          FloorCase{50.0, 90.0, 5.0, false}});
}

TEST(SocReplanDue, ReArmsAboveTheFloorWithinHalfTheDrift) {
  const NavWatchdogConfig config;
  NavState state(northward_plan(15.0), config.battery_capacity_kwh);
  state.charge_replan_emitted = true;
  EXPECT_FALSE(soc_replan_due(state, at_destination(15.0, 8.0), config));
  EXPECT_TRUE(state.charge_replan_emitted);
  EXPECT_FALSE(soc_replan_due(state, at_destination(15.0, 10.0), config));  // not above the floor
  EXPECT_TRUE(state.charge_replan_emitted);
  EXPECT_FALSE(
      soc_replan_due(state, at_destination(15.0, 22.5), config));  // a drift of 7.5 is not below half
  EXPECT_TRUE(state.charge_replan_emitted);
  EXPECT_FALSE(soc_replan_due(state, at_destination(15.0, 22.4), config));
  EXPECT_FALSE(state.charge_replan_emitted);
  EXPECT_TRUE(soc_replan_due(state, at_destination(15.0, 9.0), config));

  // At a stop, far above the plan re-arms too.
  state.charge_replan_emitted = true;
  EXPECT_FALSE(soc_replan_due(state, at_stop(10.0, 2.6), config));
  EXPECT_TRUE(state.charge_replan_emitted);
  EXPECT_FALSE(soc_replan_due(state, at_stop(10.0, 60.0), config));
  EXPECT_FALSE(state.charge_replan_emitted);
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
      ++snapshot.soc_readings;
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

// The charge check waits for a good reading; the off-route check does not need one.
TEST_F(WatchdogCheck, OnlyTheChargeCheckWaitsForTheFirstGoodReading) {
  snapshot_tx_.modify([&](VehicleSnapshot& snapshot) {
    snapshot.latitude = 45.005;
    snapshot.longitude = east_of_road(442.0);
    snapshot.ignition_on = true;  // a message whose charge was no reading
  });
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(offroute_check());
    EXPECT_TRUE(soc_check());
  }
  const auto updates = sent();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].update_kind(), 2);
  EXPECT_EQ(state_.offroute_tick_count, 5u);
  EXPECT_FALSE(state_.charge_replan_emitted);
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

// A session on a plan with a charging stop, its task's reads and checks run by hand: a progress
// update on every snapshot, as the session sends one for every change, and a state-of-charge
// check.
class StopWatchdog : public WatchdogCheck {
 protected:
  using StopPlan = test_support::StopPlan;

  StopWatchdog() { state_ = NavState(trip_.plan(), StopPlan::kBatteryKwh); }

  void drive(std::size_t point, double soc, bool charging = false) {
    drive_at(StopPlan::lat(point), 10.0, soc, true, charging);
    run_session();
  }

  // The vehicle at `point` with no good reading since the last: the snapshot keeps that one.
  void drive_without_reading(std::size_t point, bool charging) {
    snapshot_tx_.modify([&](VehicleSnapshot& snapshot) {
      snapshot.latitude = StopPlan::lat(point);
      snapshot.is_charging = charging;
    });
    run_session();
  }

  void run_session() {
    ASSERT_TRUE(send_eta_update(state_, telemetry_, *sender_));
    ASSERT_TRUE(soc_check());
    for (NavigationUpdate& update : sent()) received_.push_back(std::move(update));
  }

  void expect_the_plans_arrival_and_no_alert() {
    for (const NavigationUpdate& update : received_) {
      EXPECT_NEAR(update.predicted_arrival_soc_percent(), StopPlan::kArrivalSoc, 1e-9)
          << update.current_soc_percent();
    }
    EXPECT_TRUE(logs_.messages(kTarget).empty());
  }

  std::vector<NavigationUpdate> replans() const {
    std::vector<NavigationUpdate> found;
    for (const NavigationUpdate& update : received_) {
      if (update.update_kind() == 3) found.push_back(update);
    }
    return found;
  }

  const StopPlan trip_;
  std::vector<NavigationUpdate> received_;
};

TEST_F(StopWatchdog, AVehicleThatFollowsItsPlanThroughItsStopGetsNoAlert) {
  for (std::size_t point = 0; point <= StopPlan::kStation; ++point) drive(point, trip_.planned_soc(point));
  drive(StopPlan::kStation, StopPlan::kStopArrivalSoc);  // waiting for a free charger
  EXPECT_TRUE(state_.stops.next());
  const std::vector<double> charging{33.33, 44.44, 66.66};
  for (const double soc : charging) drive(StopPlan::kStation, soc, /*charging=*/true);
  EXPECT_FALSE(state_.stops.next());
  drive(StopPlan::kStation, StopPlan::kStopDepartureSoc);
  for (std::size_t point = StopPlan::kStation + 1; point < StopPlan::kPoints; ++point) {
    drive(point, trip_.planned_soc(point));
  }
  EXPECT_GT(received_.size(), StopPlan::kPoints);
  EXPECT_TRUE(replans().empty());
  // Before the charge the stop lies ahead, and the plan's arrival holds; while charging the
  // vehicle is taken to leave with the plan's departure charge, so it holds too; from the
  // unplugging on, the forecast runs from the live charge, which follows the plan.
  expect_the_plans_arrival_and_no_alert();
}

// Charged at the stop with no good reading since it: the charge from before it is not judged
// against the rest of the trip. The charge check waits for a reading taken since the charge,
// and the updates meanwhile take the vehicle to have left with the plan's departure charge.
TEST_F(StopWatchdog, AfterTheChargeTheChargeCheckWaitsForAReadingTakenSince) {
  drive(StopPlan::kStation, StopPlan::kStopArrivalSoc);
  drive_without_reading(StopPlan::kStation, /*charging=*/true);
  drive_without_reading(StopPlan::kStation, /*charging=*/false);
  drive_without_reading(StopPlan::kStation + 5, /*charging=*/false);
  EXPECT_TRUE(replans().empty());
  drive(StopPlan::kStation + 5, StopPlan::kStopDepartureSoc - 2.5);
  EXPECT_TRUE(replans().empty());
  expect_the_plans_arrival_and_no_alert();
}

// An alert raised for a stop shows the charge forecast there, and its log line says it is the
// stop's: 12 % halfway along the first leg leaves 4 % at the station, below its floor of 5 %.
TEST_F(StopWatchdog, AReplanForAStopShowsTheChargeForecastThere) {
  drive(20, 12.0);
  const auto updates = replans();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_NEAR(updates[0].predicted_arrival_soc_percent(), 4.0, 1e-9);
  EXPECT_EQ(updates[0].current_soc_percent(), 12.0);
  EXPECT_EQ(
      logs_.messages(kTarget),
      std::vector<std::string>{"SOC watchdog: predicted arrival 4.0% at the next charging stop (planned "
                               "10.0%, drift -6.0%, reserve floor 5.0%) \u2014 emitting charge re-plan"});
}

// A stop that the plan itself reaches at 3 %, below the reserve: following the plan sends no
// alert; heading for it more than 5 points lower does.
TEST_F(StopWatchdog, AStopThePlanReachesBelowTheReserveAlertsOnlyWellBelowThePlan) {
  PlanRouteResponse plan = trip_.plan();
  plan.mutable_charge_stops(0)->set_arrival_soc_percent(3.0);
  state_ = NavState(std::move(plan), StopPlan::kBatteryKwh);
  drive(30, 7.0);  // the plan spends 4 points from here to the station
  EXPECT_TRUE(replans().empty());
  drive(30, 1.9);
  EXPECT_EQ(replans().size(), 1u);
}

// Four times the planned consumption over the first 10 segments: 24 points spent, where the
// plan spends 6. The 18 points more are beyond what reading noise explains, so they tell the
// capacity: 3 kWh for 24 points, 12.5 kWh, at which the plan's 7 kWh on the rest of the way to
// the station take 56 points, to -50 %: the station is out of reach.
TEST_F(StopWatchdog, ChargeFallingFourTimesFasterOnTheWayToTheStopGetsAReplan) {
  drive(0, StopPlan::kDepartureSoc);
  drive(10, StopPlan::kDepartureSoc - 4.0 * 6.0);
  const auto updates = replans();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_NEAR(updates[0].predicted_arrival_soc_percent(), -50.0, 1e-9);
  EXPECT_EQ(updates[0].current_soc_percent(), 6.0);
  EXPECT_EQ(logs_.messages(kTarget),
            std::vector<std::string>{
                "SOC watchdog: predicted arrival -50.0% at the next charging stop (planned 10.0%, "
                "drift -60.0%, reserve floor 5.0%) \u2014 emitting charge re-plan"});
}

}  // namespace
}  // namespace torvi_router
