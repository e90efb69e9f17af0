#include "nav_replay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "realroads_network.hpp"
#include "realroads_plans.hpp"

namespace realroads {
namespace {

using test_support::OneStopTrip;

// Trips start with this charge, low enough that most stop to charge.
constexpr double kStartSocPct = 25.0;
// The trips the test in CI plans, and how many of their stops at the end of roads driven in and
// out it drives, the shortest roads first.
constexpr std::size_t kCiTrips = 7;
constexpr std::size_t kCiStops = 3;

// The network's first `most` trips (all with 0), planned with charge target `target` with the
// dense station file, whose stations lie down side roads too: those that stop to charge.
std::vector<torvi_router::PlanRouteResponse> planned_trips(
    const std::shared_ptr<const torvi_router::SpineRoutingContext>& context, const std::filesystem::path& dir,
    float target, std::size_t most) {
  const TripPlanner planner(context, target);
  std::vector<Trip> all = trips(dir);
  if (most > 0 && all.size() > most) all.resize(most);
  std::vector<torvi_router::PlanRouteResponse> plans;
  for (const Trip& trip : all) {
    torvi_router::PlanRouteResponse plan = planner.plan(trip, kStartSocPct);
    if (plan.success() && plan.charge_stops_size() > 0) plans.push_back(std::move(plan));
  }
  return plans;
}

// A stop of a planned trip to replay, cut out of its plan.
struct StopToDrive {
  std::string what;
  OneStopTrip trip;
  double road_m;
};

// The stops of `plans` at the end of roads driven in and out, each station and road once: trips
// that charge at the same station drive its road alike.
std::vector<StopToDrive> stops_to_drive(const std::vector<torvi_router::PlanRouteResponse>& plans,
                                        const std::string& what) {
  std::vector<StopToDrive> stops;
  std::set<std::tuple<double, double, double>> driven;
  for (std::size_t p = 0; p < plans.size(); ++p) {
    for (const InAndOutStop& stop : in_and_out_stops(plans[p])) {
      const torvi_router::ChargeStop& station = plans[p].charge_stops(stop.stop);
      if (!driven.insert({station.latitude(), station.longitude(), stop.road_m}).second) continue;
      stops.push_back({what + " plan " + std::to_string(p) + " stop " + std::to_string(stop.stop),
                       replay_trip(plans[p], stop, kCapacityKwh), stop.road_m});
    }
  }
  return stops;
}

constexpr Odometer kOdometers[] = {Odometer::working, Odometer::reads_zero, Odometer::frozen,
                                   Odometer::tenths};
constexpr Disturbance kDisturbances[] = {Disturbance::none, Disturbance::glitch,
                                         Disturbance::u_turn_before_junction, Disturbance::u_turn_on_road_in};

// On the 4 x 5 network, a few stops at the end of roads driven in and out, each driven in a few
// ways that make a car look behind where its last fix placed it: a glitch at ten fixes a second,
// 5 m of noise on the roads' own bends at ten, an odometer in 0.1 km steps at one, U-turns before
// the junction and on the road in, with the odometer working, at 0 and frozen; telemetry late
// at times throughout. No charge re-plan, progress with the car, and the charge at the station
// taken as the stop.
TEST(NavReplay, AtStationsDownRoadsDrivenInAndOutProgressStaysWithTheCar) {
  REALROADS_DIR_OR_SKIP(dir);
  std::vector<StopToDrive> stops =
      stops_to_drive(planned_trips(load_context(dir, true), dir, 0.8f, kCiTrips), "target 0.8");
  ASSERT_GE(stops.size(), kCiStops) << "too few stops at the end of a road driven in and out";
  std::sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.road_m < b.road_m; });
  const ReplayRun runs[] = {
      {.noise_m = 3.0,
       .fixes_per_s = 10.0,
       .odometer = Odometer::working,
       .disturbance = Disturbance::glitch},
      {.noise_m = 5.0, .fixes_per_s = 10.0, .odometer = Odometer::working, .disturbance = Disturbance::none},
      {.noise_m = 3.0, .fixes_per_s = 1.0, .odometer = Odometer::tenths, .disturbance = Disturbance::none},
      {.noise_m = 3.0,
       .fixes_per_s = 1.0,
       .odometer = Odometer::reads_zero,
       .disturbance = Disturbance::u_turn_before_junction},
      {.noise_m = 5.0,
       .fixes_per_s = 1.0,
       .odometer = Odometer::frozen,
       .disturbance = Disturbance::u_turn_on_road_in},
  };
  for (std::size_t s = 0; s < kCiStops; ++s) {
    for (const ReplayRun& run : runs) {
      SCOPED_TRACE(testing::Message() << stops[s].what << " (" << stops[s].road_m << " m in and out), "
                                      << run.noise_m << " m noise, " << run.fixes_per_s << " fixes a second, "
                                      << name_of(run.odometer) << ", " << name_of(run.disturbance));
      const ReplayFigures figures = replay(stops[s].trip, stops[s].road_m, run);
      EXPECT_EQ(figures.replans_before_station + figures.replans_after_station, 0);
      EXPECT_FALSE(figures.stop_gone_before_station);
      EXPECT_EQ(figures.stretches_off, 0)
          << "worst " << figures.worst_off_m << " m off, for " << figures.longest_off_s << " s";
      EXPECT_TRUE(figures.charge_taken);
    }
  }
}

// Every way of driving each stop: each noise, rate and odometer mode, with the disturbances in
// turn, so that each disturbance meets each odometer mode, each noise and each rate.
std::vector<ReplayRun> every_run() {
  std::vector<ReplayRun> runs;
  unsigned seed = 1;
  for (std::size_t n = 0; n < 2; ++n) {
    for (std::size_t r = 0; r < 2; ++r) {
      for (std::size_t o = 0; o < std::size(kOdometers); ++o) {
        runs.push_back({.noise_m = n == 0 ? 3.0 : 5.0,
                        .fixes_per_s = r == 0 ? 1.0 : 10.0,
                        .odometer = kOdometers[o],
                        .disturbance = kDisturbances[(o + 2 * n + r) % std::size(kDisturbances)],
                        .seed = seed++});
      }
    }
  }
  return runs;
}

// The figures of a full replay, by each way of driving.
struct Figures {
  ReplayTally all;
  std::map<std::string, ReplayTally> by;

  void add(const ReplayRun& run, const ReplayFigures& figures) {
    all.add(figures);
    by["noise " + std::to_string(static_cast<int>(run.noise_m)) + " m"].add(figures);
    by[std::to_string(static_cast<int>(run.fixes_per_s)) + " fixes a second"].add(figures);
    by[name_of(run.odometer)].add(figures);
    by[name_of(run.disturbance)].add(figures);
  }

  void add(const Figures& other) {
    all.add(other.all);
    for (const auto& [what, tally] : other.by) by[what].add(tally);
  }
};

Figures drive_all(const std::vector<StopToDrive>& stops, std::size_t first, std::size_t step) {
  Figures figures;
  const std::vector<ReplayRun> runs = every_run();
  for (std::size_t s = first; s < stops.size(); s += step) {
    for (const ReplayRun& run : runs) figures.add(run, replay(stops[s].trip, stops[s].road_m, run));
  }
  return figures;
}

// The whole replay, on the network TORVI_REALROADS_DIR names, when TORVI_NAV_REPLAY_FULL asks
// for it: every stop at the end of a road driven in and out of the trips planned with charge
// targets 0.5 and 0.8, driven with 3 and 5 m of noise, at 1 and 10 fixes a second, in each
// odometer mode and with each disturbance. Prints its figures.
TEST(NavReplay, FullReplayPrintsItsFigures) {
  const char* full = std::getenv("TORVI_NAV_REPLAY_FULL");
  if (full == nullptr || std::string(full) != "1") GTEST_SKIP() << "TORVI_NAV_REPLAY_FULL=1 runs it";
  REALROADS_DIR_OR_SKIP(dir);
  const auto context = load_context(dir, true);
  std::vector<StopToDrive> stops;
  int stop_count = 0;
  for (const float target : {0.5f, 0.8f}) {
    const std::vector<torvi_router::PlanRouteResponse> plans = planned_trips(context, dir, target, 0);
    for (const auto& plan : plans) stop_count += plan.charge_stops_size();
    auto driven = stops_to_drive(plans, "target " + std::to_string(target));
    stops.insert(stops.end(), std::make_move_iterator(driven.begin()), std::make_move_iterator(driven.end()));
  }
  std::cout << stops.size() << " of " << stop_count
            << " stops lie at the end of a road driven in and out for 1 km or more\n";
  for (const StopToDrive& stop : stops) std::cout << "  " << stop.what << ": " << stop.road_m << " m\n";
  constexpr std::size_t kWorkers = 3;
  std::vector<std::future<Figures>> parts;
  for (std::size_t w = 0; w < kWorkers; ++w) {
    parts.push_back(std::async(std::launch::async, drive_all, std::cref(stops), w, kWorkers));
  }
  Figures figures;
  for (auto& part : parts) figures.add(part.get());
  std::cout << "all: " << figures.all.summary() << "\n";
  for (const auto& [what, tally] : figures.by) std::cout << what << ": " << tally.summary() << "\n";
}

}  // namespace
}  // namespace realroads
