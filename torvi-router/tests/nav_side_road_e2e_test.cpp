// Live navigation through the real executable on a plan that reaches its charging station by a
// side road, driving in and back out on it: a station file and a vehicle file of the test's own,
// PlanRouteV2 and StartNavigation through gRPC's generated client, and the test compute node
// streaming GPS with seeded noise and telemetry with the fused odometer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "line_network.hpp"
#include "navigation.pb.h"
#include "navigation_client.hpp"
#include "running_server.hpp"
#include "temp_dir.hpp"
#include "ventaro_routing/geo.hpp"

namespace torvi_router {
namespace {

using namespace std::chrono_literals;
using test_support::ComputeStream;
using test_support::kLineLon;
using test_support::kLineStartLat;
using test_support::NavigationClient;
using test_support::RunningServer;
using ventaro_routing::haversine_m;

// 20 km of road north, a node every 200 m. At 1.8 km a side road leads 1.5 km east, a node every
// 100 m, to a station at its end: the only one.
constexpr std::uint32_t kRoadNodes = 101;
constexpr double kRoadSpacingM = 200.0;
constexpr std::uint32_t kJunction = 9;
constexpr int kSideRoadNodes = 15;
constexpr double kSideRoadSpacingM = 100.0;
constexpr double kSideRoadM = kSideRoadNodes * kSideRoadSpacingM;
constexpr double kStartSoc = 20.0;
constexpr double kGpsNoiseM = 3.0;

test_support::LineNetwork side_road_network(int side_nodes) {
  const auto road = test_support::LineRoad::evenly(kRoadNodes, kRoadSpacingM);
  const float lat = road.lats[kJunction];
  return test_support::LineNetwork::write(road, 40, [lat, side_nodes](test_support::GraphWriter& writer) {
    std::uint32_t previous = kJunction;
    for (int i = 1; i <= side_nodes; ++i) {
      const std::uint32_t node = writer.add_node(
          lat, static_cast<float>(test_support::lon_east_of_line(lat, i * kSideRoadSpacingM)));
      for (const auto& [from, to] : {std::pair{previous, node}, std::pair{node, previous}}) {
        test_support::GraphEdge edge;
        edge.source = from;
        edge.target = to;
        edge.length_m = static_cast<float>(kSideRoadSpacingM);
        edge.road_class = 4;
        edge.speed_limit_kmh = 50;
        writer.add_edge(edge);
      }
      previous = node;
    }
  });
}

// The plan's polyline with the distance along it at each point, and the charge the plan
// forecasts along it.
class PlannedRoute {
 public:
  explicit PlannedRoute(const PlanRouteResponse& plan) : plan_(plan) {
    for (const LatLon& point : plan.route_polyline()) {
      if (!points_.empty()) {
        along_.push_back(along_.back() + haversine_m(points_.back().latitude(), points_.back().longitude(),
                                                     point.latitude(), point.longitude()));
      } else {
        along_.push_back(0.0);
      }
      points_.push_back(point);
    }
  }

  [[nodiscard]] double total_m() const { return along_.back(); }
  [[nodiscard]] double stop_m() const { return plan_.charge_stops(0).distance_along_m(); }

  [[nodiscard]] LatLon at(double metres) const {
    const auto next = std::upper_bound(along_.begin(), along_.end(), metres);
    if (next == along_.end()) return points_.back();
    const auto i = static_cast<std::size_t>(next - along_.begin());
    const double share = (metres - along_[i - 1]) / (along_[i] - along_[i - 1]);
    LatLon point;
    point.set_latitude(points_[i - 1].latitude() +
                       (points_[i].latitude() - points_[i - 1].latitude()) * share);
    point.set_longitude(points_[i - 1].longitude() +
                        (points_[i].longitude() - points_[i - 1].longitude()) * share);
    return point;
  }

  // The plan's charge `metres` along, before the charge at the stop or after it: its profile,
  // which reaches the stop at the stop's arrival charge and leaves it at its departure charge.
  [[nodiscard]] double planned_soc(double metres, bool charged) const {
    const ChargeStop& stop = plan_.charge_stops(0);
    std::vector<std::pair<double, double>> profile;
    if (charged) profile.emplace_back(stop_m(), stop.departure_soc_percent());
    for (const SocSample& sample : plan_.soc_profile()) {
      const bool on_this_side =
          charged ? sample.distance_m() > stop_m() + 1.0 : sample.distance_m() < stop_m() - 1.0;
      if (on_this_side) profile.emplace_back(sample.distance_m(), sample.soc_percent());
    }
    if (!charged) profile.emplace_back(stop_m(), stop.arrival_soc_percent());
    for (std::size_t i = 1; i < profile.size(); ++i) {
      if (profile[i].first < metres) continue;
      const auto& [from_m, from_soc] = profile[i - 1];
      const auto& [to_m, to_soc] = profile[i];
      const double share = to_m > from_m ? (metres - from_m) / (to_m - from_m) : 1.0;
      return from_soc + (to_soc - from_soc) * std::clamp(share, 0.0, 1.0);
    }
    return profile.back().second;
  }

 private:
  PlanRouteResponse plan_;
  std::vector<LatLon> points_;
  std::vector<double> along_;
};

std::string telemetry_with_odometer(double soc, double odometer_km, bool charging) {
  navigation::VehicleTelemetryUpdate update;
  update.set_source_ok(true);
  update.set_soc_percent(std::round(soc * 10.0) / 10.0);
  update.set_odometer_fused_km(odometer_km);
  update.set_ignition_on(true);
  update.set_is_charging(charging);
  return update.SerializeAsString();
}

// The progress an update shows.
double progress_of(const PlannedRoute& route, const NavigationUpdate& update) {
  return route.total_m() - update.remaining_distance_m();
}

// How far from the car the progress of updates was: ahead of the farthest the car had been fed,
// and behind it, at most.
struct ProgressError {
  double ahead_m = 0.0;
  double behind_m = 0.0;
};

// What the car's fused odometer sends: its reading, 0 with its source good (a vehicle without
// that reading), or one reading throughout.
enum class Odometer { working, at_zero, frozen };

class SideRoadEndToEnd : public ::testing::Test {
 protected:
  explicit SideRoadEndToEnd(int side_road_nodes = kSideRoadNodes)
      : side_road_m_(side_road_nodes * kSideRoadSpacingM),
        network_(side_road_network(side_road_nodes)),
        server_{options(network_, dir_, side_road_m_)} {}

  void SetUp() override {
    ASSERT_TRUE(server_.wait_for_subscribers(20s));
    PlanRouteRequest request;
    request.mutable_current_position()->set_latitude(kLineStartLat);
    request.mutable_current_position()->set_longitude(kLineLon);
    request.mutable_destination()->set_latitude(network_.node_lat(kRoadNodes - 1));
    request.mutable_destination()->set_longitude(kLineLon);
    request.set_initial_soc_percent(kStartSoc);
    plan_ = test_support::plan_route_v2(server_, request);
    ASSERT_TRUE(plan_.success()) << plan_.message();
    ASSERT_EQ(plan_.charge_stops_size(), 1);
    route_ = PlannedRoute(plan_);
    // The plan drives to the station down the side road and back out on it.
    const double junction_m = kJunction * kRoadSpacingM;
    ASSERT_NEAR(route_.stop_m(), junction_m + side_road_m_, 20.0);
    ASSERT_NEAR(route_.total_m(), (kRoadNodes - 1) * kRoadSpacingM + 2 * side_road_m_, 20.0);
    ASSERT_GT(plan_.arrival_soc_percent(), 15.0);
  }

  static test_support::ServerOptions options(const test_support::LineNetwork& network,
                                             const test_support::TempDir& dir, double side_road_m) {
    const double lat = network.node_lat(kJunction);
    const std::vector<routing_store::ChargerRecord> chargers{test_support::ccs_charger(
        7, lat, test_support::lon_east_of_line(lat, side_road_m + 20.0), 50.0f, "Side")};
    const auto stations = dir.write("stations.json", test_support::chargers_json(chargers));
    const auto vehicle = dir.write("vehicles/small.yaml",
                                   "battery_capacity_kwh: 10\ncharge_target_pct: 0.8\nplug_types: [ccs]\n");
    test_support::ServerOptions options;
    options.graph = network.graph_file.path();
    options.overlay = network.overlay_file.path();
    options.extra_args = {"--charger-json", stations.string(), "--vehicle",
                          (vehicle.parent_path() / "small").string()};
    return options;
  }

  // A session on the plan, started with the car at its start.
  NavigationClient& start_at_the_start() {
    feed(0.0, kStartSoc);
    std::this_thread::sleep_for(300ms);
    StartNavigationRequest request;
    *request.mutable_initial_route() = plan_;
    return client_.emplace(server_.channel(), request);
  }

  // The car `metres` along the plan's polyline, with GPS noise (none while GPS is lost), its
  // charge and odometer.
  void feed(double metres, double soc, bool charging = false) {
    odometer_km_ += std::fabs(metres - at_m_) / 1000.0;
    at_m_ = metres;
    farthest_m_ = std::max(farthest_m_, metres);
    fed_.push_back({std::chrono::steady_clock::now(), farthest_m_});
    const LatLon point = route_.at(metres - glitch_back_m_);
    const double lat = point.latitude() + noise_(rng_) / haversine_m(0.0, 0.0, 1.0, 0.0);
    const double lon = point.longitude() + test_support::metres_east(point.latitude(), noise_(rng_));
    if (!gps_lost_) server_.compute_node().feed(ComputeStream::kGps, test_support::gps_message(lat, lon));
    server_.compute_node().feed(ComputeStream::kTelemetry,
                                telemetry_with_odometer(soc, odometer_reading_km(), charging));
  }

  [[nodiscard]] double odometer_reading_km() const {
    switch (odometer_) {
      case Odometer::working:
        return odometer_km_;
      case Odometer::at_zero:
        return 0.0;
      case Odometer::frozen:
        return kFrozenOdometerKm;
    }
    return odometer_km_;
  }

  // Parked at the station for 2 s, charging from the plan's arrival there to its 80 %.
  void charge_at_the_stop() {
    const double arrived_soc = route_.planned_soc(route_.stop_m(), false);
    for (int step = 1; step <= 20; ++step) {
      std::this_thread::sleep_for(100ms);
      feed(route_.stop_m(), arrived_soc + (80.0 - arrived_soc) * step / 20.0, /*charging=*/step < 20);
    }
  }

  // Takes in how far from the car `received` shows it.
  void measure(ProgressError& error, const test_support::ReceivedUpdate& received) const {
    const double off_m = progress_of(route_, received.update) - farthest_fed_by(received.at);
    error.ahead_m = std::max(error.ahead_m, off_m);
    error.behind_m = std::max(error.behind_m, -off_m);
  }

  // Drives from the car's place to `to_m`, a fix every `step_m` and `period`, at the plan's charge.
  void drive_to(double to_m, double step_m, std::chrono::milliseconds period, bool charged) {
    while (at_m_ + step_m < to_m) {
      std::this_thread::sleep_for(period);
      feed(at_m_ + step_m, route_.planned_soc(at_m_ + step_m, charged));
    }
    std::this_thread::sleep_for(period);
    feed(to_m, route_.planned_soc(to_m, charged));
  }

  // Ends the session and returns what its client received.
  std::vector<test_support::ReceivedUpdate> stop(NavigationClient& client) {
    EXPECT_TRUE(test_support::stop_navigation(server_.channel()).ok());
    EXPECT_TRUE(client.wait_for_end(5s));
    return client.updates();
  }

  // The farthest the car had been fed when `at` came.
  [[nodiscard]] double farthest_fed_by(std::chrono::steady_clock::time_point at) const {
    double farthest = 0.0;
    for (const auto& [fed_at, metres] : fed_) {
      if (fed_at <= at) farthest = metres;
    }
    return farthest;
  }

  const test_support::TempDir dir_;
  const double side_road_m_;
  const test_support::LineNetwork network_;
  RunningServer server_;
  PlanRouteResponse plan_;
  PlannedRoute route_{PlanRouteResponse{}};
  std::mt19937 rng_{27};
  std::normal_distribution<double> noise_{0.0, kGpsNoiseM};
  double at_m_ = 0.0;
  double farthest_m_ = 0.0;
  static constexpr double kFrozenOdometerKm = 5000.0;
  double odometer_km_ = kFrozenOdometerKm;
  Odometer odometer_ = Odometer::working;
  bool gps_lost_ = false;
  double glitch_back_m_ = 0.0;  // how far behind the car GPS puts it
  std::vector<std::pair<std::chrono::steady_clock::time_point, double>> fed_;
  std::optional<NavigationClient> client_;
};

// The whole plan as a driver follows it, with GPS noise of 3 m: down the side road, parked at
// the station waiting for a charger while the state-of-charge check runs 30 s after the start,
// charging to the plan's 80 %, back out and on. No alert; the progress the updates show never
// runs ahead of the car nor goes back; outside the charge they predict the plan's arrival.
TEST_F(SideRoadEndToEnd, ACarThatFollowsThePlanThroughTheStationGetsNoAlert) {
  NavigationClient& client = start_at_the_start();
  ASSERT_TRUE(client.wait_for_updates(1, 5s));
  const auto start = client.updates().front().at;
  drive_to(route_.stop_m(), 50.0, 40ms, false);
  while (std::chrono::steady_clock::now() < start + 31s) {
    std::this_thread::sleep_for(200ms);
    feed(route_.stop_m(), route_.planned_soc(route_.stop_m(), false));  // waiting for a charger
  }
  const double arrived_soc = route_.planned_soc(route_.stop_m(), false);
  for (int step = 1; step <= 5; ++step) {
    std::this_thread::sleep_for(200ms);
    feed(route_.stop_m(), arrived_soc + (80.0 - arrived_soc) * step / 5.0, /*charging=*/step < 5);
  }
  drive_to(route_.stop_m() + kSideRoadM + 2000.0, 50.0, 40ms, true);
  drive_to(route_.total_m(), 200.0, 40ms, true);
  std::this_thread::sleep_for(300ms);
  const auto updates = stop(client);

  ASSERT_GE(updates.size(), 100u);
  double highest_m = 0.0;
  double most_ahead_m = -1e9;
  double most_back_m = 0.0;
  double worst_drift = 0.0;
  for (const auto& received : updates) {
    const NavigationUpdate& update = received.update;
    EXPECT_EQ(update.update_kind(), 1);
    const double progress_m = route_.total_m() - update.remaining_distance_m();
    most_ahead_m = std::max(most_ahead_m, progress_m - farthest_fed_by(received.at));
    most_back_m = std::max(most_back_m, highest_m - progress_m);
    highest_m = std::max(highest_m, progress_m);
    const double soc = update.current_soc_percent();
    const bool charging = soc > arrived_soc + 0.5 && soc < 79.5;
    if (!charging) {
      const double drift = update.predicted_arrival_soc_percent() - plan_.arrival_soc_percent();
      if (std::fabs(drift) > std::fabs(worst_drift)) worst_drift = drift;
    }
  }
  std::printf(
      "progress ahead of the car at most %.0f m, back at most %.0f m; predicted arrival off the plan by "
      "%.2f\n",
      most_ahead_m, most_back_m, worst_drift);
  EXPECT_LT(most_ahead_m, 300.0);
  EXPECT_LT(most_back_m, 300.0);
  EXPECT_LT(std::fabs(worst_drift), 3.0);
  EXPECT_EQ(server_.out().find("watchdog:"), std::string::npos) << server_.out();
}

// A car that drives by the junction and on, without going down to the station: the stop stays
// ahead until the car has driven more than 1 km beyond it, though its progress is beyond the
// station's zone at once; then the forecast runs from the charge it has left, and the
// state-of-charge check 30 s after the start sends the charge re-plan.
TEST_F(SideRoadEndToEnd, ACarThatSkipsTheStationGetsItsAlertOnceWellPast) {
  NavigationClient& client = start_at_the_start();
  ASSERT_TRUE(client.wait_for_updates(1, 5s));
  const auto start = client.updates().front().at;
  const double junction_m = kJunction * kRoadSpacingM;
  const double beyond_m = route_.stop_m() + kSideRoadM;  // the road beyond the junction
  drive_to(junction_m, 50.0, 40ms, false);
  // On along the road: the plan drives this after the side road.
  at_m_ = beyond_m;
  drive_to(beyond_m + 800.0, 50.0, 40ms, false);
  std::this_thread::sleep_for(300ms);
  const NavigationUpdate near = client.updates().back().update;
  EXPECT_EQ(near.predicted_arrival_soc_percent(), plan_.arrival_soc_percent());
  drive_to(beyond_m + 1500.0, 50.0, 40ms, false);
  std::this_thread::sleep_for(300ms);
  const NavigationUpdate past = client.updates().back().update;
  EXPECT_LT(past.predicted_arrival_soc_percent(), 0.0);
  ASSERT_TRUE(server_.wait_for_out("SOC watchdog", 35s)) << server_.out();
  std::this_thread::sleep_for(300ms);
  const std::vector<test_support::ReceivedUpdate> replans = test_support::updates_of_kind(stop(client), 3);
  ASSERT_EQ(replans.size(), 1u);
  EXPECT_GT(replans[0].at - start, 29s);
  EXPECT_LT(replans[0].update.predicted_arrival_soc_percent(), 0.0);
}

class SideRoadOdometerEndToEnd : public SideRoadEndToEnd, public ::testing::WithParamInterface<Odometer> {
 protected:
  SideRoadOdometerEndToEnd() { odometer_ = GetParam(); }
};

// A car whose odometer does not advance drives by the junction and on without going down to the
// station. The fixes tell how far it has come: the state-of-charge check after the car is more
// than 1 km beyond the stop sends the charge re-plan, and no update from 2 km beyond on shows
// the plan's arrival.
TEST_P(SideRoadOdometerEndToEnd, ACarThatSkipsTheStationGetsItsAlertSoonAfterItIsWellPast) {
  NavigationClient& client = start_at_the_start();
  ASSERT_TRUE(client.wait_for_updates(1, 5s));
  const auto start = client.updates().front().at;
  // Waiting at the start, then by the station and on to 2.5 km beyond the stop shortly before
  // the check 30 s after the start.
  while (std::chrono::steady_clock::now() < start + 24s) {
    std::this_thread::sleep_for(200ms);
    feed(0.0, kStartSoc);
  }
  const double junction_m = kJunction * kRoadSpacingM;
  const double beyond_m = route_.stop_m() + kSideRoadM;  // the road beyond the junction
  drive_to(junction_m, 50.0, 40ms, false);
  at_m_ = beyond_m;  // on along the road: the plan drives this after the side road
  drive_to(beyond_m + 2500.0, 50.0, 40ms, false);
  const auto well_past = std::chrono::steady_clock::now();
  ASSERT_TRUE(server_.wait_for_out("SOC watchdog", 10s)) << server_.out();
  std::this_thread::sleep_for(300ms);
  const std::vector<test_support::ReceivedUpdate> updates = stop(client);

  const std::vector<test_support::ReceivedUpdate> replans = test_support::updates_of_kind(updates, 3);
  ASSERT_EQ(replans.size(), 1u);
  EXPECT_LT(replans[0].at - well_past, 5s);
  EXPECT_LT(replans[0].update.predicted_arrival_soc_percent(), 0.0);
  int well_past_updates = 0;
  for (const auto& received : test_support::updates_of_kind(updates, 1)) {
    if (progress_of(route_, received.update) < beyond_m + 2000.0) continue;
    ++well_past_updates;
    EXPECT_NE(received.update.predicted_arrival_soc_percent(), plan_.arrival_soc_percent());
  }
  EXPECT_GT(well_past_updates, 0);
}

INSTANTIATE_TEST_SUITE_P(AtZeroOrFrozen, SideRoadOdometerEndToEnd,
                         ::testing::Values(Odometer::at_zero, Odometer::frozen),
                         [](const ::testing::TestParamInfo<Odometer>& odometer) {
                           return odometer.param == Odometer::at_zero ? "AtZero" : "Frozen";
                         });

// The whole plan with the odometer at 0 and GPS noise of 3 m, reaching and leaving the station
// with a fix every 2.5 m, as a driver's compute node sends them ten times a second at 90 km/h:
// dead reckoning holds progress some 27 m short of the stop while the car charges, and the way
// back out follows the car all the same.
TEST_F(SideRoadEndToEnd, WithTheOdometerAtZeroProgressFollowsTheCarInAndBackOut) {
  odometer_ = Odometer::at_zero;
  NavigationClient& client = start_at_the_start();
  ASSERT_TRUE(client.wait_for_updates(1, 5s));
  drive_to(route_.stop_m() - 112.5, 50.0, 40ms, false);
  drive_to(route_.stop_m(), 2.5, 40ms, false);
  charge_at_the_stop();
  drive_to(route_.stop_m() + 300.0, 2.5, 40ms, true);
  drive_to(route_.stop_m() + kSideRoadM + 1000.0, 25.0, 40ms, true);
  std::this_thread::sleep_for(300ms);
  const auto updates = stop(client);

  ProgressError error;
  for (const auto& received : updates) {
    EXPECT_EQ(received.update.update_kind(), 1);
    measure(error, received);
  }
  std::printf("progress ahead of the car at most %.0f m, behind it at most %.0f m\n", error.ahead_m,
              error.behind_m);
  EXPECT_LT(error.ahead_m, 300.0);
  EXPECT_LT(error.behind_m, 300.0);
  EXPECT_EQ(server_.out().find("watchdog:"), std::string::npos) << server_.out();
}

// GPS lost 300 m before the station, while the car drives there, charges and drives 300 m back
// out with a working odometer: within a second of GPS coming back, progress is with the car.
TEST_F(SideRoadEndToEnd, GpsLostAtTheStationPutsProgressRightAsSoonAsItIsBack) {
  NavigationClient& client = start_at_the_start();
  ASSERT_TRUE(client.wait_for_updates(1, 5s));
  drive_to(route_.stop_m() - 300.0, 50.0, 40ms, false);
  gps_lost_ = true;
  drive_to(route_.stop_m(), 25.0, 40ms, false);
  charge_at_the_stop();
  drive_to(route_.stop_m() + 300.0, 25.0, 40ms, true);
  gps_lost_ = false;
  const auto back = std::chrono::steady_clock::now();
  drive_to(route_.stop_m() + 1200.0, 10.0, 40ms, true);
  std::this_thread::sleep_for(300ms);
  const auto updates = stop(client);

  ProgressError error;
  int checked = 0;
  for (const auto& received : updates) {
    if (received.at < back + 1s) continue;
    ++checked;
    measure(error, received);
  }
  std::printf(
      "from a second after GPS is back: progress ahead of the car at most %.0f m, behind it at most "
      "%.0f m\n",
      error.ahead_m, error.behind_m);
  EXPECT_GT(checked, 10);
  EXPECT_LT(error.ahead_m, 100.0);
  EXPECT_LT(error.behind_m, 100.0);
}

// A side road of 3.5 km.
class LongSideRoadEndToEnd : public SideRoadEndToEnd {
 protected:
  LongSideRoadEndToEnd() : SideRoadEndToEnd(35) {}
};

// A GPS glitch on the way in, 3 km before the station at the end of a long side road: 0.3 s of
// fixes 100 m back, ten a second, with a working odometer. Progress stays within 300 m of the car
// down to the station, the state-of-charge check 30 s after the start finds the stop still
// ahead and sends no alert, and the charge there is taken as the stop: the updates meanwhile
// predict the plan's arrival.
TEST_F(LongSideRoadEndToEnd, AGpsGlitchOnTheWayInNeitherRunsAheadNorTakesTheStop) {
  NavigationClient& client = start_at_the_start();
  ASSERT_TRUE(client.wait_for_updates(1, 5s));
  const auto start = client.updates().front().at;
  drive_to(route_.stop_m() - 3000.0, 50.0, 40ms, false);
  glitch_back_m_ = 100.0;
  drive_to(route_.stop_m() - 2992.5, 2.5, 100ms, false);
  glitch_back_m_ = 0.0;
  drive_to(route_.stop_m(), 25.0, 40ms, false);
  while (std::chrono::steady_clock::now() < start + 31s) {
    std::this_thread::sleep_for(200ms);
    feed(route_.stop_m(), route_.planned_soc(route_.stop_m(), false));  // waiting for a charger
  }
  const double arrived_soc = route_.planned_soc(route_.stop_m(), false);
  const auto plugged_in = std::chrono::steady_clock::now();
  for (int step = 1; step <= 30; ++step) {
    std::this_thread::sleep_for(100ms);
    feed(route_.stop_m(), arrived_soc + (80.0 - arrived_soc) * step / 30.0, /*charging=*/step < 30);
  }
  const auto unplugged = std::chrono::steady_clock::now();
  drive_to(route_.stop_m() + side_road_m_ + 1000.0, 50.0, 40ms, true);
  std::this_thread::sleep_for(300ms);
  const auto updates = stop(client);

  ProgressError error;
  int while_charging = 0;
  for (const auto& received : updates) {
    EXPECT_EQ(received.update.update_kind(), 1);
    measure(error, received);
    if (received.at > plugged_in + 500ms && received.at < unplugged) {
      ++while_charging;
      EXPECT_NEAR(received.update.predicted_arrival_soc_percent(), plan_.arrival_soc_percent(), 3.0);
    }
  }
  std::printf("progress ahead of the car at most %.0f m, behind it at most %.0f m\n", error.ahead_m,
              error.behind_m);
  EXPECT_GT(while_charging, 0);
  EXPECT_LT(error.ahead_m, 300.0);
  EXPECT_LT(error.behind_m, 300.0);
  EXPECT_EQ(server_.out().find("watchdog:"), std::string::npos) << server_.out();
}

}  // namespace
}  // namespace torvi_router
