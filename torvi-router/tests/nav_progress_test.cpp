#include "torvi_router/nav_progress.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "one_stop_trip.hpp"
#include "torvi_router/nav_watchdog.hpp"
#include "ventaro_routing/geo.hpp"

namespace torvi_router {
namespace {

using ventaro_routing::haversine_m;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The vehicle's battery that the sessions here assume.
constexpr double kBatteryKwh = 50.0;

// A road running north along 10° E from 45° N, one point every 0.01° (about 1112 m).
std::vector<LatLonDeg> northward(int points) {
  std::vector<LatLonDeg> line;
  for (int i = 0; i < points; ++i) line.push_back({45.0 + 0.01 * i, 10.0});
  return line;
}

PlanRouteResponse plan_along(const std::vector<LatLonDeg>& line, double total_m) {
  PlanRouteResponse plan;
  for (const LatLonDeg& point : line) {
    LatLon* added = plan.add_route_polyline();
    added->set_latitude(point.lat);
    added->set_longitude(point.lon);
  }
  plan.set_total_distance_m(total_m);
  return plan;
}

// The matching of a position on its own, as a session's first fix.
PolylineMatch first_match(const std::vector<LatLonDeg>& line, LatLonDeg position) {
  return match_to_polyline(line, lengths_along(line), position);
}

VehicleSnapshot at(double lat, double lon) {
  VehicleSnapshot snapshot;
  snapshot.latitude = lat;
  snapshot.longitude = lon;
  return snapshot;
}

VehicleSnapshot with_odometer(VehicleSnapshot snapshot, double odometer_km, bool source_ok = true) {
  snapshot.odometer_fused_km = odometer_km;
  snapshot.source_ok = source_ok;
  return snapshot;
}

TEST(MatchToPolyline, ProjectsOntoTheNearestSegment) {
  const auto line = northward(3);
  const double segment_m = haversine_m(45.0, 10.0, 45.01, 10.0);
  const PolylineMatch match = first_match(line, {45.015, 10.0});
  EXPECT_NEAR(match.progress_m, segment_m * 1.5, 1.0);
  EXPECT_NEAR(match.offroute_m, 0.0, 1e-6);

  const PolylineMatch beside = first_match(line, {45.005, 10.001});
  EXPECT_NEAR(beside.progress_m, segment_m * 0.5, 1.0);
  EXPECT_NEAR(beside.offroute_m, haversine_m(45.005, 10.0, 45.005, 10.001), 1e-6);
}

TEST(MatchToPolyline, NoPointAndOnePoint) {
  const PolylineMatch none = first_match({}, {45.0, 10.0});
  EXPECT_EQ(none.progress_m, 0.0);
  EXPECT_EQ(none.offroute_m, std::numeric_limits<double>::max());

  const PolylineMatch one = first_match({{45.0, 10.0}}, {45.001, 10.0});
  EXPECT_EQ(one.progress_m, 0.0);
  EXPECT_DOUBLE_EQ(one.offroute_m, haversine_m(45.001, 10.0, 45.0, 10.0));
}

TEST(MatchToPolyline, EarlierSegmentWinsATie) {
  // Out and back along the same road: every point matches both segments equally well.
  const std::vector<LatLonDeg> line{{45.0, 10.0}, {45.01, 10.0}, {45.0, 10.0}};
  const double segment_m = haversine_m(45.0, 10.0, 45.01, 10.0);
  const PolylineMatch match = first_match(line, {45.005, 10.0});
  EXPECT_NEAR(match.progress_m, segment_m * 0.5, 1.0);
}

// Out and back along the same road, a quarter of the way along and 2 m beside it: the position
// matches the pass nearest the expected progress, but none further on than its bound while
// another is within it. The off-route distance is the distance to the road either way.
TEST(MatchToPolyline, OnARoadDrivenTwiceTheExpectedProgressChoosesThePass) {
  const std::vector<LatLonDeg> line{{45.0, 10.0}, {45.01, 10.0}, {45.0, 10.0}};
  const double segment_m = haversine_m(45.0, 10.0, 45.01, 10.0);
  const LatLonDeg position{45.0025, 10.0 + 2.0 / haversine_m(45.0025, 10.0, 45.0025, 11.0)};
  struct Case {
    const char* what;
    ExpectedProgress expected;
    double progress_share;  // of a segment
  };
  for (const Case c : {
           Case{"first fix: the earlier pass", {}, 0.25},
           Case{"on the way out", {0.2 * segment_m, 0.2 * segment_m + 50.0}, 0.25},
           Case{"on the way back", {1.74 * segment_m, 1.74 * segment_m + 50.0}, 1.75},
           Case{"the way back nearer, but beyond the bound", {1.1 * segment_m, 1.1 * segment_m + 50.0}, 0.25},
           Case{"both beyond the bound: the nearer", {0.0, 50.0}, 0.25},
       }) {
    const PolylineMatch match = match_to_polyline(line, lengths_along(line), position, c.expected);
    EXPECT_NEAR(match.progress_m, c.progress_share * segment_m, 1.0) << c.what;
    EXPECT_NEAR(match.offroute_m, 2.0, 1e-3) << c.what;
  }
}

// The same road out and back: a place further back than the earliest the expected progress
// allows is not taken while a place within both bounds is possible, but it is taken over a place
// further on than the vehicle's travel can have taken it, while the travel reaches back to it.
// With neither place in reach, the nearer.
TEST(MatchToPolyline, OnARoadDrivenTwiceAPlaceBehindIsTakenOverOneBeyondTheTravel) {
  const std::vector<LatLonDeg> line{{45.0, 10.0}, {45.01, 10.0}, {45.0, 10.0}};
  const double segment_m = haversine_m(45.0, 10.0, 45.01, 10.0);
  const LatLonDeg position{45.0025, 10.0 + 2.0 / haversine_m(45.0025, 10.0, 45.0025, 11.0)};
  const auto expected = [&](double progress_share, double furthest_share, double earliest_share,
                            double furthest_back_share = -kInf) {
    return ExpectedProgress{.progress_m = progress_share * segment_m,
                            .furthest_m = furthest_share * segment_m,
                            .earliest_m = earliest_share * segment_m,
                            .furthest_back_m = furthest_back_share * segment_m};
  };
  struct Case {
    const char* what;
    ExpectedProgress expected;
    double progress_share;  // of a segment
  };
  for (const Case c : {
           Case{"the way out just within the earliest", expected(0.3, 0.35, 0.249), 0.25},
           Case{"the way out nearer, but too far back", expected(0.5, 1.8, 0.3), 1.75},
           Case{"the way out a little back, the way back beyond the bound", expected(0.3, 0.35, 0.26), 0.25},
           Case{"the way out 800 m back, the way back beyond the bound", expected(1.0, 1.05, 0.97, 0.2),
                0.25},
           Case{"the way out beyond the travel back, the way back beyond the bound: the nearer",
                expected(1.1, 1.15, 1.05, 0.9), 1.75},
           Case{"the same, the way out nearer", expected(0.9, 0.95, 0.85, 0.7), 0.25},
           Case{"both too far back: the nearer", expected(2.0, 2.05, 1.9), 1.75},
       }) {
    const PolylineMatch match = match_to_polyline(line, lengths_along(line), position, c.expected);
    EXPECT_NEAR(match.progress_m, c.progress_share * segment_m, 1.0) << c.what;
    EXPECT_NEAR(match.offroute_m, 2.0, 1e-3) << c.what;
  }
}

TEST(MatchToPolyline, RepeatedPointProjectsOntoItself) {
  const std::vector<LatLonDeg> line{{45.0, 10.0}, {45.0, 10.0}};
  const PolylineMatch match = first_match(line, {45.001, 10.0});
  EXPECT_EQ(match.progress_m, 0.0);
  EXPECT_DOUBLE_EQ(match.offroute_m, haversine_m(45.001, 10.0, 45.0, 10.0));
}

TEST(MatchToPolyline, NonFiniteCoordinatesNeverMatch) {
  const std::vector<LatLonDeg> line{{kNaN, 10.0}, {kInf, -kInf}, {45.0, 10.0}, {45.01, 10.0}};
  const PolylineMatch match = first_match(line, {45.005, 10.0});
  EXPECT_NEAR(match.offroute_m, 0.0, 1e-6);
  EXPECT_TRUE(std::isnan(match.progress_m));  // the length before is lost; callers clamp it

  const PolylineMatch nowhere = first_match(northward(3), {kNaN, kInf});
  EXPECT_EQ(nowhere.progress_m, 0.0);
  EXPECT_EQ(nowhere.offroute_m, std::numeric_limits<double>::max());
}

TEST(ClampProgress, StaysWithinTheTotalWhateverThePlanSays) {
  struct Case {
    double progress;
    double total;
    double expected;
  };
  for (const Case c :
       {Case{50, 100, 50}, Case{-5, 100, 0}, Case{150, 100, 100}, Case{kNaN, 100, 0}, Case{50, -10, 0},
        Case{50, kNaN, 0}, Case{kInf, kInf, kInf}, Case{-kInf, 100, 0}, Case{50, 0, 0}}) {
    EXPECT_EQ(clamp_progress(c.progress, c.total), c.expected) << c.progress << " of " << c.total;
  }
}

class FollowOdometer : public ::testing::Test {
 protected:
  NavState state{plan_along(northward(2), 100'000.0), kBatteryKwh};
};

TEST_F(FollowOdometer, FollowsWithinFortyMetresAndReanchorsBeyond) {
  const VehicleSnapshot snapshot = at(45.0, 10.0);
  EXPECT_EQ(follow_odometer(state, with_odometer(snapshot, 10.0), 500.0), 500.0);  // anchors
  EXPECT_EQ(state.odometer_anchor_km, 10.0);
  EXPECT_EQ(state.anchor_progress_m, 500.0);

  // 1.0 km on the odometer, 1020 m by matching: the odometer wins.
  EXPECT_DOUBLE_EQ(follow_odometer(state, with_odometer(snapshot, 11.0), 1520.0), 1500.0);
  EXPECT_EQ(state.odometer_anchor_km, 10.0);
  // Exactly 40 m apart still follows.
  EXPECT_DOUBLE_EQ(follow_odometer(state, with_odometer(snapshot, 11.0), 1540.0), 1500.0);
  // 1.0 km against 1050 m: matching wins and the anchor moves there.
  EXPECT_EQ(follow_odometer(state, with_odometer(snapshot, 11.0), 1550.0), 1550.0);
  EXPECT_EQ(state.odometer_anchor_km, 11.0);
  EXPECT_EQ(state.anchor_progress_m, 1550.0);
}

TEST_F(FollowOdometer, AnUnusableReadingClearsTheAnchor) {
  const VehicleSnapshot snapshot = at(45.0, 10.0);
  for (const VehicleSnapshot& unusable : {with_odometer(snapshot, 12.0, false), with_odometer(snapshot, -1.0),
                                          with_odometer(snapshot, kNaN), with_odometer(snapshot, kInf)}) {
    follow_odometer(state, with_odometer(snapshot, 10.0), 500.0);
    ASSERT_TRUE(state.odometer_anchor_km);
    EXPECT_EQ(follow_odometer(state, unusable, 700.0), 700.0);
    EXPECT_FALSE(state.odometer_anchor_km);
  }
  // The next usable reading anchors anew.
  EXPECT_EQ(follow_odometer(state, with_odometer(snapshot, 20.0), 900.0), 900.0);
  EXPECT_EQ(state.odometer_anchor_km, 20.0);
}

TEST_F(FollowOdometer, ReckonedProgressStaysOnTheRoute) {
  state.total_distance_m = 1000.0;
  const VehicleSnapshot snapshot = at(45.0, 10.0);
  follow_odometer(state, with_odometer(snapshot, 10.0), 990.0);
  EXPECT_EQ(follow_odometer(state, with_odometer(snapshot, 10.5), 1000.0), 1000.0);
  follow_odometer(state, with_odometer(snapshot, 10.0), 10.0);
  EXPECT_EQ(follow_odometer(state, with_odometer(snapshot, 9.0), 0.0), 0.0);
}

// Trips that drive the same road twice, as a car with GPS noise drives them.
namespace twice {

using test_support::OneStopTrip;

constexpr double kLat = 45.0;
constexpr double kLon = 10.0;
constexpr double kStep = 0.001;  // 111 m north
constexpr double kBatteryKwh = 10.0;

// The second pass of a road lies this far beside the first, as roads drawn once for each
// direction do: nearer the one or the other at random with GPS noise.
constexpr double kSecondPassDeg = 2.0 / 111'195.0;

// North 2.2 km to a junction, along `road_in` (offsets from the junction) to the station at its
// end, back along the same road to the junction and on north for 2.2 km.
OneStopTrip in_and_out_trip(const std::vector<OneStopTrip::Point>& road_in) {
  std::vector<OneStopTrip::Point> points;
  for (int i = 0; i <= 20; ++i) points.push_back({kLat + kStep * i, kLon});
  const double junction = points.back().lat;
  for (const OneStopTrip::Point& offset : road_in)
    points.push_back({junction + offset.lat, kLon + offset.lon});
  const std::size_t station = points.size() - 1;
  for (std::size_t i = road_in.size() - 1; i-- > 0;) {
    points.push_back({junction + road_in[i].lat + kSecondPassDeg, kLon + road_in[i].lon});
  }
  points.push_back({junction, kLon});
  for (int i = 1; i <= 20; ++i) points.push_back({junction + kStep * i, kLon});
  return {points, station, 80.0, kBatteryKwh, [station](const OneStopTrip& trip, std::size_t point) {
            return point <= station ? 30.0 - 5.0 * trip.along_m(point) / trip.stop_m()
                                    : 80.0 - 5.0 * (trip.along_m(point) - trip.stop_m()) / trip.stop_m();
          }};
}

// A straight side road east, a point every 0.0014° (110 m).
std::vector<OneStopTrip::Point> eastward(int points) {
  std::vector<OneStopTrip::Point> road;
  for (int east = 1; east <= points; ++east) road.push_back({0.0, 0.0014 * east});
  return road;
}

// North 2.2 km to a junction, east down a side road of 1.6 km to the station, back to the
// junction and on north for 2.2 km.
OneStopTrip side_road_trip() { return in_and_out_trip(eastward(15)); }

// The same with a side road of 4.4 km.
OneStopTrip long_side_road_trip() { return in_and_out_trip(eastward(40)); }

// A side road that winds up a slope: 1.1 km east, 100 m north, then hairpin bends of 330 m each,
// their legs 20 m apart, and 1.1 km east again to the station.
OneStopTrip winding_side_road_trip() {
  std::vector<OneStopTrip::Point> road = eastward(10);
  constexpr double kLegApartDeg = 20.0 / 111'195.0;
  double lat = 80.0 / 111'195.0;
  double lon = road.back().lon;
  for (int leg = 0; leg < 6; ++leg) {
    lat += kLegApartDeg;
    road.push_back({lat, lon});
    const double heading = leg % 2 == 0 ? -1.0 : 1.0;
    for (int step = 1; step <= 3; ++step) road.push_back({lat, lon + heading * 0.0014 * step});
    lon = road.back().lon;
  }
  for (int east = 1; east <= 10; ++east) road.push_back({lat, lon + 0.0014 * east});
  return in_and_out_trip(road);
}

// A round trip: north 2.2 km, round a block of 330 m with the station at its far corner, and
// back south along the same road to the start.
OneStopTrip round_trip() {
  std::vector<OneStopTrip::Point> points;
  for (int i = 0; i <= 20; ++i) points.push_back({kLat + kStep * i, kLon});
  const double top = points.back().lat;
  for (int east = 1; east <= 3; ++east) points.push_back({top, kLon + 0.0014 * east});
  for (int north = 1; north <= 3; ++north) points.push_back({top + kStep * north, kLon + 0.0042});
  for (int east = 2; east >= 0; --east) points.push_back({top + kStep * 3, kLon + 0.0014 * east});
  for (int i = 2; i >= -20; --i) points.push_back({top + kStep * i, kLon - kSecondPassDeg});
  return {points, 26, 80.0, kBatteryKwh, [](const OneStopTrip& trip, std::size_t point) {
            return point <= 26 ? 30.0 - 5.0 * trip.along_m(point) / trip.stop_m()
                               : 80.0 - 5.0 * (trip.along_m(point) - trip.stop_m()) / trip.stop_m();
          }};
}

// What the compute node tells of the distance the car travels between fixes. A fused odometer
// that reads 0 with its source good is what a vehicle without that reading sends.
enum class Telling {
  odometer,
  speed,
  nothing,
  odometer_at_zero,
  frozen_odometer,
  whole_kilometres,
  tenth_kilometres
};

// The step an odometer counts in; 0 for one that reads its distance as it is.
double odometer_step_km(Telling telling) {
  if (telling == Telling::whole_kilometres) return 1.0;
  return telling == Telling::tenth_kilometres ? 0.1 : 0.0;
}

using FixCheck = std::function<void(const PositionFix& fix, double true_m)>;

// A car driving a trip's polyline at 90 km/h, a fix every `step_m` or so (25 m: one a second),
// each with seeded GPS noise of `noise_m` in each direction; its snapshot goes to its session's
// state.
class NoisyCar {
 public:
  NoisyCar(const OneStopTrip& trip, Telling telling, double noise_m, unsigned seed, double step_m = 25.0)
      : trip_(trip),
        noise_(0.0, noise_m),
        rng_(seed),
        step_m_(step_m),
        odometer_runs_(telling == Telling::odometer || odometer_step_km(telling) > 0.0),
        odometer_step_km_(odometer_step_km(telling)) {
    snapshot_.ignition_on = true;
    snapshot_.has_soc_reading = true;
    snapshot_.source_ok = telling != Telling::speed && telling != Telling::nothing;
    snapshot_.odometer_fused_km = telling == Telling::odometer_at_zero ? 0.0 : 1000.0;
    if (telling == Telling::speed) snapshot_.speed_kmh = 90.0;
  }

  // Without GPS the snapshot keeps the last position the car's GPS sent; telemetry goes on.
  void lose_gps(bool lost) { gps_lost_ = lost; }

  // With every other fix, telemetry comes after GPS: the session reads the new position with the
  // odometer from before, then the odometer; with the others, both at once.
  void lag_telemetry() { telemetry_lags_ = true; }

  // Telemetry comes once a second with the odometer the car read 1 to 3 s before.
  void send_telemetry_late() { telemetry_late_ = true; }

  // The next `fixes` fixes put the car `back_m` behind where it is along the trip.
  void glitch(double back_m, int fixes) {
    glitch_back_m_ = back_m;
    glitch_fixes_ = fixes;
  }

  // Goes on from `point`, the same place as the car's point on a road the trip drives twice.
  void go_on_from(std::size_t point) { point_ = point; }

  // Drives from the car's point to `point`, forward along the trip or, after a U-turn, back;
  // every fix is checked with `check`.
  void drive_to(NavState& state, std::size_t point, const FixCheck& check) {
    while (point_ != point) {
      const std::size_t next = point > point_ ? point_ + 1 : point_ - 1;
      drive_between(state, point_, next, check);
      point_ = next;
    }
  }

  // Fixes standing at the car's point, charging or not.
  void stand(NavState& state, int fixes, bool charging, const FixCheck& check) {
    snapshot_.is_charging = charging;
    const double speed_kmh = snapshot_.speed_kmh;
    snapshot_.speed_kmh = 0.0;
    const OneStopTrip::Point& here = trip_.point(point_);
    for (int i = 0; i < fixes; ++i) {
      now_ += std::chrono::milliseconds(100);
      check(fix_at(state, {here.lat, here.lon}), trip_.along_m(point_));
    }
    snapshot_.is_charging = false;
    snapshot_.speed_kmh = speed_kmh;
  }

 private:
  void drive_between(NavState& state, std::size_t from, std::size_t to, const FixCheck& check) {
    const double from_m = trip_.along_m(from);
    const double to_m = trip_.along_m(to);
    const double length_m = std::fabs(to_m - from_m);
    const int steps = std::max(1, static_cast<int>(std::ceil(length_m / step_m_)));
    for (int step = 1; step <= steps; ++step) {
      const double share = static_cast<double>(step) / steps;
      const double true_m = from_m + (to_m - from_m) * share;
      const LatLonDeg position =
          glitch_fixes_ > 0 ? place_at(true_m - glitch_back_m_) : between(from, to, share);
      glitch_fixes_ = std::max(glitch_fixes_ - 1, 0);
      now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(length_m / steps / 25.0));
      snapshot_.soc_percent = trip_.planned_soc(from);
      const bool lagging = telemetry_lags_ && ++fixes_ % 2 == 0;
      if (lagging) check(fix_at(state, position), true_m);
      if (odometer_runs_) odometer_km_ += length_m / steps / 1000.0;
      send_odometer();
      check(lagging ? read(state) : fix_at(state, position), true_m);
    }
  }

  LatLonDeg between(std::size_t from, std::size_t to, double share) const {
    const OneStopTrip::Point& a = trip_.point(from);
    const OneStopTrip::Point& b = trip_.point(to);
    return {a.lat + (b.lat - a.lat) * share, a.lon + (b.lon - a.lon) * share};
  }

  // The place `along_m` along the trip.
  LatLonDeg place_at(double along_m) const {
    std::size_t i = 0;
    while (i + 2 < trip_.point_count() && trip_.along_m(i + 1) < along_m) ++i;
    const double length_m = trip_.along_m(i + 1) - trip_.along_m(i);
    return between(i, i + 1, std::clamp((along_m - trip_.along_m(i)) / length_m, 0.0, 1.0));
  }

  // The odometer as the car reads it, and as its telemetry sends it.
  void send_odometer() {
    if (!odometer_runs_) return;
    const double reading_km = odometer_step_km_ > 0.0
                                  ? std::floor(odometer_km_ / odometer_step_km_) * odometer_step_km_
                                  : odometer_km_;
    if (!telemetry_late_) {
      snapshot_.odometer_fused_km = reading_km;
      return;
    }
    const int fixes_a_second = std::max(1, static_cast<int>(std::lround(25.0 / step_m_)));
    readings_km_.push_back(reading_km);
    if (readings_km_.size() % fixes_a_second != 0) return;
    const int late_fixes = std::uniform_int_distribution<int>(fixes_a_second, 3 * fixes_a_second)(rng_);
    const std::size_t back = std::min(static_cast<std::size_t>(late_fixes), readings_km_.size() - 1);
    snapshot_.odometer_fused_km = readings_km_[readings_km_.size() - 1 - back];
  }

  PositionFix fix_at(NavState& state, LatLonDeg position) {
    const double north_m = noise_(rng_);
    const double east_m = noise_(rng_);
    if (!gps_lost_) {
      snapshot_.latitude = position.lat + north_m / haversine_m(kLat, kLon, kLat + 1.0, kLon);
      snapshot_.longitude = position.lon + east_m / haversine_m(position.lat, kLon, position.lat, kLon + 1.0);
    }
    return read(state);
  }

  PositionFix read(NavState& state) {
    const auto fix = position_from_snapshot(state, snapshot_, now_);
    EXPECT_TRUE(fix);
    return fix.value_or(PositionFix{});
  }

  const OneStopTrip& trip_;
  std::normal_distribution<double> noise_;
  std::mt19937 rng_;
  double step_m_;
  bool odometer_runs_;
  double odometer_step_km_;
  double odometer_km_ = 1000.0;
  std::vector<double> readings_km_;
  bool gps_lost_ = false;
  bool telemetry_lags_ = false;
  bool telemetry_late_ = false;
  double glitch_back_m_ = 0.0;
  int glitch_fixes_ = 0;
  int fixes_ = 0;
  VehicleSnapshot snapshot_;
  std::chrono::steady_clock::time_point now_;
  std::size_t point_ = 0;
};

}  // namespace twice

// A car that follows a trip which drives a road twice, with GPS noise of 4 m, whatever the
// compute node tells of its travel: from its first fix at the start (which the round trip's end
// is as near), through the first pass, standing at the station, charging there and back along
// the second pass, its progress stays with the car, and the stop stays ahead until it has
// charged there.
TEST(PositionFromSnapshot, OnARoadDrivenTwiceProgressStaysWithTheCarThroughNoise) {
  struct Case {
    const char* what;
    test_support::OneStopTrip trip;
    twice::Telling telling;
  };
  const Case cases[] = {
      {"side road, odometer", twice::side_road_trip(), twice::Telling::odometer},
      {"side road, speed", twice::side_road_trip(), twice::Telling::speed},
      {"side road, positions alone", twice::side_road_trip(), twice::Telling::nothing},
      {"round trip, odometer", twice::round_trip(), twice::Telling::odometer},
      {"round trip, positions alone", twice::round_trip(), twice::Telling::nothing},
  };
  for (const Case& c : cases) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
      NavState state(c.trip.plan(), twice::kBatteryKwh);
      twice::NoisyCar car(c.trip, c.telling, 4.0, seed);
      double worst_m = 0.0;
      const auto close_to_the_car = [&](const PositionFix& fix, double true_m) {
        worst_m = std::max(worst_m, std::fabs(fix.progress_m - true_m));
      };
      car.drive_to(state, c.trip.station(), [&](const PositionFix& fix, double true_m) {
        close_to_the_car(fix, true_m);
        EXPECT_TRUE(state.stops.next())
            << "at " << true_m << " m the stop is behind, progress " << fix.progress_m;
      });
      car.stand(state, 100, /*charging=*/false, close_to_the_car);
      EXPECT_TRUE(state.stops.next());
      car.stand(state, 10, /*charging=*/true, close_to_the_car);
      EXPECT_FALSE(state.stops.next());
      car.drive_to(state, c.trip.point_count() - 1, close_to_the_car);
      EXPECT_LT(worst_m, 60.0);
    }
  }
}

// The same side road, driven with 3 m of GPS noise by a car whose odometer does not advance,
// with a fix ten times a second and once a second: down to the station, charging there for a
// while and back out. Its progress stays with the car on the way out, as with a working
// odometer.
TEST(PositionFromSnapshot, OnTheWayBackOutProgressStaysWithACarWhoseOdometerDoesNotAdvance) {
  const test_support::OneStopTrip trip = twice::side_road_trip();
  for (const twice::Telling telling : {twice::Telling::odometer_at_zero, twice::Telling::frozen_odometer}) {
    for (const double step_m : {2.5, 25.0}) {
      for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message()
                     << "odometer " << (telling == twice::Telling::odometer_at_zero ? "at 0" : "frozen")
                     << ", a fix every " << step_m << " m, seed " << seed);
        NavState state(trip.plan(), twice::kBatteryKwh);
        twice::NoisyCar car(trip, telling, 3.0, seed, step_m);
        double worst_m = 0.0;
        const auto close_to_the_car = [&](const PositionFix& fix, double true_m) {
          worst_m = std::max(worst_m, std::fabs(fix.progress_m - true_m));
        };
        car.drive_to(state, trip.station(), close_to_the_car);
        car.stand(state, 300, /*charging=*/true, close_to_the_car);
        EXPECT_FALSE(state.stops.next());
        car.drive_to(state, trip.point_count() - 1, close_to_the_car);
        EXPECT_LT(worst_m, 60.0);
      }
    }
  }
}

// GPS lost 330 m before the station at the end of the side road, while the car drives there,
// charges and drives 330 m back out: once GPS is back, matching looks where the car's travel
// since its last fix takes it, and progress is with the car from the first fix on.
TEST(PositionFromSnapshot, AfterAnOutageProgressIsWhereTheCarsTravelSinceItsLastFixTakesIt) {
  const test_support::OneStopTrip trip = twice::side_road_trip();
  for (const twice::Telling telling : {twice::Telling::odometer, twice::Telling::speed}) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message()
                   << (telling == twice::Telling::odometer ? "odometer" : "speed") << ", seed " << seed);
      NavState state(trip.plan(), twice::kBatteryKwh);
      twice::NoisyCar car(trip, telling, 3.0, seed);
      const auto ignore = [](const PositionFix& /*fix*/, double /*true_m*/) {};
      car.drive_to(state, trip.station() - 3, ignore);
      car.lose_gps(true);
      car.drive_to(state, trip.station(), ignore);
      car.stand(state, 300, /*charging=*/true, ignore);
      car.drive_to(state, trip.station() + 3, ignore);
      car.lose_gps(false);
      double worst_m = 0.0;
      car.drive_to(state, trip.point_count() - 1, [&](const PositionFix& fix, double true_m) {
        worst_m = std::max(worst_m, std::fabs(fix.progress_m - true_m));
      });
      EXPECT_LT(worst_m, 60.0);
    }
  }
}

// How far from the car its progress strays at most as it drives on to the end of the trip.
double worst_off_to_the_end(twice::NoisyCar& car, NavState& state, const test_support::OneStopTrip& trip) {
  double worst_m = 0.0;
  car.drive_to(state, trip.point_count() - 1, [&](const PositionFix& fix, double true_m) {
    worst_m = std::max(worst_m, std::fabs(fix.progress_m - true_m));
  });
  return worst_m;
}

// GPS lost on the way back out of the winding side road, through its hairpin bends, by a car
// whose odometer reads 0 or stands still, so that only the straight line from its last fix tells
// of its travel, far shorter than the road: once GPS is back, progress is with the car on the way
// out, not on the same road driven in, which lies behind by more than any travel explains.
TEST(PositionFromSnapshot, AfterAnOutageOnTheWayOutProgressStaysOnTheWayOutWhateverTheOdometerSays) {
  const test_support::OneStopTrip trip = twice::winding_side_road_trip();
  for (const twice::Telling telling : {twice::Telling::odometer_at_zero, twice::Telling::frozen_odometer}) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "telling " << static_cast<int>(telling) << ", seed " << seed);
      NavState state(trip.plan(), twice::kBatteryKwh);
      twice::NoisyCar car(trip, telling, 3.0, seed);
      const auto ignore = [](const PositionFix& /*fix*/, double /*true_m*/) {};
      car.drive_to(state, trip.station(), ignore);
      car.stand(state, 10, /*charging=*/true, ignore);
      car.drive_to(state, trip.station() + 8, ignore);
      car.lose_gps(true);
      car.drive_to(state, trip.station() + 36, ignore);
      car.lose_gps(false);
      EXPECT_LT(worst_off_to_the_end(car, state, trip), 60.0);
    }
  }
}

// A car that waits five minutes 200 m down the side road, in the queue for the station, while its
// GPS holds one position as receivers do at a standstill and only its speed tells of its travel:
// once it drives on, matching counts the distance its speed took it since the last fix, not its
// speed now over all the time it stood, and progress stays with the car down to the station and
// back out.
TEST(PositionFromSnapshot, AfterAStandWithTheGpsHoldingOnePositionProgressStaysWithTheCar) {
  const test_support::OneStopTrip trip = twice::side_road_trip();
  constexpr std::size_t kInTheQueue = 22;
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    NavState state(trip.plan(), twice::kBatteryKwh);
    twice::NoisyCar car(trip, twice::Telling::speed, 3.0, seed);
    double worst_m = 0.0;
    const auto close_to_the_car = [&](const PositionFix& fix, double true_m) {
      worst_m = std::max(worst_m, std::fabs(fix.progress_m - true_m));
    };
    car.drive_to(state, kInTheQueue, close_to_the_car);
    car.lose_gps(true);
    car.stand(state, 3000, /*charging=*/false, close_to_the_car);
    car.lose_gps(false);
    car.drive_to(state, trip.station(), close_to_the_car);
    car.stand(state, 10, /*charging=*/true, close_to_the_car);
    car.drive_to(state, trip.point_count() - 1, close_to_the_car);
    EXPECT_LT(worst_m, 60.0);
  }
}

// A car that drives by a stop and on without charging, whatever the compute node tells of its
// travel: the stop goes behind once the car has driven more than 1 km beyond it, and not before.
// An odometer that reads 0, stands still or advances in whole kilometres counts for nothing
// while the fixes show more.
TEST(PositionFromSnapshot, AStopDrivenByGoesBehindOnceMoreThanItsZoneBeyondWhateverTheOdometerSays) {
  const test_support::StopPlan trip;
  for (const twice::Telling telling : {twice::Telling::odometer, twice::Telling::speed,
                                       twice::Telling::nothing, twice::Telling::odometer_at_zero,
                                       twice::Telling::frozen_odometer, twice::Telling::whole_kilometres}) {
    SCOPED_TRACE(testing::Message() << "telling " << static_cast<int>(telling));
    NavState state(trip.plan(), test_support::StopPlan::kBatteryKwh);
    twice::NoisyCar car(trip, telling, 3.0, 7u);
    std::optional<double> behind_at_m;
    car.drive_to(state, trip.station() + 2, [&](const PositionFix& /*fix*/, double true_m) {
      if (!behind_at_m && !state.stops.next()) behind_at_m = true_m;
    });
    ASSERT_TRUE(behind_at_m);
    EXPECT_GT(*behind_at_m - trip.stop_m(), charge_stop_zone_m);
    EXPECT_LT(*behind_at_m - trip.stop_m(), charge_stop_zone_m + 100.0);
  }
}

// A car that drives by the junction of the side road and on without going down to the station,
// ten fixes a second with 3 m of GPS noise and telemetry now and then behind GPS: matching puts
// it more than the stop's zone beyond the stop at once, and the stop goes behind once the car
// has driven more than 1 km on, whatever its odometer tells, and not before.
TEST(PositionFromSnapshot, AStopSkippedByASideRoadGoesBehindOnceTheCarHasDrivenItsZoneOn) {
  const test_support::OneStopTrip trip = twice::side_road_trip();
  constexpr std::size_t kJunction = 20;
  constexpr std::size_t kJunctionOnTheWayOn = 50;
  for (const twice::Telling telling : {twice::Telling::odometer, twice::Telling::speed,
                                       twice::Telling::odometer_at_zero, twice::Telling::whole_kilometres}) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "telling " << static_cast<int>(telling) << ", seed " << seed);
      NavState state(trip.plan(), twice::kBatteryKwh);
      twice::NoisyCar car(trip, telling, 3.0, seed, 2.5);
      car.lag_telemetry();
      car.drive_to(state, kJunction, [](const PositionFix& /*fix*/, double /*true_m*/) {});
      car.go_on_from(kJunctionOnTheWayOn);
      std::optional<double> behind_after_m;
      const double junction_m = trip.along_m(kJunctionOnTheWayOn);
      car.drive_to(state, trip.point_count() - 1, [&](const PositionFix& /*fix*/, double true_m) {
        if (!behind_after_m && !state.stops.next()) behind_after_m = true_m - junction_m;
      });
      ASSERT_TRUE(behind_after_m);
      EXPECT_GT(*behind_after_m, charge_stop_zone_m);
      EXPECT_LT(*behind_after_m, charge_stop_zone_m + 100.0);
    }
  }
}

// Ordinary things that make a car driving in to a station at the end of a side road look more
// than 50 m behind where its last fix placed it: a GPS glitch, noise on hairpin bends with
// telemetry late, an odometer that counts in 0.1 km steps, a U-turn. Whatever its odometer tells,
// the car gets no charge re-plan, the stop stays ahead until it charges there and is taken as the
// stop it charges at, and its progress stays within 300 m of the car all the way in and out.
TEST(PositionFromSnapshot, OnTheWayInToAStationDownASideRoadProgressNeverRunsAheadOntoTheWayOut) {
  using twice::Telling;
  const test_support::OneStopTrip side_road = twice::side_road_trip();
  const test_support::OneStopTrip long_side_road = twice::long_side_road_trip();
  const test_support::OneStopTrip winding = twice::winding_side_road_trip();
  constexpr std::size_t kJunction = 20;
  // Glitches every 440 m down the side road, `fixes` of them `back_m` behind the car.
  const auto glitches = [](double back_m, int fixes) {
    return [=](twice::NoisyCar& car, NavState& state, std::size_t station, const twice::FixCheck& check) {
      for (std::size_t point = kJunction + 4; point < station; point += 4) {
        car.drive_to(state, point, check);
        car.glitch(back_m, fixes);
      }
      car.drive_to(state, station, check);
    };
  };
  const auto u_turn = [](std::size_t at, std::size_t back_to) {
    return [=](twice::NoisyCar& car, NavState& state, std::size_t station, const twice::FixCheck& check) {
      car.drive_to(state, at, check);
      car.drive_to(state, back_to, check);
      car.drive_to(state, station, check);
    };
  };
  const auto late_and_straight_in = [](twice::NoisyCar& car, NavState& state, std::size_t station,
                                       const twice::FixCheck& check) {
    car.send_telemetry_late();
    car.drive_to(state, station, check);
  };
  struct Case {
    const char* what;
    const test_support::OneStopTrip& trip;
    double step_m;
    double noise_m;
    std::function<void(twice::NoisyCar&, NavState&, std::size_t, const twice::FixCheck&)> drive_in;
    std::vector<Telling> tellings;
  };
  const std::vector<Telling> odometers{Telling::odometer, Telling::odometer_at_zero,
                                       Telling::frozen_odometer};
  const Case cases[] = {
      {"0.3 s of fixes 100 m back, ten a second", long_side_road, 2.5, 3.0, glitches(100.0, 3), odometers},
      {"one fix 60 m back, 7 m noise", long_side_road, 25.0, 7.0, glitches(60.0, 1), odometers},
      {"one fix 75 m back", long_side_road, 25.0, 3.0, glitches(75.0, 1), odometers},
      {"one fix 120 m back", long_side_road, 25.0, 3.0, glitches(120.0, 1), odometers},
      {"hairpin bends, 7 m noise, ten fixes a second, telemetry late", winding, 2.5, 7.0,
       late_and_straight_in, odometers},
      {"an odometer in 0.1 km steps, hairpin bends, 5 m noise, a fix a second, telemetry late",
       winding,
       25.0,
       5.0,
       late_and_straight_in,
       {Telling::tenth_kilometres}},
      {"a U-turn 200 m before the junction, 1 km back and on", side_road, 25.0, 3.0, u_turn(18, 9),
       odometers},
      {"a U-turn 2.7 km down the side road, 1 km back and on", long_side_road, 25.0, 3.0,
       u_turn(kJunction + 25, kJunction + 16), odometers},
  };
  const NavWatchdogConfig config;
  for (const Case& c : cases) {
    for (const Telling telling : c.tellings) {
      for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message()
                     << c.what << ", telling " << static_cast<int>(telling) << ", seed " << seed);
        NavState state(c.trip.plan(), twice::kBatteryKwh);
        twice::NoisyCar car(c.trip, telling, c.noise_m, seed, c.step_m);
        double worst_m = 0.0;
        int replans = 0;
        const auto follow = [&](const PositionFix& fix, double true_m) {
          worst_m = std::max(worst_m, std::fabs(fix.progress_m - true_m));
          if (fix.soc_is_current && soc_replan_due(state, forecast_arrival(state, fix).checkpoint, config)) {
            ++replans;
          }
        };
        std::optional<double> taken_at_m;
        c.drive_in(car, state, c.trip.station(), [&](const PositionFix& fix, double true_m) {
          follow(fix, true_m);
          if (!taken_at_m && !state.stops.next()) taken_at_m = true_m;
        });
        EXPECT_FALSE(taken_at_m) << "the stop went behind at " << *taken_at_m << " m, the station at "
                                 << c.trip.stop_m() << " m";
        bool charging_at_the_stop = true;
        car.stand(state, 10, /*charging=*/true, [&](const PositionFix& fix, double true_m) {
          follow(fix, true_m);
          charging_at_the_stop = charging_at_the_stop && state.charging_stop;
        });
        EXPECT_TRUE(charging_at_the_stop);
        EXPECT_FALSE(state.stops.next());
        car.drive_to(state, c.trip.point_count() - 1, follow);
        EXPECT_EQ(replans, 0);
        EXPECT_LT(worst_m, 300.0);
      }
    }
  }
}

TEST(PositionFromSnapshot, BeforeAnyGpsTheVehicleIsAtTheFirstPoint) {
  NavState state(plan_along(northward(3), 2224.0), kBatteryKwh);
  VehicleSnapshot snapshot;
  snapshot.soc_percent = 55.0;
  const auto fix = position_from_snapshot(state, snapshot);
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->lat, 45.0);
  EXPECT_EQ(fix->lon, 10.0);
  EXPECT_EQ(fix->progress_m, 0.0);
  EXPECT_EQ(fix->offroute_m, 0.0);
  EXPECT_EQ(fix->soc_percent, 55.0);

  NavState empty(plan_along({}, 2224.0), kBatteryKwh);
  EXPECT_FALSE(position_from_snapshot(empty, snapshot));
}

TEST(PositionFromSnapshot, ProgressIsClampedForPlansWithBadTotals) {
  for (const double total : {-500.0, kNaN, -kInf, kInf}) {
    NavState state(plan_along(northward(3), total), kBatteryKwh);
    const auto fix = position_from_snapshot(state, with_odometer(at(45.015, 10.0), 3.0));
    ASSERT_TRUE(fix);
    EXPECT_GE(fix->progress_m, 0.0) << total;
    EXPECT_LE(fix->progress_m, std::isnan(total) ? 0.0 : std::fmax(total, 0.0)) << total;
  }
}

// Maneuvers at 300, 800 and 1500 m along the road.
PlanRouteResponse with_maneuvers(PlanRouteResponse plan) {
  std::uint32_t id = 0;
  for (const double along : {300.0, 800.0, 1500.0}) {
    ManeuverInstruction& maneuver = *plan.add_maneuvers();
    maneuver.set_id(++id);
    maneuver.set_distance_along_route_m(along);
  }
  return plan;
}

TEST(PositionFromSnapshot, AValidTotalTakesTheMatchedProgressAsItIs) {
  const double segment_m = haversine_m(45.0, 10.0, 45.01, 10.0);
  struct Case {
    double total;
    double vehicle_lat;
    double progress;
    std::uint32_t next_id;
    double to_next_m;  // rounded to 100 m (10 m below 100 m)
  };
  // Past a total of 1000 m at 1112 m: 400 m to the maneuver at 1500 m, not 500 m.
  for (const Case c : {Case{1000.0, 45.01, segment_m, 3, 400.0}, Case{0.0, 45.005, segment_m / 2, 2, 200.0},
                       Case{100'000.0, 45.015, segment_m * 1.5, 3, 0.0}}) {
    NavState state(with_maneuvers(plan_along(northward(3), c.total)), kBatteryKwh);
    const auto fix = position_from_snapshot(state, with_odometer(at(c.vehicle_lat, 10.0), 3.0));
    ASSERT_TRUE(fix);
    EXPECT_NEAR(fix->progress_m, c.progress, 1e-6) << c.total;
    const NavigationUpdate update = progress_update(state, *fix, forecast_arrival(state, *fix));
    EXPECT_DOUBLE_EQ(update.remaining_distance_m(), std::fmax(c.total - fix->progress_m, 0.0)) << c.total;
    EXPECT_EQ(update.next_maneuver_id(), c.next_id) << c.total;
    EXPECT_EQ(update.distance_to_next_maneuver_m(), c.to_next_m) << c.total;
  }
}

TEST(PositionFromSnapshot, ProgressLostToPointsThatAreNotFiniteCountsAsZero) {
  std::vector<LatLonDeg> line{{kNaN, 10.0}};
  for (const LatLonDeg& point : northward(2)) line.push_back(point);
  NavState state(plan_along(line, 1000.0), kBatteryKwh);
  const auto fix = position_from_snapshot(state, at(45.005, 10.0));
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->progress_m, 0.0);
}

PlanRouteResponse plan_with_energy(double departure_soc) {
  PlanRouteResponse plan = plan_along(northward(2), 100'000.0);
  plan.set_total_time_s(4000.0);
  plan.set_total_energy_wh(10'000.0);
  plan.set_arrival_soc_percent(30.0);
  plan.add_legs()->set_departure_soc_percent(departure_soc);
  return plan;
}

// The plan: 10,000 Wh over 100 km, leaving at 80 %; the vehicle's battery holds 50 kWh, a
// tenth of which is 5000 Wh, half the trip.
TEST(ForecastArrival, TheBatteryUntilATenthOfItIsDrivenThenTheChargeSpentInTheSession) {
  struct Case {
    const char* what;
    std::optional<SocBaseline> baseline;
    double soc;
    double progress_m;
    double capacity_wh;
  };
  for (const Case c : {
           Case{"no reading yet", std::nullopt, 0.0, 50'000.0, 50'000.0},
           Case{"at the start", SocBaseline{0.0, 80.0}, 80.0, 0.0, 50'000.0},
           Case{"a few metres on, 2 points below", SocBaseline{0.0, 80.0}, 78.0, 10.0, 50'000.0},
           Case{"short of a tenth of the battery, 4 points more than the plan", SocBaseline{0.0, 80.0}, 66.0,
                49'999.0, 50'000.0},
           Case{"a tenth of the battery: 5000 Wh for 20 points", SocBaseline{0.0, 80.0}, 60.0, 50'000.0,
                25'000.0},
           Case{"counted from the baseline", SocBaseline{20'000.0, 70.0}, 50.0, 80'000.0, 30'000.0},
           Case{"a drop below a point", SocBaseline{0.0, 80.0}, 79.1, 50'000.0, 50'000.0},
           Case{"a drop of a point", SocBaseline{0.0, 80.0}, 79.0, 50'000.0, 500'000.0},
           Case{"charged since the baseline", SocBaseline{0.0, 60.0}, 70.0, 50'000.0, 50'000.0},
           Case{"back before the baseline", SocBaseline{80'000.0, 80.0}, 60.0, 10'000.0, 50'000.0},
       }) {
    NavState state(plan_with_energy(80.0), kBatteryKwh);
    state.soc_baseline = c.baseline;
    const PositionFix fix{.soc_percent = c.soc, .progress_m = c.progress_m};
    EXPECT_DOUBLE_EQ(estimated_capacity_wh(state, fix), c.capacity_wh) << c.what;
    const double fraction = (100'000.0 - c.progress_m) / 100'000.0;
    EXPECT_DOUBLE_EQ(forecast_arrival(state, fix).predicted_arrival_soc_percent,
                     c.soc - 10'000.0 * fraction / c.capacity_wh * 100.0)
        << c.what;
  }
}

// The baseline is the first good reading a session reads, not the plan's departure: a plan made
// 2 points above the vehicle's charge, 9 m along, predicts 2 points below the plan's arrival.
TEST(ForecastArrival, TheBaselineIsTheSessionsFirstGoodReadingAndAChargeTakesItAgain) {
  NavState state(plan_along(northward(3), 100'000.0), kBatteryKwh);
  state.plan.set_total_energy_wh(10'000.0);
  state.plan.set_arrival_soc_percent(42.0);  // 20 points of the battery from 62 %
  VehicleSnapshot snapshot = at(45.0, 10.0);
  snapshot.ignition_on = true;
  ASSERT_TRUE(position_from_snapshot(state, snapshot));
  EXPECT_FALSE(state.soc_baseline);  // no reading yet

  snapshot.soc_percent = 60.0;
  snapshot.has_soc_reading = true;
  snapshot.soc_readings = 1;
  snapshot.latitude = 45.0 + 9.0 / haversine_m(45.0, 10.0, 46.0, 10.0);
  const auto fix = position_from_snapshot(state, snapshot);
  ASSERT_TRUE(fix);
  ASSERT_TRUE(state.soc_baseline);
  EXPECT_NEAR(state.soc_baseline->progress_m, 9.0, 1e-6);
  EXPECT_EQ(state.soc_baseline->soc_percent, 60.0);
  EXPECT_NEAR(forecast_arrival(state, *fix).predicted_arrival_soc_percent, 40.0, 0.01);

  snapshot.soc_percent = 55.0;
  snapshot.soc_readings = 2;
  position_from_snapshot(state, snapshot);
  EXPECT_EQ(state.soc_baseline->soc_percent, 60.0);  // kept

  snapshot.is_charging = true;
  snapshot.soc_percent = 70.0;
  snapshot.soc_readings = 3;
  position_from_snapshot(state, snapshot);
  EXPECT_FALSE(state.soc_baseline);
  // Unplugged, with the reading taken while charging: the count waits for one taken since.
  snapshot.is_charging = false;
  position_from_snapshot(state, snapshot);
  EXPECT_FALSE(state.soc_baseline);
  snapshot.soc_percent = 90.0;
  snapshot.soc_readings = 4;
  position_from_snapshot(state, snapshot);
  ASSERT_TRUE(state.soc_baseline);
  EXPECT_EQ(state.soc_baseline->soc_percent, 90.0);
}

// Short of a tenth of the battery the charge spent says enough once it exceeds the plan's
// energy over the same stretch by more than readings 2 points off either way, or whole-number
// readings, can make up. The plan spends 20 points of the 50 kWh battery over its 100 km.
TEST(ForecastArrival, OnAShortStretchTheChargeSpentCountsOnceNoReadingNoiseExplainsIt) {
  struct Case {
    const char* what;
    SocBaseline baseline;
    double soc;
    double progress_m;
    double capacity_wh;
  };
  for (const Case c : {
           Case{"four times the plan over 8.9 km: 7.1 points for 1.78", SocBaseline{0.0, 60.0}, 52.9, 8'900.0,
                890.0 / 7.1 * 100.0},
           Case{"5.1 points more than the plan", SocBaseline{0.0, 80.0}, 70.9, 20'000.0,
                2000.0 / 9.1 * 100.0},
           Case{"5 points more than the plan", SocBaseline{0.0, 80.0}, 71.0, 20'000.0, 50'000.0},
           Case{"readings 2 points high at the start and 2 low now", SocBaseline{0.0, 82.0}, 74.0, 20'000.0,
                50'000.0},
           Case{"whole numbers, 1.5 points off and rounded", SocBaseline{0.0, 62.0}, 51.0, 35'000.0,
                50'000.0},
           Case{"8 points without moving", SocBaseline{5'000.0, 80.0}, 72.0, 5'000.0, 50'000.0},
           Case{"8 points back before the baseline", SocBaseline{5'000.0, 80.0}, 72.0, 1'000.0, 50'000.0},
           Case{"charged by 8 points", SocBaseline{0.0, 60.0}, 68.0, 20'000.0, 50'000.0},
       }) {
    NavState state(plan_with_energy(80.0), kBatteryKwh);
    state.soc_baseline = c.baseline;
    const PositionFix fix{.soc_percent = c.soc, .progress_m = c.progress_m};
    EXPECT_NEAR(estimated_capacity_wh(state, fix), c.capacity_wh, 1e-6) << c.what;
  }
}

// A plan without stops that spends 15 of its 20 points on the first half of its road and 5 on
// the second: the energy ahead follows that shape, not the plan's average.
TEST(ForecastArrival, ToTheDestinationTheEnergyAheadFollowsThePlansProfile) {
  const double segment_m = haversine_m(45.0, 10.0, 45.01, 10.0);
  PlanRouteResponse plan = plan_along(northward(3), 2.0 * segment_m);
  for (const auto& [distance_m, soc] : {std::pair{0.0, 60.0}, {segment_m, 45.0}, {2.0 * segment_m, 40.0}}) {
    SocSample* sample = plan.add_soc_profile();
    sample->set_distance_m(distance_m);
    sample->set_soc_percent(soc);
  }
  plan.set_total_energy_wh(10'000.0);
  plan.set_arrival_soc_percent(40.0);
  plan.add_legs()->set_departure_soc_percent(60.0);
  const NavState state(std::move(plan), kBatteryKwh);
  struct Case {
    double progress_m;
    double soc;
  };
  for (const Case c : {Case{0.0, 60.0}, Case{segment_m / 2.0, 52.5}, Case{segment_m, 45.0},
                       Case{1.5 * segment_m, 42.5}, Case{2.0 * segment_m, 40.0}}) {
    const ArrivalForecast forecast =
        forecast_arrival(state, {.soc_percent = c.soc, .progress_m = c.progress_m});
    EXPECT_NEAR(forecast.predicted_arrival_soc_percent, 40.0, 1e-9) << c.progress_m;
    EXPECT_NEAR(forecast.checkpoint.predicted_soc_percent, 40.0, 1e-9) << c.progress_m;
    EXPECT_FALSE(forecast.checkpoint.charging_stop);
  }
}

// After the last stop too: a trip whose last leg spends 24 of its 30 points on its first half.
TEST(ForecastArrival, AfterTheLastStopTheEnergyAheadFollowsThePlansProfile) {
  std::vector<test_support::OneStopTrip::Point> points;
  for (int i = 0; i <= 10; ++i) points.push_back({45.0 + 0.01 * i, 10.0});
  const test_support::OneStopTrip trip(std::move(points), 2, 80.0, kBatteryKwh,
                                       [](const test_support::OneStopTrip&, std::size_t point) {
                                         const auto at = static_cast<double>(point);
                                         if (point <= 2) return 60.0 - 5.0 * at;
                                         if (point <= 6) return 80.0 - 6.0 * (at - 2.0);
                                         return 56.0 - 1.5 * (at - 6.0);
                                       });
  NavState state(trip.plan(), kBatteryKwh);
  VehicleSnapshot snapshot = at(45.02, 10.0);
  snapshot.ignition_on = true;
  snapshot.has_soc_reading = true;
  snapshot.soc_readings = 1;
  snapshot.soc_percent = 50.0;
  snapshot.is_charging = true;
  ASSERT_TRUE(position_from_snapshot(state, snapshot));
  ASSERT_FALSE(state.stops.next());
  snapshot.is_charging = false;
  for (std::size_t point = 2; point <= 10; ++point) {
    snapshot.latitude = 45.0 + 0.01 * static_cast<double>(point);
    snapshot.soc_percent = point == 2 ? 80.0 : trip.planned_soc(point);
    ++snapshot.soc_readings;
    const auto fix = position_from_snapshot(state, snapshot);
    ASSERT_TRUE(fix);
    EXPECT_NEAR(forecast_arrival(state, *fix).predicted_arrival_soc_percent, 50.0, 1e-6) << point;
  }
}

class StopForecast : public ::testing::Test {
 protected:
  PositionFix at_point(std::size_t point, double soc) const {
    return {.soc_percent = soc, .progress_m = trip_.along_m(point)};
  }

  const test_support::StopPlan trip_;
  NavState state_{trip_.plan(), test_support::StopPlan::kBatteryKwh};
};

// Halfway to the station the plan has spent 12 of the 20 points of the first leg: from the
// plan's charge there, the forecast at the station is the plan's 10 % all the same.
TEST_F(StopForecast, WhileAStopLiesAheadTheChargeIsForecastThereAndTheUpdatesShowThePlansArrival) {
  using test_support::StopPlan;
  struct Case {
    std::size_t point;
    double soc;
    double at_stop;
  };
  for (const Case c : {Case{0, 30.0, 10.0}, Case{10, 24.0, 10.0}, Case{20, 18.0, 10.0}, Case{30, 14.0, 10.0},
                       Case{20, 16.0, 8.0}, Case{StopPlan::kStation, 10.0, 10.0}, Case{20, 6.0, -2.0}}) {
    const ArrivalForecast forecast = forecast_arrival(state_, at_point(c.point, c.soc));
    EXPECT_NEAR(forecast.checkpoint.predicted_soc_percent, c.at_stop, 1e-9) << c.point << " " << c.soc;
    EXPECT_EQ(forecast.checkpoint.planned_soc_percent, StopPlan::kStopArrivalSoc);
    EXPECT_TRUE(forecast.checkpoint.charging_stop);
    // Out of reach, the updates show the charge at the stop.
    EXPECT_EQ(forecast.predicted_arrival_soc_percent,
              c.at_stop < 0.0 ? forecast.checkpoint.predicted_soc_percent : StopPlan::kArrivalSoc)
        << c.point << " " << c.soc;
    // The rest of the update is the plan's, as without stops.
    EXPECT_NEAR(forecast.remaining_m, trip_.total_m() - trip_.along_m(c.point), 1e-6);
  }
}

// While the vehicle charges at the stop it is taken to leave with the plan's 80 %; once it has
// unplugged, the forecast runs from its live charge over the rest of the trip (60 % of the
// trip's 25 kWh: 30 points), from the first reading taken since the charge.
TEST_F(StopForecast, OnceChargedAtTheStopTheForecastRunsToTheDestination) {
  using test_support::StopPlan;
  VehicleSnapshot snapshot = at(StopPlan::lat(StopPlan::kStation), 10.0);
  snapshot.has_soc_reading = true;
  snapshot.soc_readings = 1;
  snapshot.soc_percent = 10.0;
  snapshot.is_charging = true;
  const auto plugged_in = position_from_snapshot(state_, snapshot);
  ASSERT_TRUE(plugged_in);
  EXPECT_FALSE(state_.stops.next());
  struct Case {
    bool charging;
    double soc;
    bool new_reading;
    double predicted;
  };
  for (const Case c :
       {Case{true, 10.0, false, StopPlan::kArrivalSoc}, Case{true, 40.0, true, StopPlan::kArrivalSoc},
        Case{false, 40.0, false, StopPlan::kArrivalSoc}, Case{false, 75.0, true, 45.0},
        Case{false, 74.0, true, 44.0}}) {
    snapshot.is_charging = c.charging;
    snapshot.soc_percent = c.soc;
    if (c.new_reading) ++snapshot.soc_readings;
    const auto fix = position_from_snapshot(state_, snapshot);
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->soc_is_current, !c.charging && c.new_reading) << c.soc;
    const ArrivalForecast forecast = forecast_arrival(state_, *fix);
    EXPECT_FALSE(forecast.checkpoint.charging_stop);
    EXPECT_NEAR(forecast.predicted_arrival_soc_percent, c.predicted, 1e-9) << c.charging << " " << c.soc;
    EXPECT_EQ(forecast.checkpoint.planned_soc_percent, StopPlan::kArrivalSoc);
  }
}

TEST(ForecastArrival, ZeroAndBadTotalsLeaveTheWholePlanAhead) {
  for (const double total : {0.0, -100.0, kNaN, kInf}) {
    PlanRouteResponse plan = plan_with_energy(80.0);
    plan.set_total_distance_m(total);
    NavState state(std::move(plan), kBatteryKwh);
    const ArrivalForecast forecast = forecast_arrival(state, {.soc_percent = 60.0, .progress_m = 0.0});
    EXPECT_EQ(forecast.remaining_m, std::isinf(total) ? kInf : 0.0) << total;
    EXPECT_EQ(forecast.fraction, 1.0) << total;
    EXPECT_FALSE(std::isnan(forecast.predicted_arrival_soc_percent)) << total;
    const NavigationUpdate update = progress_update(state, {.soc_percent = 60.0}, forecast);
    EXPECT_EQ(update.remaining_time_s(), 4000.0);
    EXPECT_EQ(update.remaining_energy_wh(), 10'000.0);
  }
}

// Plans sent back with stops, legs and profiles that make no sense: every forecast along the
// trip, charging at the station included, is a number.
TEST_F(StopForecast, PlansWithStopsThatMakeNoSenseStillGiveNumbers) {
  using test_support::StopPlan;
  const std::vector<std::function<void(PlanRouteResponse&)>> spoilers{
      [](PlanRouteResponse& plan) { plan.mutable_charge_stops(0)->set_distance_along_m(1e12); },
      [](PlanRouteResponse& plan) { plan.mutable_charge_stops(0)->set_distance_along_m(-5000.0); },
      [](PlanRouteResponse& plan) { plan.mutable_charge_stops(0)->set_arrival_soc_percent(kNaN); },
      [](PlanRouteResponse& plan) { *plan.add_charge_stops() = plan.charge_stops(0); },
      [](PlanRouteResponse& plan) {
        ChargeStop* earlier = plan.add_charge_stops();
        earlier->set_distance_along_m(1000.0);
        earlier->set_arrival_soc_percent(-kInf);
        ChargeStop* later = plan.add_charge_stops();
        later->set_distance_along_m(2000.0);
        later->set_arrival_soc_percent(25.0);
      },
      [](PlanRouteResponse& plan) { plan.clear_legs(); },
      [](PlanRouteResponse& plan) { plan.mutable_legs(0)->set_distance_m(kNaN); },
      [](PlanRouteResponse& plan) { plan.clear_soc_profile(); },
      [](PlanRouteResponse& plan) { plan.mutable_soc_profile(7)->set_distance_m(-1.0); },
      [](PlanRouteResponse& plan) { plan.mutable_soc_profile(3)->set_soc_percent(kInf); },
      [](PlanRouteResponse& plan) { plan.set_total_energy_wh(0.0); },
  };
  for (std::size_t i = 0; i < spoilers.size(); ++i) {
    PlanRouteResponse plan = trip_.plan();
    spoilers[i](plan);
    NavState state(std::move(plan), StopPlan::kBatteryKwh);
    for (const std::size_t point : {std::size_t{0}, std::size_t{20}, StopPlan::kStation, std::size_t{70}}) {
      VehicleSnapshot snapshot = at(StopPlan::lat(point), 10.0);
      snapshot.has_soc_reading = true;
      snapshot.soc_percent = trip_.planned_soc(point);
      snapshot.is_charging = point == StopPlan::kStation;
      const auto fix = position_from_snapshot(state, snapshot);
      ASSERT_TRUE(fix);
      const ArrivalForecast forecast = forecast_arrival(state, *fix);
      EXPECT_TRUE(std::isfinite(forecast.predicted_arrival_soc_percent)) << i << " at " << point;
      EXPECT_TRUE(std::isfinite(forecast.checkpoint.predicted_soc_percent)) << i << " at " << point;
      EXPECT_TRUE(std::isfinite(forecast.checkpoint.planned_soc_percent)) << i << " at " << point;
    }
  }
}

TEST(NavigationUpdates, FirstUpdateComesFromThePlanAlone) {
  NavState with_legs(plan_with_energy(80.0), kBatteryKwh);
  const NavigationUpdate first = first_update(with_legs);
  EXPECT_EQ(first.update_kind(), 1);
  EXPECT_EQ(first.remaining_distance_m(), 100'000.0);
  EXPECT_EQ(first.remaining_time_s(), 4000.0);
  EXPECT_EQ(first.remaining_energy_wh(), 10'000.0);
  EXPECT_EQ(first.current_soc_percent(), 80.0);
  EXPECT_EQ(first.predicted_arrival_soc_percent(), 30.0);
  EXPECT_FALSE(first.has_replanned_route());

  PlanRouteResponse no_legs = plan_with_energy(80.0);
  no_legs.clear_legs();
  EXPECT_EQ(first_update(NavState(std::move(no_legs), kBatteryKwh)).current_soc_percent(), 0.0);
}

TEST(NavigationUpdates, AlertUpdatesCarryTheirKinds) {
  NavState state(plan_with_energy(80.0), kBatteryKwh);
  const PositionFix fix{.soc_percent = 60.0, .progress_m = 25'000.0};
  const ArrivalForecast forecast = forecast_arrival(state, fix);

  const NavigationUpdate reroute = reroute_update(state, fix, forecast);
  EXPECT_EQ(reroute.update_kind(), 2);
  EXPECT_EQ(reroute.next_instruction(), "Re-routing...");
  EXPECT_EQ(reroute.remaining_distance_m(), 75'000.0);
  EXPECT_EQ(reroute.remaining_time_s(), 0.0);
  EXPECT_EQ(reroute.remaining_energy_wh(), 0.0);
  EXPECT_EQ(reroute.distance_to_next_maneuver_m(), 0.0);
  EXPECT_EQ(reroute.current_soc_percent(), 60.0);
  EXPECT_EQ(reroute.predicted_arrival_soc_percent(), 30.0);

  const NavigationUpdate replan = charge_replan_update(state, fix, forecast);
  EXPECT_EQ(replan.update_kind(), 3);
  EXPECT_EQ(replan.remaining_time_s(), 3000.0);
  EXPECT_EQ(replan.remaining_energy_wh(), 7500.0);
  EXPECT_EQ(replan.predicted_arrival_soc_percent(), forecast.predicted_arrival_soc_percent);
}

}  // namespace
}  // namespace torvi_router
