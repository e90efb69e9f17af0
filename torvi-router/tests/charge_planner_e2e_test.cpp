// PlanRouteV2 with charging stops through the real executable, a station file and gRPC's
// generated client.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

#include "line_network.hpp"
#include "running_server.hpp"
#include "temp_dir.hpp"
#include "ventaro_routing/geo.hpp"

namespace torvi_router {
namespace {

using test_support::kLineLon;
using test_support::kLineStartLat;

// No waypoints; start, destination and initial charge only.
PlanRouteRequest trip(double start_lat, double start_lon, double end_lat, double end_lon, double soc) {
  PlanRouteRequest request;
  request.mutable_current_position()->set_latitude(start_lat);
  request.mutable_current_position()->set_longitude(start_lon);
  request.mutable_destination()->set_latitude(end_lat);
  request.mutable_destination()->set_longitude(end_lon);
  request.set_initial_soc_percent(soc);
  return request;
}

// The distance from a point to the nearest point of the plan's polyline.
double polyline_distance_m(const PlanRouteResponse& response, double lat, double lon) {
  // Starts at infinity, so an empty polyline gives infinity and fails the distance checks below.
  double nearest = std::numeric_limits<double>::infinity();
  for (const auto& point : response.route_polyline()) {
    // Measured to each polyline vertex, not to the segments between them.
    nearest = std::min(nearest, ventaro_routing::haversine_m(lat, lon, point.latitude(), point.longitude()));
  }
  return nearest;
}

TEST(ChargePlannerEndToEnd, ALongTripStopsBeforeEveryFallBelowTheReserve) {
  // 300 km of road, a node every 500 m; CCS stations 200 m beside it, two records to each id,
  // as station files may have them.
  const auto road = test_support::LineRoad::evenly(601, 500.0);
  const auto network = test_support::LineNetwork::write(road);
  const std::vector<double> station_kms{40, 60, 110, 150, 200, 230, 270};
  std::vector<routing_store::ChargerRecord> chargers;
  for (std::size_t i = 0; i < station_kms.size(); ++i) {
    // With a node every 500 m, km × 2 is the node index: 40 km is node 80.
    const auto lat = static_cast<double>(road.lats[static_cast<std::size_t>(station_kms[i] * 2)]);
    // i / 2 pairs the records: ids 100, 100, 101, 101, 102, 102 and 103 for the seven stations.
    chargers.push_back(test_support::ccs_charger(static_cast<std::int64_t>(100 + i / 2), lat,
                                                 test_support::lon_east_of_line(lat, 200.0), 150.0f, "HPC"));
  }
  const test_support::TempDir dir;
  const auto stations = dir.write("stations.json", test_support::chargers_json(chargers));
  // 20 kWh, a 2 kWh reserve (10 %), charged to 80 %: some 50 km between stops.
  const auto vehicle = dir.write("vehicles/small.yaml",
                                 "battery_capacity_kwh: 20\nmin_charge_kwh: 2\ncharge_target_pct: 0.8\n"
                                 "plug_types: [ccs]\n");
  test_support::ServerOptions options;
  options.graph = network.graph_file.path();
  options.overlay = network.overlay_file.path();
  options.extra_args = {"--charger-json", stations.string(), "--vehicle",
                        (vehicle.parent_path() / "small").string()};
  test_support::RunningServer server(options);

  // Node 598 lies 299 km along the road.
  const double end_lat = road.lats[598];
  const auto response =
      test_support::plan_route_v2(server, trip(kLineStartLat, kLineLon, end_lat, kLineLon, 90.0));
  ASSERT_TRUE(response.success()) << response.message();
  ASSERT_GE(response.charge_stops_size(), 2);
  // Each stop splits the trip, so there is one leg more than there are stops.
  EXPECT_EQ(response.legs_size(), response.charge_stops_size() + 1);
  EXPECT_TRUE(response.warnings().empty());
  EXPECT_DOUBLE_EQ(response.route_polyline().rbegin()->latitude(), static_cast<double>(road.lats[598]));

  double previous_m = 0.0;
  for (const ChargeStop& stop : response.charge_stops()) {
    SCOPED_TRACE(stop.station_id());
    // Strictly greater: stops must ascend along the route and never repeat a place.
    EXPECT_GT(stop.distance_along_m(), previous_m);
    previous_m = stop.distance_along_m();
    // 10 % is the 2 kWh reserve of the 20 kWh battery.
    EXPECT_GE(stop.arrival_soc_percent(), 10.0);
    EXPECT_NEAR(stop.departure_soc_percent(), 80.0, 1e-5);
    EXPECT_EQ(stop.station_plug_display(), "CCS 150 kW × 2");
    EXPECT_GT(stop.charge_time_s(), 360.0);
    // The station's road node, 200 m west of it, lies on the route.
    EXPECT_LT(polyline_distance_m(response, stop.latitude(), kLineLon), 2.0);
    // The stop is reported at the station's own position, 200 m off the road.
    EXPECT_NEAR(polyline_distance_m(response, stop.latitude(), stop.longitude()), 200.0, 1.0);
  }
  for (const auto& sample : response.soc_profile()) EXPECT_GE(sample.soc_percent(), 10.0);
  // The log line may reach the pipe after the answer reaches the client.
  EXPECT_TRUE(server.process().wait_for_out("POLYLINE-CHECK 'HPC'", std::chrono::seconds(10)))
      << server.out();

  // A charge-here pin on the road at 30 km naming the station at 40 km: one stop, there.
  auto pinned = trip(kLineStartLat, kLineLon, road.lats[180], kLineLon, 90.0);
  PlanRouteWaypoint* pin = pinned.add_waypoints();
  pin->set_latitude(road.lats[60]);
  pin->set_longitude(kLineLon);
  pin->set_label("Coffee");
  pin->set_type(1);
  pin->set_station_id(100);
  const auto with_pin = test_support::plan_route_v2(server, pinned);
  ASSERT_TRUE(with_pin.success()) << with_pin.message();
  ASSERT_EQ(with_pin.charge_stops_size(), 1);
  EXPECT_EQ(with_pin.charge_stops(0).station_id(), 100);
  EXPECT_EQ(with_pin.charge_stops(0).station_label(), "Coffee");
  EXPECT_TRUE(with_pin.charge_stops(0).is_user_requested());
  // 40 km is the first id 100 record, not the pin's own place at 30 km.
  EXPECT_NEAR(with_pin.charge_stops(0).distance_along_m(), 40'000.0, 5.0);
  EXPECT_DOUBLE_EQ(with_pin.route_polyline().rbegin()->latitude(), static_cast<double>(road.lats[180]));
}

TEST(ChargePlannerEndToEnd, TheReadmeSampleTripStopsWhenStartedLow) {
  const test_support::TempDir dir;
  // Runs against the sample network set up in its own temporary directory.
  const test_support::RunningServer server(test_support::demo_network_options(dir.path() / "sample"));

  // Starting at 30 % needs exactly one stop on this trip.
  const auto low = test_support::plan_route_v2(server, trip(47.65, 10.85, 48.35, 11.9, 30.0));
  ASSERT_TRUE(low.success()) << low.message();
  ASSERT_EQ(low.charge_stops_size(), 1);
  EXPECT_EQ(low.charge_stops(0).station_label(), "Tesla");
  EXPECT_GE(low.charge_stops(0).arrival_soc_percent(), 5.0);
  EXPECT_TRUE(low.warnings().empty());

  const auto full = test_support::plan_route_v2(server, trip(47.65, 10.85, 48.35, 11.9, 80.0));
  ASSERT_TRUE(full.success()) << full.message();
  // The same trip from 80 % needs no stop and so keeps a single leg.
  EXPECT_EQ(full.charge_stops_size(), 0);
  EXPECT_EQ(full.legs_size(), 1);
}

}  // namespace
}  // namespace torvi_router
