/*
 * Replays a planned charge stop as a simulated drive and tallies how a navigation session reacts.
 * in_and_out_stops finds stops where the route drives in and back out along one road. replay_trip
 * cuts the polyline around one such stop into a OneStopTrip that carries the plan's charge. replay
 * then moves a Car tick by tick through its legs. It feeds noisy GPS fixes and delayed telemetry
 * into a Session, which calls the torvi_router position and watchdog functions and writes
 * ReplayFigures. ReplayTally sums figures over runs.
 */
#include "nav_replay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <optional>
#include <random>
#include <utility>

#include "torvi_router/nav_progress.hpp"
#include "torvi_router/nav_session.hpp"
#include "torvi_router/nav_watchdog.hpp"
#include "ventaro_routing/geo.hpp"

namespace realroads {
namespace {

using test_support::OneStopTrip;
using torvi_router::LatLonDeg;
using torvi_router::NavState;
using torvi_router::PlanRouteResponse;
using torvi_router::PositionFix;
using torvi_router::VehicleSnapshot;
using ventaro_routing::haversine_m;

// Places of the way back out this close to the way in lie on the same road: the two
// carriageways of a road drawn once for each direction included.
constexpr double kSameRoadM = 40.0;
// The way in and the way out may part near the station (a car park, a loop round it).
constexpr double kStationApproachM = 300.0;
// How far the two ways' lengths may drift apart along the road.
constexpr double kRoadDriftM = 200.0;
// Steps along the way back out at which it is compared with the way in.
constexpr double kRoadStepM = 25.0;

// The place `at_m` along a polyline with lengths `along_m`.
LatLonDeg point_at(const std::vector<LatLonDeg>& line, const std::vector<double>& along_m, double at_m) {
  // upper_bound finds the first vertex beyond at_m. Before the start or past the end, an endpoint
  // is returned; otherwise the segment is interpolated linearly. Example: along 0, 100, 300 with
  // at_m 200 gives i = 2 and share 0.5. A zero-length segment yields its first vertex.
  const auto after = std::upper_bound(along_m.begin(), along_m.end(), at_m);
  if (after == along_m.begin()) return line.front();
  if (after == along_m.end()) return line.back();
  const auto i = static_cast<std::size_t>(after - along_m.begin());
  const double length_m = along_m[i] - along_m[i - 1];
  const double share = length_m > 0.0 ? (at_m - along_m[i - 1]) / length_m : 0.0;
  return {line[i - 1].lat + (line[i].lat - line[i - 1].lat) * share,
          line[i - 1].lon + (line[i].lon - line[i - 1].lon) * share};
}

// The distance from `position` to the polyline between `from_m` and `to_m` along it.
double distance_to_stretch(const std::vector<LatLonDeg>& line, const std::vector<double>& along_m,
                           double from_m, double to_m, LatLonDeg position) {
  // The stretch runs from the last vertex at or before from_m to the first at or after to_m,
  // clamped to the polyline, so every segment touching the range is matched.
  const auto first = std::upper_bound(along_m.begin(), along_m.end(), from_m);
  const auto last = std::lower_bound(along_m.begin(), along_m.end(), to_m);
  const auto begin = static_cast<std::size_t>(std::max<std::ptrdiff_t>(first - along_m.begin() - 1, 0));
  const auto end = std::min(static_cast<std::size_t>(last - along_m.begin()) + 1, line.size());
  const std::vector<LatLonDeg> stretch(line.begin() + static_cast<std::ptrdiff_t>(begin),
                                       line.begin() + static_cast<std::ptrdiff_t>(end));
  return torvi_router::match_to_polyline(stretch, torvi_router::lengths_along(stretch), position).offroute_m;
}

// How far the route drives in along the road that it drives back out on from `station_m`.
double in_and_out_road_m(const std::vector<LatLonDeg>& line, const std::vector<double>& along_m,
                         double station_m) {
  // Steps x outward from the station on both sides while both stay on the polyline. It asks
  // whether the point x past the station lies within kSameRoadM of the way in near x before it.
  // The walk ends at the first miss after a hit, or at a miss beyond kStationApproachM before any
  // hit. Example: misses at 25 and 50 m, hits to 400 m, then a miss give 400.
  double road_m = 0.0;
  for (double x = kRoadStepM; station_m + x <= along_m.back() && station_m - x >= 0.0; x += kRoadStepM) {
    const LatLonDeg out = point_at(line, along_m, station_m + x);
    const double apart_m =
        distance_to_stretch(line, along_m, station_m - x - kRoadDriftM, station_m - x + kRoadDriftM, out);
    if (apart_m <= kSameRoadM) {
      road_m = x;
    } else if (road_m > 0.0 || x > kStationApproachM) {
      break;
    }
  }
  return road_m;
}

std::vector<LatLonDeg> polyline_of(const PlanRouteResponse& plan) {
  std::vector<LatLonDeg> line;
  for (const torvi_router::LatLon& point : plan.route_polyline())
    line.push_back({point.latitude(), point.longitude()});
  return line;
}

// Plan distances in metres along the polyline.
double polyline_scale(const PlanRouteResponse& plan, const std::vector<double>& along_m) {
  // Polyline metres per plan metre; 1 when the plan has no distance or no points.
  return plan.total_distance_m() > 0.0 && !along_m.empty() ? along_m.back() / plan.total_distance_m() : 1.0;
}

// The polyline point of a stop: the nearest to the station near its distance along the route.
std::size_t station_index(const std::vector<LatLonDeg>& line, const std::vector<double>& along_m,
                          const torvi_router::ChargeStop& stop, double scale) {
  // Only vertices within 1500 m along the route of the stop's scaled distance are candidates, so a
  // far part of the route passing near the station is not picked. Without a candidate, 0 is
  // returned.
  const double stop_m = stop.distance_along_m() * scale;
  std::size_t best = 0;
  double best_m = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (std::fabs(along_m[i] - stop_m) > 1500.0) continue;
    const double distance_m = haversine_m(line[i].lat, line[i].lon, stop.latitude(), stop.longitude());
    if (distance_m < best_m) {
      best_m = distance_m;
      best = i;
    }
  }
  return best;
}

// The plan's charge along the polyline.
class ChargeProfile {
 public:
  // Sample distances become polyline metres. at() searches them with upper_bound, which needs them
  // ascending.
  ChargeProfile(const PlanRouteResponse& plan, double scale) {
    for (const torvi_router::SocSample& sample : plan.soc_profile()) {
      samples_.push_back({sample.distance_m() * scale, sample.soc_percent()});
    }
  }

  // The charge `at_m` along the polyline: at a stop there the charge it arrives with, or
  // `after` it the one it leaves with.
  [[nodiscard]] double at(double at_m, bool after) const {
    if (samples_.empty()) return 0.0;
    // Where two samples share a distance, as at a stop, after starts from the later one and not
    // after ends on the earlier one. Samples (1000, 20), (1000, 80), (2000, 60) give at(1000,
    // false) 20, at(1000, true) 80 and at(1500, true) 70.
    const auto next = after ? std::upper_bound(samples_.begin(), samples_.end(), at_m,
                                               [](double m, const Sample& s) { return m < s.at_m; })
                            : std::upper_bound(samples_.begin(), samples_.end(), at_m,
                                               [](double m, const Sample& s) { return m <= s.at_m; });
    if (next == samples_.begin()) return next->soc_percent;
    if (next == samples_.end()) return samples_.back().soc_percent;
    const Sample& a = *std::prev(next);
    const double share = (at_m - a.at_m) / (next->at_m - a.at_m);
    return a.soc_percent + (next->soc_percent - a.soc_percent) * share;
  }

 private:
  struct Sample {
    double at_m;
    double soc_percent;
  };
  std::vector<Sample> samples_;
};

// The session's clock runs in tenths of a second.
constexpr int kTicksPerSecond = 10;
constexpr double kTickS = 1.0 / kTicksPerSecond;
// At 20 m/s the car drives 2 m a tick. At the stop it queues 60 s, charges 300 s and stands 10 s.
constexpr double kSpeedMps = 20.0;
constexpr double kQueueS = 60.0;
constexpr double kChargeS = 300.0;
constexpr double kLeaveS = 10.0;
// Telemetry comes once a second; for a stretch of this long it is late or on time.
constexpr int kLagStretchTicks = 20 * kTicksPerSecond;

// One stage of the car's drive: to a place along the route, or standing, charging or not.
struct Leg {
  double to_m = 0.0;
  double stand_s = 0.0;  // standing when above 0
  bool charging = false;
  // Set from the queue onward, the drive away included.
  bool at_station = false;
};

// The road in starts road_m before the stop. u_turn_before_junction drives to 1500 m before the
// road in and back to 2500 m before it. u_turn_on_road_in drives to half the road in and back to
// five sixths: with road_m 600, it turns 300 m before the stop and drives 200 m back. Each run
// then arrives, queues, charges, stands and drives to the end.
std::vector<Leg> legs_of(const OneStopTrip& trip, double road_m, Disturbance disturbance) {
  const double junction_m = trip.stop_m() - road_m;
  std::vector<Leg> legs;
  if (disturbance == Disturbance::u_turn_before_junction) {
    legs.push_back({.to_m = std::max(junction_m - 1500.0, 0.0)});
    legs.push_back({.to_m = std::max(junction_m - 2500.0, 0.0)});
  } else if (disturbance == Disturbance::u_turn_on_road_in) {
    legs.push_back({.to_m = trip.stop_m() - road_m / 2.0});
    legs.push_back({.to_m = trip.stop_m() - road_m * 5.0 / 6.0});
  }
  legs.push_back({.to_m = trip.stop_m()});
  legs.push_back({.to_m = trip.stop_m(), .stand_s = kQueueS, .at_station = true});
  legs.push_back({.to_m = trip.stop_m(), .stand_s = kChargeS, .charging = true, .at_station = true});
  legs.push_back({.to_m = trip.stop_m(), .stand_s = kLeaveS, .at_station = true});
  legs.push_back({.to_m = trip.total_m(), .at_station = true});
  return legs;
}

// What the car's telemetry carries, as it was when sent.
struct Telemetry {
  double odometer_km = 0.0;
  double speed_kmh = 0.0;
  double soc_percent = 0.0;
  bool charging = false;
};

// The car, where it truly is and what its GPS and telemetry send.
class Car {
 public:
  // Only a glitch run puts glitch_at_m_ halfway along the road in. The charge starts at the first
  // point's planned charge and aims at the departure charge of the plan's first stop.
  Car(const OneStopTrip& trip, double road_m, const ReplayRun& run)
      : trip_(trip), run_(run), legs_(legs_of(trip, road_m, run.disturbance)), rng_(run.seed) {
    line_.reserve(trip.point_count());
    along_.reserve(trip.point_count());
    for (std::size_t i = 0; i < trip.point_count(); ++i) {
      line_.push_back({trip.point(i).lat, trip.point(i).lon});
      along_.push_back(trip.along_m(i));
    }
    glitch_at_m_ = run.disturbance == Disturbance::glitch ? trip.stop_m() - road_m / 2.0 : -1.0;
    soc_percent_ = trip.planned_soc(0);
    departure_soc_ = trip.plan().charge_stops(0).departure_soc_percent();
  }

  [[nodiscard]] bool done() const { return leg_ >= legs_.size(); }
  [[nodiscard]] double place_m() const { return place_m_; }
  // Whether the car has reached the station, and stays counted so once it drives on.
  [[nodiscard]] bool reached_station() const { return reached_station_; }
  [[nodiscard]] bool charging() const { return !done() && legs_[leg_].charging; }

  // Moves the car on by one tick.
  void move() {
    // A standing leg adds a tick of time, raises the charge by the share of the charge leg done,
    // and ends when its time is reached. A driving leg moves 2 m, or what is left, towards to_m in
    // either direction. driven_m_ grows both ways, as an odometer does.
    if (done()) return;
    const Leg& leg = legs_[leg_];
    speed_mps_ = 0.0;
    if (leg.stand_s > 0.0) {
      stood_s_ += kTickS;
      if (leg.charging) charge_towards_departure(stood_s_ / leg.stand_s);
      if (stood_s_ >= leg.stand_s) next_leg();
      return;
    }
    const double step_m = std::min(kSpeedMps * kTickS, std::fabs(leg.to_m - place_m_));
    const double previous_m = place_m_;
    place_m_ += leg.to_m >= place_m_ ? step_m : -step_m;
    speed_mps_ = step_m / kTickS;
    driven_m_ += step_m;
    if (previous_m < glitch_at_m_ && place_m_ >= glitch_at_m_) start_glitch();
    follow_plans_charge();
    if (place_m_ == leg.to_m) next_leg();
  }

  // A GPS fix of the car's place, with noise, or of a glitch.
  LatLonDeg fix() {
    // While glitch fixes remain, each lies glitch_back_m_ behind the car. Noise with standard
    // deviation noise_m, in metres north and east, becomes degrees: it is divided by the metres of
    // one degree of latitude and of longitude there.
    double at_m = place_m_;
    if (glitch_fixes_ > 0) {
      --glitch_fixes_;
      at_m -= glitch_back_m_;
    }
    const LatLonDeg on_road = point_at(line_, along_, at_m);
    const double north_m = noise_(rng_) * run_.noise_m;
    const double east_m = noise_(rng_) * run_.noise_m;
    return {on_road.lat + north_m / haversine_m(on_road.lat, on_road.lon, on_road.lat + 1.0, on_road.lon),
            on_road.lon + east_m / haversine_m(on_road.lat, on_road.lon, on_road.lat, on_road.lon + 1.0)};
  }

  [[nodiscard]] double gps_speed_kmh() const { return speed_mps_ * 3.6; }

  [[nodiscard]] Telemetry telemetry() const {
    return {.odometer_km = odometer_reading_km(),
            .speed_kmh = speed_mps_ * 3.6,
            .soc_percent = soc_percent_,
            .charging = charging()};
  }

  // How late telemetry sent now comes, in ticks.
  int telemetry_lag_ticks(int tick) {
    // A lag is drawn on entering each 20 s stretch: -3 to 3 clamped at 0. Four of the seven values
    // mean on time, the rest 10 to 30 ticks late.
    if (const int stretch = tick / kLagStretchTicks; stretch != lag_stretch_) {
      lag_stretch_ = stretch;
      lag_ticks_ = std::max(std::uniform_int_distribution<int>(-3, 3)(rng_), 0) * kTicksPerSecond;
    }
    return lag_ticks_;
  }

 private:
  // reached_station_ turns true when a station leg begins and is never cleared.
  void next_leg() {
    ++leg_;
    stood_s_ = 0.0;
    if (!done() && legs_[leg_].at_station) reached_station_ = true;
  }

  void start_glitch() {
    // At 10 or more fixes a second, three fixes fall 100 m back; otherwise one fix falls 60 to 120
    // m back.
    if (run_.fixes_per_s >= 10.0) {
      glitch_fixes_ = 3;
      glitch_back_m_ = 100.0;
    } else {
      glitch_fixes_ = 1;
      glitch_back_m_ = std::uniform_real_distribution<double>(60.0, 120.0)(rng_);
    }
  }

  // The plan's charge at the furthest place the car has reached: a U-turn spends a little more.
  void follow_plans_charge() {
    // Only the furthest place counts, so driving back keeps the charge. Once the car has passed
    // the stop or charged, the segment leaving the station starts from the departure charge.
    // Before the first vertex or past the last, the charge is left unchanged.
    furthest_m_ = std::max(furthest_m_, place_m_);
    const bool after = furthest_m_ > trip_.stop_m() || charged_;
    const auto next = std::upper_bound(along_.begin(), along_.end(), furthest_m_);
    if (next == along_.begin() || next == along_.end()) return;
    const auto i = static_cast<std::size_t>(next - along_.begin());
    const double from = i - 1 == trip_.station() && after ? departure_soc_ : trip_.planned_soc(i - 1);
    const double share = (furthest_m_ - along_[i - 1]) / std::max(along_[i] - along_[i - 1], 1e-9);
    soc_percent_ = from + (trip_.planned_soc(i) - from) * share;
  }

  // Linear from the station's planned charge to the departure charge by the share of the charge
  // leg stood, capped at 1.
  void charge_towards_departure(double share) {
    charged_ = true;
    const double arrival = trip_.planned_soc(trip_.station());
    soc_percent_ = arrival + (departure_soc_ - arrival) * std::min(share, 1.0);
  }

  // Starts at 1000 km plus the distance driven. The tenths mode floors, so 1000.37 reads 1000.3.
  [[nodiscard]] double odometer_reading_km() const {
    const double km = 1000.0 + driven_m_ / 1000.0;
    switch (run_.odometer) {
      case Odometer::working:
        return km;
      case Odometer::reads_zero:
        return 0.0;
      case Odometer::frozen:
        return 1000.0;
      case Odometer::tenths:
        return std::floor(km * 10.0) / 10.0;
    }
    return km;
  }

  // A reference: the trip must outlive the Car.
  const OneStopTrip& trip_;
  ReplayRun run_;
  std::vector<LatLonDeg> line_;
  std::vector<double> along_;
  std::vector<Leg> legs_;
  std::size_t leg_ = 0;
  bool reached_station_ = false;
  double stood_s_ = 0.0;
  double place_m_ = 0.0;
  double furthest_m_ = 0.0;
  double speed_mps_ = 0.0;
  double driven_m_ = 0.0;
  double soc_percent_ = 0.0;
  bool charged_ = false;
  double departure_soc_ = 0.0;
  double glitch_at_m_ = -1.0;
  int glitch_fixes_ = 0;
  double glitch_back_m_ = 0.0;
  // -1 matches no stretch, so the first call draws a lag.
  int lag_stretch_ = -1;
  int lag_ticks_ = 0;
  // Seeded per run, so the noise, glitches and lags of a run repeat.
  std::mt19937 rng_;
  std::normal_distribution<double> noise_{0.0, 1.0};
};

// Telemetry sent and not yet come: it comes in the order sent.
struct Sent {
  // The tick from which the session may take it; replay keeps these non-decreasing.
  int arrives_at_tick;
  Telemetry telemetry;
};

// Follows the progress of each read against the car's true place.
class OffTracker {
 public:
  // The negated test counts a NaN distance as off, stored as 1e9 in worst_off_m. The first off
  // read opens a stretch and counts it once. longest_off_s is measured from that read, and a read
  // within the limit closes the stretch.
  void read(double progress_m, double true_m, double now_s, ReplayFigures& figures) {
    const double off_m = std::fabs(progress_m - true_m);
    if (!(off_m <= progress_off_limit_m)) {
      if (!off_since_s_) {
        off_since_s_ = now_s;
        ++figures.stretches_off;
      }
      figures.worst_off_m = std::max(figures.worst_off_m, std::isnan(off_m) ? 1e9 : off_m);
      figures.longest_off_s = std::max(figures.longest_off_s, now_s - *off_since_s_);
    } else {
      off_since_s_.reset();
    }
  }

 private:
  std::optional<double> off_since_s_;
};

// A session's reads and watchdog checks over one drive.
class Session {
 public:
  // The state is built from the trip's plan and 60 kWh; only ignition is set here, the rest comes
  // from gps() and telemetry().
  Session(const OneStopTrip& trip, ReplayFigures& figures)
      : trip_(trip), state_(trip.plan(), kBatteryKwh), figures_(figures) {
    snapshot_.ignition_on = true;
  }

  void gps(LatLonDeg position, double speed_kmh) {
    snapshot_.latitude = position.lat;
    snapshot_.longitude = position.lon;
    snapshot_.speed_kmh = speed_kmh;
  }

  // Each delivery counts as a fresh reading: source_ok and has_soc_reading are set and
  // soc_readings grows.
  void telemetry(const Telemetry& telemetry) {
    snapshot_.odometer_fused_km = telemetry.odometer_km;
    snapshot_.source_ok = true;
    snapshot_.vehicle_speed_kmh = telemetry.speed_kmh;
    snapshot_.soc_percent = telemetry.soc_percent;
    snapshot_.is_charging = telemetry.charging;
    snapshot_.has_soc_reading = true;
    ++snapshot_.soc_readings;
  }

  // What the session reads on a snapshot change and every second.
  std::optional<PositionFix> read(const Car& car, int tick) {
    // A steady_clock time made from the tick alone, one hour past the epoch plus 100 ms a tick, so
    // runs see the same times.
    const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1) +
                     std::chrono::milliseconds(100) * tick;
    const std::optional<PositionFix> fix = torvi_router::position_from_snapshot(state_, snapshot_, now);
    if (!fix) return fix;
    tracker_.read(fix->progress_m, car.place_m(), tick * kTickS, figures_);
    // The stop counts as gone if the state has no next stop before the car reaches the station.
    if (!car.reached_station() && !state_.stops.next()) figures_.stop_gone_before_station = true;
    const std::optional<torvi_router::PlannedStop>& charging_at = state_.charging_stop;
    // The charge counts as taken when the state's charging stop lies within 1 m of the trip's stop
    // while the car charges.
    if (car.charging() && charging_at && std::fabs(charging_at->distance_m - trip_.stop_m()) < 1.0) {
      figures_.charge_taken = true;
    }
    return fix;
  }

  // The off-route watchdog's check of a timer tick.
  void check_offroute(const Car& car, int tick) {
    // A closed gate restarts the off-route tick count. An open one reads a fix, and when the count
    // calls for it, a reroute is counted and marked emitted.
    if (!torvi_router::watchdog_gate_open(snapshot_)) {
      state_.offroute_tick_count = 0;
      return;
    }
    const std::optional<PositionFix> fix = read(car, tick);
    if (!fix || !torvi_router::count_offroute_check(state_, fix->offroute_m, config_)) return;
    ++figures_.reroutes;
    state_.reroute_emitted = true;
  }

  // The charge watchdog's check of a timer tick.
  void check_charge(const Car& car, int tick) {
    if (!torvi_router::watchdog_gate_open(snapshot_)) return;
    const std::optional<PositionFix> fix = read(car, tick);
    // Only a fix with a current charge is forecast. A due re-plan is counted before or after the
    // station and marked emitted.
    if (!fix || !fix->soc_is_current) return;
    const torvi_router::ArrivalForecast forecast = torvi_router::forecast_arrival(state_, *fix);
    if (!torvi_router::soc_replan_due(state_, forecast.checkpoint, config_)) return;
    ++(car.reached_station() ? figures_.replans_after_station : figures_.replans_before_station);
    state_.charge_replan_emitted = true;
  }

  static constexpr double kBatteryKwh = 60.0;

 private:
  const OneStopTrip& trip_;
  torvi_router::NavWatchdogConfig config_{.battery_capacity_kwh = kBatteryKwh};
  NavState state_;
  VehicleSnapshot snapshot_;
  OffTracker tracker_;
  ReplayFigures& figures_;
};

}  // namespace

// Needs two points for a polyline. Each stop is placed on its vertex and kept only when its
// in-and-out road is at least min_road_m.
std::vector<InAndOutStop> in_and_out_stops(const PlanRouteResponse& plan, double min_road_m) {
  const std::vector<LatLonDeg> line = polyline_of(plan);
  if (line.size() < 2) return {};
  const std::vector<double> along_m = torvi_router::lengths_along(line);
  const double scale = polyline_scale(plan, along_m);
  std::vector<InAndOutStop> stops;
  for (int s = 0; s < plan.charge_stops_size(); ++s) {
    const std::size_t station = station_index(line, along_m, plan.charge_stops(s), scale);
    const double road_m = in_and_out_road_m(line, along_m, along_m[station]);
    if (road_m >= min_road_m) stops.push_back({.stop = s, .polyline_index = station, .road_m = road_m});
  }
  return stops;
}

OneStopTrip replay_trip(const PlanRouteResponse& plan, const InAndOutStop& stop, double battery_kwh) {
  const std::vector<LatLonDeg> line = polyline_of(plan);
  const std::vector<double> along_m = torvi_router::lengths_along(line);
  const double scale = polyline_scale(plan, along_m);
  const double station_m = along_m[stop.polyline_index];
  // The cut spans road_m plus the lead-in before the station and road_m plus the lead-out after
  // it, widened to the vertices just outside. The station index is rebased to the cut.
  const auto first =
      std::upper_bound(along_m.begin(), along_m.end(), station_m - stop.road_m - replay_lead_in_m);
  const auto last =
      std::lower_bound(along_m.begin(), along_m.end(), station_m + stop.road_m + replay_lead_out_m);
  const auto begin = static_cast<std::size_t>(std::max<std::ptrdiff_t>(first - along_m.begin() - 1, 0));
  const auto end = std::min(static_cast<std::size_t>(last - along_m.begin()) + 1, line.size());
  std::vector<OneStopTrip::Point> points;
  for (std::size_t i = begin; i < end; ++i) points.push_back({line[i].lat, line[i].lon});
  const torvi_router::ChargeStop& charge_stop = plan.charge_stops(stop.stop);
  const double start_m = along_m[begin];
  const std::size_t station = stop.polyline_index - begin;
  return {std::move(points), station, charge_stop.departure_soc_percent(), battery_kwh,
          [profile = ChargeProfile(plan, scale), station, start_m,
           arrival = charge_stop.arrival_soc_percent()](const OneStopTrip& trip, std::size_t point) {
            if (point == station) return arrival;
            return profile.at(start_m + trip.along_m(point), point > station);
          }};
}

ReplayFigures replay(const OneStopTrip& trip, double road_m, const ReplayRun& run) {
  ReplayFigures figures;
  Car car(trip, road_m, run);
  Session session(trip, figures);
  // Ticks between fixes, at least 1: one fix a second gives 10, four give lround(2.5), which is 3.
  const int gps_every = std::max(1, static_cast<int>(std::lround(kTicksPerSecond / run.fixes_per_s)));
  std::deque<Sent> in_flight;
  for (int tick = 0; !car.done(); ++tick) {
    car.move();
    if (tick % gps_every == 0) {
      session.gps(car.fix(), car.gps_speed_kmh());
      session.read(car, tick);
    }
    // Telemetry leaves mid-second. Its arrival is never set before the one queued ahead, so it
    // comes in order.
    if (tick % kTicksPerSecond == kTicksPerSecond / 2) {
      const int sent_at = tick + car.telemetry_lag_ticks(tick);
      in_flight.push_back({in_flight.empty() ? sent_at : std::max(sent_at, in_flight.back().arrives_at_tick),
                           car.telemetry()});
    }
    // Everything due by this tick is applied, then the session reads once.
    if (!in_flight.empty() && in_flight.front().arrives_at_tick <= tick) {
      while (!in_flight.empty() && in_flight.front().arrives_at_tick <= tick) {
        session.telemetry(in_flight.front().telemetry);
        in_flight.pop_front();
      }
      session.read(car, tick);
    }
    // After moving the car, reads come every second, the off-route check every 5 s and the charge
    // check every 30 s.
    if (tick % kTicksPerSecond == 0) session.read(car, tick);
    if (tick % (5 * kTicksPerSecond) == 0) session.check_offroute(car, tick);
    if (tick % (30 * kTicksPerSecond) == 0) session.check_charge(car, tick);
  }
  return figures;
}

// Counts are summed, each positive count adds one to its runs tally, and worst and longest are
// maxima.
void ReplayTally::add(const ReplayFigures& figures) {
  ++runs;
  reroutes += figures.reroutes;
  runs_with_reroute += figures.reroutes > 0;
  replans_before_station += figures.replans_before_station;
  replans_after_station += figures.replans_after_station;
  runs_with_replan += figures.replans_before_station + figures.replans_after_station > 0;
  stops_gone_before_station += figures.stop_gone_before_station;
  stretches_off += figures.stretches_off;
  runs_with_stretch_off += figures.stretches_off > 0;
  worst_off_m = std::max(worst_off_m, figures.worst_off_m);
  longest_off_s = std::max(longest_off_s, figures.longest_off_s);
  charges_not_taken += !figures.charge_taken;
}

// Merges another tally with the same sums and maxima.
void ReplayTally::add(const ReplayTally& other) {
  runs += other.runs;
  reroutes += other.reroutes;
  runs_with_reroute += other.runs_with_reroute;
  replans_before_station += other.replans_before_station;
  replans_after_station += other.replans_after_station;
  runs_with_replan += other.runs_with_replan;
  stops_gone_before_station += other.stops_gone_before_station;
  stretches_off += other.stretches_off;
  runs_with_stretch_off += other.runs_with_stretch_off;
  worst_off_m = std::max(worst_off_m, other.worst_off_m);
  longest_off_s = std::max(longest_off_s, other.longest_off_s);
  charges_not_taken += other.charges_not_taken;
}

std::string ReplayTally::summary() const {
  return fmt::format(
      "{} runs: off-route updates {} (in {} runs); charge re-plans {} before the station, {} after (in {} "
      "runs); stop taken as skipped before the station in {} runs; progress more than {:.0f} m off the car: "
      "{} stretches in {} runs, worst {:.0f} m, longest {:.1f} s; charge not taken as the stop in {} runs",
      runs, reroutes, runs_with_reroute, replans_before_station, replans_after_station, runs_with_replan,
      stops_gone_before_station, progress_off_limit_m, stretches_off, runs_with_stretch_off, worst_off_m,
      longest_off_s, charges_not_taken);
}

// A value outside the listed ones falls through to an empty string.
std::string name_of(Odometer odometer) {
  switch (odometer) {
    case Odometer::working:
      return "odometer working";
    case Odometer::reads_zero:
      return "odometer at 0";
    case Odometer::frozen:
      return "odometer frozen";
    case Odometer::tenths:
      return "odometer in 0.1 km steps";
  }
  return "";
}

std::string name_of(Disturbance disturbance) {
  switch (disturbance) {
    case Disturbance::none:
      return "no disturbance";
    case Disturbance::glitch:
      return "GPS glitch on the road in";
    case Disturbance::u_turn_before_junction:
      return "U-turn before the junction";
    case Disturbance::u_turn_on_road_in:
      return "U-turn on the road in";
  }
  return "";
}

}  // namespace realroads
