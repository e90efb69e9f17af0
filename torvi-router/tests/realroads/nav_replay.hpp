#pragma once

// Replays of live navigation on real roads: the charging stops of planned trips that lie at the
// end of a road the route drives in and back out, and a car driving each of them, from a few
// kilometres before the road's junction to the station, a charge there and back out, through
// the session's own code: its position reads on every snapshot change and every second, its
// off-route watchdog every 5 s and its charge watchdog every 30 s, on a clock the replay keeps.

#include <cstddef>
#include <string>
#include <vector>

#include "one_stop_trip.hpp"
#include "torvi_router.pb.h"

namespace realroads {

// A charging stop of a plan at the end of a road that the route drives in and back out.
struct InAndOutStop {
  int stop = 0;                    // among the plan's charging stops
  std::size_t polyline_index = 0;  // of the station
  double road_m = 0.0;             // how far the route drives the road in, and back out
};

// The plan's stops at the end of a road driven in and out for `min_road_m` or more.
std::vector<InAndOutStop> in_and_out_stops(const torvi_router::PlanRouteResponse& plan,
                                           double min_road_m = 1000.0);

// How far before the road's junction a replay starts, and how far beyond it it ends.
inline constexpr double replay_lead_in_m = 4000.0;
inline constexpr double replay_lead_out_m = 3000.0;

// The stretch of the plan a replay drives, from `replay_lead_in_m` before the road's junction to
// `replay_lead_out_m` beyond it, as a trip with that one stop and the plan's charge along it.
test_support::OneStopTrip replay_trip(const torvi_router::PlanRouteResponse& plan, const InAndOutStop& stop,
                                      double battery_kwh);

// What the car's telemetry tells of its odometer.
enum class Odometer { working, reads_zero, frozen, tenths };

// What befalls the car on its way in: a GPS glitch of fixes 100 m back on the road in (one fix
// 60 to 120 m back at one fix a second), a U-turn 1.5 km before the junction driving 1 km back,
// or one halfway down the road in driving back a third of it; then on again.
enum class Disturbance { none, glitch, u_turn_before_junction, u_turn_on_road_in };

struct ReplayRun {
  double noise_m = 3.0;
  double fixes_per_s = 1.0;
  Odometer odometer = Odometer::working;
  Disturbance disturbance = Disturbance::none;
  unsigned seed = 1;
};

// Progress further than this from the car's true place along the route is off.
inline constexpr double progress_off_limit_m = 300.0;

// What one replay saw. The car follows its plan throughout: every alert is a false one.
struct ReplayFigures {
  int reroutes = 0;                       // off-route updates
  int replans_before_station = 0;         // charge re-plans before the car reached the station
  int replans_after_station = 0;          // and after
  bool stop_gone_before_station = false;  // taken as skipped before the car got there
  int stretches_off = 0;                  // of reads with progress off the car
  double worst_off_m = 0.0;
  double longest_off_s = 0.0;
  bool charge_taken = false;  // as the planned stop
};

ReplayFigures replay(const test_support::OneStopTrip& trip, double road_m, const ReplayRun& run);

// The figures of many replays together.
struct ReplayTally {
  int runs = 0;
  int reroutes = 0;
  int runs_with_reroute = 0;
  int replans_before_station = 0;
  int replans_after_station = 0;
  int runs_with_replan = 0;
  int stops_gone_before_station = 0;
  int stretches_off = 0;
  int runs_with_stretch_off = 0;
  double worst_off_m = 0.0;
  double longest_off_s = 0.0;
  int charges_not_taken = 0;

  void add(const ReplayFigures& figures);
  void add(const ReplayTally& other);
  [[nodiscard]] std::string summary() const;
};

std::string name_of(Odometer odometer);
std::string name_of(Disturbance disturbance);

}  // namespace realroads
