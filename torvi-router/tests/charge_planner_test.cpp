#include "torvi_router/charge_planner.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "line_network.hpp"
#include "log_capture.hpp"
#include "small_network.hpp"
#include "torvi_router/charge_pins.hpp"
#include "torvi_router/grpc_service.hpp"
#include "torvi_router/multi_leg.hpp"
#include "torvi_router/spine.hpp"
#include "ventaro_routing/error.hpp"
#include "ventaro_routing/geo.hpp"

namespace torvi_router {
namespace {

using routing_store::ChargerRecord;
using test_support::ccs_charger;
using test_support::lat_north_of;
using test_support::lon_east_of_line;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kTarget = "torvi_router::grpc_service";
constexpr std::uint32_t kRoadNodes = 601;  // 300 km, a node every 500 m
constexpr double kNodeSpacingM = 500.0;

double km_lat(double km) { return lat_north_of(test_support::kLineStartLat, km * 1000.0); }
std::uint32_t node_at_km(double km) { return static_cast<std::uint32_t>(km * 1000.0 / kNodeSpacingM); }

// A CCS station 200 m east of the road at `km`.
ChargerRecord station_at_km(std::int64_t id, double km, float power_kw, const std::string& name,
                            double east_m = 200.0) {
  return ccs_charger(id, km_lat(km), lon_east_of_line(km_lat(km), east_m), power_kw, name);
}

PlanRouteWaypoint waypoint_at_km(double km, const std::string& label, std::int32_t type = 0,
                                 std::int64_t station_id = 0) {
  PlanRouteWaypoint waypoint;
  waypoint.set_latitude(km_lat(km));
  waypoint.set_longitude(test_support::kLineLon);
  waypoint.set_label(label);
  waypoint.set_type(type);
  waypoint.set_station_id(station_id);
  return waypoint;
}

// A 20 kWh battery with a 10 % reserve, charged to 80 %: some 50 km between stops.
const VehicleChargeInfo kVehicle{.plug_types = {"ccs"},
                                 .max_charge_power_kw = std::nullopt,
                                 .min_charge_kwh = 2.0f,
                                 .battery_capacity_kwh = 20.0f,
                                 .charge_target_pct = 0.8f};

soc_forecast::ChargePlanParams params_from(double initial_soc_pct, double capacity_kwh = 20.0) {
  return {.capacity_kwh = capacity_kwh,
          .initial_soc_pct = initial_soc_pct,
          .reserve_pct = 10.0,
          .target_pct = 80.0};
}

class ChargePlanner : public ::testing::Test {
 protected:
  static const test_support::LineNetwork& network() {
    static const auto* line = new test_support::LineNetwork(
        test_support::LineNetwork::write(test_support::LineRoad::evenly(kRoadNodes, kNodeSpacingM)));
    return *line;
  }

  PlanRouteResponse plan(const test_support::LineNetwork& line, std::vector<ChargerRecord> chargers,
                         const ChargeTrip& trip, const soc_forecast::ChargePlanParams& params) {
    service_ = TorviRouterGrpc::spine_only(line.load(std::move(chargers)), PrecheckSettings::strict(),
                                           test_support::default_ev_profile(), test_support::idle_telemetry(),
                                           kVehicle, NavWatchdogConfig{}, 60.0);
    return plan_continuation(*service_, trip, *service_->profile, *service_->profile, params, kVehicle);
  }
  PlanRouteResponse plan(const test_support::LineNetwork& line, std::vector<ChargerRecord> chargers,
                         double to_km, const std::vector<PlanRouteWaypoint>& waypoints,
                         const soc_forecast::ChargePlanParams& params) {
    return plan(line, std::move(chargers),
                ChargeTrip{test_support::kLineStartLat, test_support::kLineLon, km_lat(to_km),
                           test_support::kLineLon, waypoints},
                params);
  }
  PlanRouteResponse plan(std::vector<ChargerRecord> chargers, double to_km,
                         const std::vector<PlanRouteWaypoint>& waypoints,
                         const soc_forecast::ChargePlanParams& params) {
    return plan(network(), std::move(chargers), to_km, waypoints, params);
  }

  [[nodiscard]] std::vector<std::string> log_lines() const { return logs_.messages(kTarget); }
  [[nodiscard]] std::vector<std::string> lines_starting(std::string_view prefix) const {
    std::vector<std::string> found;
    for (auto& line : log_lines()) {
      if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
  }

  std::shared_ptr<TorviRouterGrpc> service_;
  test_support::LogCapture logs_;
};

std::vector<std::int64_t> stop_ids(const PlanRouteResponse& response) {
  std::vector<std::int64_t> ids;
  for (const auto& stop : response.charge_stops()) ids.push_back(stop.station_id());
  return ids;
}

void expect_ends_at_km(const PlanRouteResponse& response, double km) {
  ASSERT_GT(response.route_polyline_size(), 0);
  EXPECT_FLOAT_EQ(static_cast<float>(response.route_polyline().rbegin()->latitude()),
                  test_support::LineRoad::evenly(kRoadNodes, kNodeSpacingM).lats[node_at_km(km)]);
}

TEST_F(ChargePlanner, CommitsAStopBeforeEachFallBelowTheReserve) {
  const std::vector<double> kStationKms{60, 110, 160, 210, 250};
  const std::vector chargers{station_at_km(1, 60, 50, "A"),  station_at_km(2, 110, 150, "B"),
                             station_at_km(3, 160, 50, "C"), station_at_km(4, 210, 300, "D"),
                             station_at_km(5, 250, 22, "E"), station_at_km(6, 280, 150, "F")};
  const auto response = plan(chargers, 299, {}, params_from(90.0));
  ASSERT_TRUE(response.success());
  EXPECT_EQ(response.message(), "ok");
  EXPECT_EQ(response.route_mode(), ROUTE_MODE_SPINE_FIRST);
  EXPECT_THAT(stop_ids(response), ElementsAre(1, 2, 3, 4, 5));
  expect_ends_at_km(response, 299);
  EXPECT_EQ(response.route_polyline_size(), static_cast<int>(node_at_km(299)) + 1);
  EXPECT_EQ(response.osm_node_ids_size(), response.route_polyline_size());
  EXPECT_EQ(response.segment_max_speed_kmh_size(), response.route_polyline_size() - 1);
  EXPECT_GT(response.maneuvers_size(), 0);
  EXPECT_TRUE(response.warnings().empty());
  EXPECT_TRUE(response.via_waypoints().empty());

  ASSERT_EQ(response.legs_size(), 6);
  double charging_s = 0.0;
  double driving_s = 0.0;
  for (int i = 0; i < response.charge_stops_size(); ++i) {
    const ChargeStop& stop = response.charge_stops(i);
    SCOPED_TRACE(stop.station_label());
    EXPECT_GE(stop.arrival_soc_percent(), 10.0);
    EXPECT_DOUBLE_EQ(stop.departure_soc_percent(), 80.0);
    EXPECT_FALSE(stop.is_user_requested());
    EXPECT_EQ(stop.station_plug_display(), fmt::format("CCS {:.0f} kW × 2", stop.station_plug_power_kw()));
    EXPECT_NEAR(stop.distance_along_m(), kStationKms[i] * 1000.0, 5.0);
    EXPECT_EQ(stop.latitude(), chargers[i].lat);
    EXPECT_EQ(stop.longitude(), chargers[i].lon);
    // 20 kWh × (80 % − arrival) at the station's power, plus six minutes at the stop.
    const double charged_kwh = 20.0 * (80.0 - stop.arrival_soc_percent()) / 100.0;
    EXPECT_NEAR(stop.charge_energy_kwh(), charged_kwh, 1e-9);
    EXPECT_NEAR(stop.charge_time_s(), charged_kwh / stop.station_plug_power_kw() * 3600.0 + 360.0, 1e-6);
    EXPECT_DOUBLE_EQ(response.legs(i).arrival_soc_percent(), stop.arrival_soc_percent());
    EXPECT_DOUBLE_EQ(response.legs(i + 1).departure_soc_percent(), 80.0);
    EXPECT_TRUE(response.legs(i).start_label().empty());
    EXPECT_TRUE(response.legs(i).end_label().empty());
    charging_s += stop.charge_time_s();
  }
  for (const auto& leg : response.legs()) driving_s += leg.time_s();
  EXPECT_NEAR(response.total_time_s(), driving_s + charging_s, 1e-6);
  EXPECT_DOUBLE_EQ(response.arrival_soc_percent(), response.legs().rbegin()->arrival_soc_percent());
  for (const auto& sample : response.soc_profile()) EXPECT_GE(sample.soc_percent(), 10.0);
}

TEST_F(ChargePlanner, LogsEachIterationAndCommit) {
  const auto response = plan({station_at_km(1, 60, 50, "A")}, 100, {}, params_from(90.0));
  ASSERT_EQ(response.charge_stops_size(), 1);
  const ChargeStop& stop = response.charge_stops(0);
  const auto commits = lines_starting("  → Commit");
  ASSERT_EQ(commits.size(), 1U);
  // The prediction was made on the same road as the partial route: both figures agree.
  EXPECT_EQ(commits[0], fmt::format("  → Commit (auto): 'A' @ 60.0 km in remainder, arrival {:.1f}%",
                                    stop.arrival_soc_percent()));
  EXPECT_THAT(lines_starting("  Charge commit"),
              ElementsAre(fmt::format(
                  "  Charge commit #1: 'A' @ 60.0 km (full route), arrival {0:.1f}% (planner predicted "
                  "{0:.1f}%), dep 80.0%, 50.0 kW, {1:.0f}s",
                  stop.arrival_soc_percent(), stop.charge_time_s())));
  EXPECT_THAT(
      lines_starting("Continuation iter"),
      ElementsAre("Continuation iter 0: routing from (48.0000,11.0000)[node=None] → (48.8993,11.0000) "
                  "through 0 waypoints, current_soc=90.0%",
                  fmt::format("Continuation iter 1: routing from ({:.4f},11.0000)[node=Some({})] → "
                              "(48.8993,11.0000) through 0 waypoints, current_soc=80.0%",
                              response.route_polyline(node_at_km(60)).latitude(), node_at_km(60))));
  EXPECT_THAT(lines_starting("  remainder"),
              ElementsAre("  remainder: 100.0 km, 200 sim edges, 1 corridor stations, 0 forced stops",
                          // The station just charged at lies at the start of the remainder.
                          "  remainder: 40.0 km, 80 sim edges, 1 corridor stations, 0 forced stops"));
  EXPECT_THAT(lines_starting("  → Reached"), ElementsAre("  → Reached: appending final remainder (40.0 km)"));
  EXPECT_THAT(lines_starting("Continuation done"),
              ElementsAre(fmt::format("Continuation done: 100.0 km, 1 committed stops, arrival {:.1f}%",
                                      response.arrival_soc_percent())));
  const auto at = response.route_polyline(node_at_km(60));
  EXPECT_THAT(
      lines_starting("POLYLINE-CHECK"),
      ElementsAre(fmt::format(
          "POLYLINE-CHECK 'A': pin=({:.5f},{:.5f}) → polyline[{}/201]=({:.5f},{:.5f}) is 200.0 m "
          "away, snap_node={} ({:.5f},{:.5f}) → polyline[{}/201]=({:.5f},{:.5f}) is 0.0 m away",
          stop.latitude(), stop.longitude(), node_at_km(60), at.latitude(), at.longitude(), node_at_km(60),
          at.latitude(), at.longitude(), node_at_km(60), at.latitude(), at.longitude())));
}

TEST_F(ChargePlanner, EnoughChargeReachesTheDestinationInOneLeg) {
  const auto response =
      plan({station_at_km(1, 20, 50, "A")}, 40, {waypoint_at_km(25, "Via")}, params_from(90.0));
  EXPECT_TRUE(response.charge_stops().empty());
  ASSERT_EQ(response.legs_size(), 1);
  EXPECT_NEAR(response.legs(0).distance_m(), 40000.0, 5.0);
  ASSERT_EQ(response.via_waypoints_size(), 1);
  EXPECT_EQ(response.via_waypoints(0).label(), "Via");
  EXPECT_NEAR(response.via_waypoints(0).distance_along_m(), 25000.0, 5.0);
  EXPECT_EQ(lines_starting("Continuation iter").size(), 1U);
  EXPECT_TRUE(lines_starting("POLYLINE-CHECK").empty());
}

TEST_F(ChargePlanner, ViaWaypointsAndPinsAlongTheWay) {
  const std::vector chargers{station_at_km(1, 60, 50, "A"), station_at_km(2, 80, 50, "B", 50.0),
                             station_at_km(3, 130, 150, "C")};
  const std::vector waypoints{waypoint_at_km(30, "Lunch"),
                              waypoint_at_km(80, " Charge here ", kChargeHerePin),
                              waypoint_at_km(100, "Museum"), waypoint_at_km(140, "Nothing", kChargeHerePin)};
  const auto response = plan(chargers, 150, waypoints, params_from(90.0));
  ASSERT_TRUE(response.success());
  // The pin at 80 km waits for the automatic stop at 60 km, then is honoured at once.
  EXPECT_THAT(stop_ids(response), ElementsAre(1, 2, 3));
  EXPECT_FALSE(response.charge_stops(0).is_user_requested());
  EXPECT_TRUE(response.charge_stops(1).is_user_requested());
  EXPECT_EQ(response.charge_stops(1).station_label(), "Charge here");
  EXPECT_FALSE(response.charge_stops(2).is_user_requested());
  expect_ends_at_km(response, 150);

  ASSERT_EQ(response.via_waypoints_size(), 2);
  EXPECT_EQ(response.via_waypoints(0).label(), "Lunch");
  EXPECT_NEAR(response.via_waypoints(0).distance_along_m(), 30000.0, 5.0);
  EXPECT_EQ(response.via_waypoints(0).latitude(), km_lat(30));
  EXPECT_EQ(response.via_waypoints(1).label(), "Museum");
  EXPECT_NEAR(response.via_waypoints(1).distance_along_m(), 100000.0, 5.0);
  EXPECT_THAT(
      response.warnings(),
      ElementsAre(fmt::format("Manual charge-here pin 'Nothing' at ({:.5f},11.00000) was reached without "
                              "committing a charge stop (route had enough SOC); shown only as via waypoint",
                              km_lat(140))));
  // The pin without a charger is tried in every iteration.
  EXPECT_EQ(lines_starting("Forced charge stop 'Nothing'").size(), 4U);
}

TEST_F(ChargePlanner, APinNamingAFarStationIsCommittedOnce) {
  // The pin lies on the road at 40 km and names the station at 43 km.
  const std::vector chargers{station_at_km(1, 30, 50, "A"), station_at_km(7, 43, 50, "Far")};
  const auto response =
      plan(chargers, 90, {waypoint_at_km(40, "Lunch stop", kChargeHerePin, 7)}, params_from(90.0));
  ASSERT_THAT(stop_ids(response), ElementsAre(7));
  const ChargeStop& stop = response.charge_stops(0);
  EXPECT_TRUE(stop.is_user_requested());
  EXPECT_EQ(stop.station_label(), "Lunch stop");
  EXPECT_NEAR(stop.distance_along_m(), 43000.0, 5.0);
  expect_ends_at_km(response, 90);
  EXPECT_TRUE(response.warnings().empty());
  EXPECT_TRUE(response.via_waypoints().empty());

  // Predicted at the pin's leg end, 40 km; driven to the station, 43 km: less charge left.
  const auto forced = lines_starting("  → Commit (forced): 'Lunch stop' @ 40.0 km in remainder, arrival ");
  ASSERT_EQ(forced.size(), 1U);
  const double predicted = std::stod(forced[0].substr(forced[0].rfind(' ') + 1));
  EXPECT_LT(stop.arrival_soc_percent(), predicted - 1.0);
  EXPECT_THAT(lines_starting("  Charge commit"),
              ElementsAre(HasSubstr(fmt::format("arrival {:.1f}% (planner predicted {:.1f}%)",
                                                stop.arrival_soc_percent(), predicted))));
}

TEST_F(ChargePlanner, AForcedCommitTakesOffThePinThatProducedIt) {
  // Station X lies 200 m east of the road at 40 km. Pin P0, 70 m from X, names a type 2 charger
  // there that the vehicle cannot use; pin P1 lies 50 m from X and finds X by its distance.
  const ChargerRecord x = station_at_km(1, 40, 50, "X");
  ChargerRecord type2_only = station_at_km(2, 40, 22, "Type 2", 270.0);
  type2_only.connector_offers = {{"type2", 1, 22.0f}};
  type2_only.plug_types = "type2";
  const auto pin_east = [](double east_m, const std::string& label, std::int64_t station_id) {
    PlanRouteWaypoint pin = waypoint_at_km(40, label, kChargeHerePin, station_id);
    pin.set_longitude(lon_east_of_line(km_lat(40), east_m));
    return pin;
  };
  const auto response =
      plan({x, type2_only}, 60, {pin_east(270.0, "P0", 2), pin_east(150.0, "P1", 0)}, params_from(90.0));
  ASSERT_TRUE(response.success());
  ASSERT_THAT(stop_ids(response), ElementsAre(1));
  EXPECT_TRUE(response.charge_stops(0).is_user_requested());
  EXPECT_EQ(response.charge_stops(0).station_label(), "P1");
  expect_ends_at_km(response, 60);
}

TEST_F(ChargePlanner, TheStationJustChargedAtIsNotChosenAgain) {
  // A motorway; station X lies 400 m east of it at 40 km, and the nearest local road to it is
  // a side street 1 km east, so the next remainder starts there and passes X again.
  test_support::LineRoad motorway = test_support::LineRoad::evenly(kRoadNodes, kNodeSpacingM);
  motorway.road_class = 0;
  const auto line = test_support::LineNetwork::write(motorway, 40, [&](test_support::GraphWriter& writer) {
    const auto lat = static_cast<float>(km_lat(40));
    const auto street = writer.add_node(lat, static_cast<float>(lon_east_of_line(lat, 1000.0)));
    writer.add_edge(node_at_km(40), street, 1000.0f);
    writer.add_edge(street, node_at_km(40), 1000.0f);
  });
  const ChargerRecord x = station_at_km(1, 40, 50, "X", 400.0);
  const auto response = plan(line, {x}, 150, {}, params_from(90.0));
  ASSERT_TRUE(response.success());
  ASSERT_THAT(stop_ids(response), ElementsAre(1));
  EXPECT_NE(response.charge_stops(0).distance_along_m(), 0.0);
  expect_ends_at_km(response, 150);
  ASSERT_EQ(response.warnings_size(), 2);
  EXPECT_THAT(response.warnings(0), ::testing::StartsWith("No compatible charger reachable within "));
  EXPECT_THAT(response.warnings(1), ::testing::StartsWith("Arrival SOC "));
}

TEST_F(ChargePlanner, AStartBelowTheReserveDrivesOnWithWarnings) {
  const auto response = plan({station_at_km(1, 20, 50, "A")}, 40, {}, params_from(8.0));
  ASSERT_TRUE(response.success());
  EXPECT_TRUE(response.charge_stops().empty());
  ASSERT_EQ(response.legs_size(), 1);
  expect_ends_at_km(response, 40);
  ASSERT_EQ(response.warnings_size(), 2);
  EXPECT_EQ(response.warnings(0),
            "No compatible charger reachable within 0 km from current position (critical at 0 km)");
  EXPECT_EQ(response.warnings(1),
            fmt::format("Arrival SOC {:.1f}% is below threshold 10.0%", response.arrival_soc_percent()));
  EXPECT_LT(response.arrival_soc_percent(), 0.0);
  EXPECT_THAT(
      lines_starting("  → Unreachable"),
      ElementsAre("  → Unreachable: No compatible charger reachable within 0 km from current position "
                  "(critical at 0 km)"));
}

TEST_F(ChargePlanner, ARoutingErrorAfterACommitFailsTheWholePlan) {
  // The station at 58 km sits on a one-way spur: it can be reached, not left.
  std::uint32_t spur = 0;
  const auto line = test_support::LineNetwork::write(
      test_support::LineRoad::evenly(kRoadNodes, kNodeSpacingM), 40, [&](test_support::GraphWriter& writer) {
        const auto lat = static_cast<float>(km_lat(58));
        spur = writer.add_node(lat, static_cast<float>(lon_east_of_line(lat, 150.0)));
        const auto dead_end = writer.add_node(lat, static_cast<float>(lon_east_of_line(lat, 300.0)));
        writer.add_edge(node_at_km(58), spur, 150.0f);
        writer.add_edge(spur, dead_end, 150.0f);
      });
  const ChargerRecord on_spur =
      ccs_charger(1, km_lat(58), lon_east_of_line(km_lat(58), 150.0), 50.0f, "Spur");
  try {
    (void)plan(line, {on_spur}, 150, {}, params_from(90.0));
    FAIL() << "planned";
  } catch (const ventaro_routing::Error& error) {
    // The same text as routing from the spur alone.
    std::string expected;
    try {
      (void)route_multi_leg(*service_, {km_lat(58), lon_east_of_line(km_lat(58), 150.0), spur}, {},
                            {km_lat(150), test_support::kLineLon, std::nullopt}, *service_->profile);
    } catch (const ventaro_routing::Error& direct) {
      expected = direct.to_string();
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(error.to_string(), expected);
  }
  EXPECT_EQ(lines_starting("  Charge commit #1: 'Spur'").size(), 1U);
  EXPECT_TRUE(lines_starting("Continuation done").empty());
}

TEST_F(ChargePlanner, AfterTwentyCommitsTheRestIsDrivenToTheDestination) {
  // A 5 kWh battery needs a stop every 13 km or so; stations every 5 km.
  std::vector<ChargerRecord> chargers;
  for (int km = 5; km < 300; km += 5) chargers.push_back(station_at_km(km, km, 50, fmt::format("S{}", km)));
  const auto response = plan(chargers, 299, {}, params_from(90.0, 5.0));
  ASSERT_TRUE(response.success());
  EXPECT_EQ(response.charge_stops_size(), kMaxChargeCommits);
  EXPECT_EQ(response.legs_size(), kMaxChargeCommits + 1);
  expect_ends_at_km(response, 299);
  EXPECT_EQ(lines_starting("Continuation iter").size(), static_cast<std::size_t>(kMaxChargeCommits));
  EXPECT_TRUE(lines_starting("  → Reached").empty());
  ASSERT_EQ(response.warnings_size(), 1);
  EXPECT_THAT(response.warnings(0), ::testing::StartsWith("Arrival SOC -"));
  for (int i = 1; i < response.charge_stops_size(); ++i) {
    EXPECT_GT(response.charge_stops(i).distance_along_m(), response.charge_stops(i - 1).distance_along_m());
  }
}

TEST_F(ChargePlanner, StationsBelowTheMinimumPowerChargeAtIt) {
  auto trickle = station_at_km(1, 60, 0.05f, "Trickle");
  trickle.connector_offers[0].power_kw = 0.05f;
  const auto response = plan({trickle}, 100, {}, params_from(90.0));
  ASSERT_EQ(response.charge_stops_size(), 1);
  const ChargeStop& stop = response.charge_stops(0);
  EXPECT_NEAR(stop.station_plug_power_kw(), 0.05, 1e-6);
  EXPECT_NEAR(stop.charge_time_s(), stop.charge_energy_kwh() / stop.station_plug_power_kw() * 3600.0 + 360.0,
              1e-3);
}

// Where a plan stops, to compare plans made from different station files.
struct StopPlace {
  double distance_along_m;
  double latitude;
  double longitude;
  double arrival_soc_percent;
  bool operator==(const StopPlace&) const = default;
};

std::vector<StopPlace> stop_places(const PlanRouteResponse& response) {
  std::vector<StopPlace> places;
  for (const auto& stop : response.charge_stops()) {
    places.push_back(
        {stop.distance_along_m(), stop.latitude(), stop.longitude(), stop.arrival_soc_percent()});
  }
  return places;
}

TEST_F(ChargePlanner, StationsThatShareAnIdArePlannedAsWithUniqueIds) {
  const auto stations = [](auto id_of) {
    const std::vector<std::pair<double, float>> km_and_kw{{60, 50},   {110, 150}, {160, 50},
                                                          {210, 300}, {250, 22},  {280, 150}};
    std::vector<ChargerRecord> chargers;
    for (std::size_t i = 0; i < km_and_kw.size(); ++i) {
      const auto [km, kw] = km_and_kw[i];
      chargers.push_back(station_at_km(id_of(i), km, kw, fmt::format("S{}", i)));
    }
    return chargers;
  };
  const auto unique = plan(stations([](std::size_t i) { return static_cast<std::int64_t>(i + 1); }), 299, {},
                           params_from(90.0));
  const auto unique_checks = lines_starting("POLYLINE-CHECK");
  ASSERT_EQ(unique.charge_stops_size(), 5);
  ASSERT_TRUE(unique.warnings().empty());
  for (const std::int64_t shared : {0, 7}) {
    SCOPED_TRACE(shared);
    const std::size_t logged = lines_starting("POLYLINE-CHECK").size();
    const auto same = plan(stations([&](std::size_t) { return shared; }), 299, {}, params_from(90.0));
    EXPECT_EQ(stop_places(same), stop_places(unique));
    for (const auto& stop : same.charge_stops()) EXPECT_EQ(stop.station_id(), shared);
    EXPECT_TRUE(same.warnings().empty());
    EXPECT_DOUBLE_EQ(same.arrival_soc_percent(), unique.arrival_soc_percent());
    // Each stop's log line tells of its own road node.
    const auto checks = lines_starting("POLYLINE-CHECK");
    EXPECT_EQ(std::vector(checks.begin() + static_cast<std::ptrdiff_t>(logged), checks.end()), unique_checks);
  }
}

TEST_F(ChargePlanner, PinsAtOneStationMakeOneStop) {
  // X and Y share an id; X lies 200 m east of the road at 40 km, Y at 70 km.
  const std::vector chargers{station_at_km(5, 40, 50, "X"), station_at_km(5, 70, 50, "Y")};
  const auto pin_warning = [](const std::string& label, double km) {
    return fmt::format(
        "Manual charge-here pin '{}' at ({:.5f},11.00000) was reached without committing a charge stop "
        "(route "
        "had enough SOC); shown only as via waypoint",
        label, km_lat(km));
  };
  struct Case {
    const char* name;
    std::vector<PlanRouteWaypoint> pins;
    std::vector<std::string> stop_labels;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases{
      {"by id, then nearby",
       {waypoint_at_km(40, "First", kChargeHerePin, 5), waypoint_at_km(40, "Second", kChargeHerePin)},
       {"First"},
       {pin_warning("Second", 40)}},
      {"nearby, then by id",
       {waypoint_at_km(40, "First", kChargeHerePin), waypoint_at_km(40.1, "Second", kChargeHerePin, 5)},
       {"First"},
       {pin_warning("Second", 40.1)}},
      {"at two stations that share an id",
       {waypoint_at_km(40, "First", kChargeHerePin, 5), waypoint_at_km(70, "Second", kChargeHerePin)},
       {"First", "Second"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = plan(chargers, 90, c.pins, params_from(90.0));
    ASSERT_TRUE(response.success());
    std::vector<std::string> labels;
    for (const auto& stop : response.charge_stops()) {
      labels.push_back(stop.station_label());
      EXPECT_TRUE(stop.is_user_requested());
      EXPECT_GT(stop.charge_energy_kwh(), 0.0);
    }
    EXPECT_EQ(labels, c.stop_labels);
    EXPECT_EQ(std::vector<std::string>(response.warnings().begin(), response.warnings().end()), c.warnings);
    EXPECT_TRUE(response.via_waypoints().empty());
    expect_ends_at_km(response, 90);
  }
}

// At `km`, every stop and the end reached above the 10 % reserve, without warnings.
void expect_above_the_reserve_to_km(const PlanRouteResponse& response, double km) {
  for (const auto& stop : response.charge_stops()) EXPECT_GE(stop.arrival_soc_percent(), 10.0);
  EXPECT_GE(response.arrival_soc_percent(), 10.0);
  EXPECT_TRUE(response.warnings().empty());
  expect_ends_at_km(response, km);
}

// Back at km 0, every stop and the end reached above the 10 % reserve, without warnings.
void expect_home_above_the_reserve(const PlanRouteResponse& response) {
  expect_above_the_reserve_to_km(response, 0);
}

// A round trip from km 0 and back: a pin at S (20 km), B (40 km), a pin at S again, home. The
// 40 km between the two visits to S take more charge than the reserve leaves after one stop.
TEST_F(ChargePlanner, ARoundTripPinningOneStationTwiceStopsThereTwice) {
  const ChargerRecord s = station_at_km(5, 20, 50, "S");
  struct Case {
    const char* name;
    std::vector<ChargerRecord> chargers;
    std::int64_t pinned_id;
  };
  const std::vector<Case> cases{
      {"pinned by position", {s}, 0},
      {"pinned by station id", {s}, 5},
      {"with another station on the way", {s, station_at_km(6, 30, 150, "T")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector waypoints{waypoint_at_km(20, "Out", kChargeHerePin, c.pinned_id),
                                waypoint_at_km(40, "B"),
                                waypoint_at_km(20, "Back", kChargeHerePin, c.pinned_id)};
    const auto response = plan(c.chargers, 0, waypoints, params_from(70.0));
    ASSERT_TRUE(response.success());
    ASSERT_THAT(stop_ids(response), ElementsAre(5, 5));
    EXPECT_EQ(response.charge_stops(0).station_label(), "Out");
    EXPECT_EQ(response.charge_stops(1).station_label(), "Back");
    for (const auto& stop : response.charge_stops()) EXPECT_TRUE(stop.is_user_requested());
    EXPECT_NEAR(response.charge_stops(1).distance_along_m(), 60000.0, 5.0);
    expect_home_above_the_reserve(response);
  }
}

// There and back: km 0 to B at 50 km and home again, S beside the road at 30 km. The charge
// taken at S on the way out does not bring the car home; S is passed again on the way back.
TEST_F(ChargePlanner, ATripThereAndBackStopsAgainOnTheWayBack) {
  const auto response =
      plan({station_at_km(3, 30, 50, "S")}, 0, {waypoint_at_km(50, "B")}, params_from(70.0));
  ASSERT_TRUE(response.success());
  ASSERT_THAT(stop_ids(response), ElementsAre(3, 3));
  EXPECT_NEAR(response.charge_stops(0).distance_along_m(), 30000.0, 5.0);
  EXPECT_NEAR(response.charge_stops(1).distance_along_m(), 70000.0, 5.0);
  for (const auto& stop : response.charge_stops()) EXPECT_FALSE(stop.is_user_requested());
  ASSERT_EQ(response.via_waypoints_size(), 1);
  EXPECT_NEAR(response.via_waypoints(0).distance_along_m(), 50000.0, 5.0);
  expect_home_above_the_reserve(response);
}

// A road like the one on Taveuni, Fiji: 70 km southwards from 16.5° S, a node every 500 m,
// along `lon_north` down to `switch_km`, then along `lon_south`. A station 2.8 km east or west
// of the road at 45 km, across the 180° meridian from it, has a street of its own to the road;
// another lies out of reach 60 km west of the road there.
TEST_F(ChargePlanner, StationsAcrossTheMeridianAreUsed) {
  struct Case {
    const char* name;
    double lon_north;
    double switch_km;
    double lon_south;
    double station_east_m;
  };
  const Case cases[] = {
      {"road east of the meridian", 179.99, 70.0, 179.99, 2800.0},
      {"road west of the meridian", -179.99, 70.0, -179.99, -2800.0},
      {"road across the meridian", 179.975, 30.0, -179.985, -2800.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto road = test_support::LineRoad::southwards(-16.5, 141, kNodeSpacingM, c.lon_north,
                                                         node_at_km(c.switch_km), c.lon_south);
    const std::uint32_t at = node_at_km(45);
    const double lat = road.lats[at];
    const double lon = test_support::lon_east_of(lat, road.lons[at], c.station_east_m);
    ASSERT_LT(lon * road.lons[at], 0.0) << "the station lies across the meridian";
    const auto line = test_support::LineNetwork::write(road, 40, [&](test_support::GraphWriter& writer) {
      const auto street = writer.add_node(static_cast<float>(lat), static_cast<float>(lon));
      writer.add_edge(at, street, 2800.0f);
      writer.add_edge(street, at, 2800.0f);
    });
    const std::vector chargers{
        ccs_charger(1, lat, lon, 50.0f, "Across"),
        ccs_charger(2, lat, test_support::lon_east_of(lat, road.lons[at], -60000.0), 50.0f, "Away")};
    const auto response =
        plan(line, chargers,
             ChargeTrip{road.lats.front(), road.lons.front(), road.lats.back(), road.lons.back(), {}},
             params_from(90.0));
    ASSERT_TRUE(response.success());
    ASSERT_THAT(stop_ids(response), ElementsAre(1));
    EXPECT_GE(response.charge_stops(0).arrival_soc_percent(), 10.0);
    EXPECT_TRUE(response.warnings().empty());
  }
}

// A road both ways between two nodes, as long as the straight line between them.
void join_both_ways(test_support::GraphWriter& writer, std::uint32_t a, std::uint32_t b) {
  const auto& from = writer.node(a);
  const auto& to = writer.node(b);
  const auto metres = static_cast<float>(ventaro_routing::haversine_m(from.lat, from.lon, to.lat, to.lon));
  writer.add_edge(a, b, metres);
  writer.add_edge(b, a, metres);
}

// 120 km of the road. A street 350 m east of it runs from 90 km south to 49 km and meets the
// road only at 90 km; a street of two nodes, 400 m to 500 m west of the road at 55 km, meets
// no road at all.
const test_support::LineNetwork& detour_network() {
  static const auto* line = new test_support::LineNetwork(test_support::LineNetwork::write(
      test_support::LineRoad::evenly(241, kNodeSpacingM), 40, [](test_support::GraphWriter& writer) {
        const auto join = [&](std::uint32_t a, std::uint32_t b) { join_both_ways(writer, a, b); };
        std::uint32_t north = node_at_km(90);
        for (double km = 90; km >= 49; km -= 0.5) {
          const auto lat = static_cast<float>(km_lat(km));
          const auto node = writer.add_node(lat, static_cast<float>(lon_east_of_line(lat, 350.0)));
          join(north, node);
          north = node;
        }
        const auto lat = static_cast<float>(km_lat(55));
        join(writer.add_node(lat, static_cast<float>(lon_east_of_line(lat, -400.0))),
             writer.add_node(lat, static_cast<float>(lon_east_of_line(lat, -500.0))));
      }));
  return *line;
}

std::string below_reserve_warning(const ChargeStop& stop, bool pinned) {
  return fmt::format(
      "Charge stop '{}' (station id {}) is reached at {:.1f}% charge, below the 10.0% reserve: {}",
      stop.station_label(), stop.station_id(), stop.arrival_soc_percent(),
      pinned ? "a charge-here pin asks for it" : "no charger within reach by road arrives above it");
}

// From 90 % the charge would fall below the reserve at some 57 km. Stations 400 m east of the
// road ("Far") are reached over the street east of it, some 125 km; "Near" lies 200 m east of
// the road at 45 km, "Island" 400 m west of it at 55 km.
TEST_F(ChargePlanner, EachStopIsCheckedOnTheRoad) {
  const auto far = [](std::int64_t id, double km) {
    return station_at_km(id, km, 50, fmt::format("Far {}", km), 400.0);
  };
  const ChargerRecord near = station_at_km(9, 45, 50, "Near");
  const ChargerRecord island = station_at_km(8, 55, 150, "Island", -400.0);
  struct Case {
    const char* name;
    std::vector<ChargerRecord> chargers;
    std::vector<PlanRouteWaypoint> waypoints;
    std::string stop;
    std::size_t tries;
    bool warned;
  };
  const std::vector<Case> cases{
      {"a second station near by road", {far(1, 55), near}, {}, "Near", 2, false},
      {"only the station far by road", {far(1, 55)}, {}, "Far 55", 1, true},
      {"stations beside one turned down are passed over",
       {far(1, 51), far(2, 54), far(3, 57), near},
       {},
       "Near",
       2,
       false},
      {"a pin is honoured",
       {far(1, 55), near},
       {waypoint_at_km(55, "Far 55", kChargeHerePin, 1)},
       "Far 55",
       1,
       true},
      {"a station the road does not reach", {island, near}, {}, "Near", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t commits = lines_starting("  → Commit").size();
    const auto response = plan(detour_network(), c.chargers, 80, c.waypoints, params_from(90.0));
    ASSERT_TRUE(response.success());
    ASSERT_EQ(response.charge_stops_size(), 1);
    const ChargeStop& stop = response.charge_stops(0);
    EXPECT_EQ(stop.station_label(), c.stop);
    EXPECT_EQ(lines_starting("  → Commit").size() - commits, c.tries);
    expect_ends_at_km(response, 80);
    EXPECT_GE(response.arrival_soc_percent(), 10.0);
    if (c.warned) {
      EXPECT_LT(stop.arrival_soc_percent(), 0.0);
      EXPECT_THAT(response.warnings(), ElementsAre(below_reserve_warning(stop, !c.waypoints.empty())));
    } else {
      EXPECT_GE(stop.arrival_soc_percent(), 10.0);
      EXPECT_TRUE(response.warnings().empty());
    }
  }
}

// 120 km of the road. A street 350 m east of it runs from 70 km south to 35 km and meets the
// road only at 70 km: a station beside the road there is reached by driving on to 70 km and
// back along the street.
const test_support::LineNetwork& side_street_network() {
  static const auto* line = new test_support::LineNetwork(test_support::LineNetwork::write(
      test_support::LineRoad::evenly(241, kNodeSpacingM), 40, [](test_support::GraphWriter& writer) {
        std::uint32_t north = node_at_km(70);
        for (double km = 70; km >= 35; km -= 0.5) {
          const auto lat = static_cast<float>(km_lat(km));
          const auto node = writer.add_node(lat, static_cast<float>(lon_east_of_line(lat, 350.0)));
          const auto& from = writer.node(north);
          const auto metres = static_cast<float>(
              ventaro_routing::haversine_m(from.lat, from.lon, lat, writer.node(node).lon));
          writer.add_edge(north, node, metres);
          writer.add_edge(node, north, metres);
          north = node;
        }
      }));
  return *line;
}

// Stations every kilometre 400 m east of the road from 36 to 69 km, beside the road by
// straight line and far from it by road, and a few 200 m west of it, near by road. From 90 % the
// charge would fall below the reserve at some 57 km, where only the far stations lie. For the
// first stop: the first choice, far by road; then a station the road reaches without a way
// round, before the point moved back by what the first one's road took when there is one, else
// before the point where the charge runs low. The second stop is the first choice.
TEST_F(ChargePlanner, AfterAStationFarByRoadTheNextTryIsOneTheRoadReaches) {
  struct Case {
    const char* name;
    std::vector<int> near_kms;
    std::vector<std::int64_t> stops;
  };
  const std::vector<Case> cases{
      {"looking back", {10, 20, 28, 75}, {128, 175}},
      // Weaker and within 2 km of stronger ones far by road, which no longer hide it.
      {"among stations far by road", {50, 95}, {150, 195}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ChargerRecord> chargers;
    for (int km = 36; km <= 69; ++km) {
      chargers.push_back(station_at_km(km, km, 150, fmt::format("Far {}", km), 400.0));
    }
    for (const int km : c.near_kms) {
      chargers.push_back(station_at_km(100 + km, km, 50, fmt::format("Near {}", km), -200.0));
    }
    const std::size_t commits = lines_starting("  → Commit").size();
    const auto response = plan(side_street_network(), chargers, 110, {}, params_from(90.0));
    ASSERT_TRUE(response.success());
    EXPECT_EQ(stop_ids(response), c.stops);
    for (const auto& stop : response.charge_stops()) EXPECT_GE(stop.arrival_soc_percent(), 10.0);
    EXPECT_TRUE(response.warnings().empty());
    EXPECT_GE(response.arrival_soc_percent(), 10.0);
    expect_ends_at_km(response, 110);
    EXPECT_EQ(lines_starting("  → Commit").size() - commits, 3U);
  }
}

// A station the road turned down from far away is not tried again from a stop that, by what the
// road took then, would reach it below the reserve too; from a stop near enough it serves.
TEST_F(ChargePlanner, StationsTurnedDownAreRememberedForTheirSituation) {
  struct Case {
    const char* name;
    std::vector<int> near_kms;
    std::vector<std::int64_t> stops;
    std::size_t far_tries;
  };
  const std::vector<Case> cases{
      // After "Far 57" is turned down from the start, the first stop is "Near 40", the station the
      // road reaches farthest on before the charge runs low; "Far 57" is not tried again.
      {"too far again", {20, 40, 85}, {140, 185}, 1},
      // From 45 km it arrives at some 34 %: it is the next stop.
      {"near enough later", {45}, {145, 57}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ChargerRecord> chargers{station_at_km(57, 57, 150, "Far 57", 400.0)};
    for (const int km : c.near_kms) {
      chargers.push_back(station_at_km(100 + km, km, 50, fmt::format("Near {}", km), -200.0));
    }
    const std::size_t tried = lines_starting("  → Commit (auto): 'Far 57'").size();
    const auto response = plan(side_street_network(), chargers, 110, {}, params_from(90.0));
    ASSERT_TRUE(response.success());
    EXPECT_EQ(stop_ids(response), c.stops);
    for (const auto& stop : response.charge_stops()) EXPECT_GE(stop.arrival_soc_percent(), 10.0);
    EXPECT_EQ(lines_starting("  → Commit (auto): 'Far 57'").size() - tried, c.far_tries);
  }
}

// A motorway, and a one-way street 1 km east of it that leaves it at 45 km and runs south to
// meet it again at 38 km. "A" (40 km) and "B" (44 km) lie 400 m east of the motorway and are
// reached by the street: from each, the remainder runs down the street and back up the
// motorway, past the other. With a charge target of 30 % each is the farthest station in reach
// from the other.
TEST_F(ChargePlanner, StopsFollowEachOtherAlongTheTrip) {
  test_support::LineRoad motorway = test_support::LineRoad::evenly(201, kNodeSpacingM);
  motorway.road_class = 0;
  const auto line = test_support::LineNetwork::write(motorway, 40, [](test_support::GraphWriter& writer) {
    std::uint32_t north = node_at_km(45);
    for (double km = 45; km >= 38; km -= 0.5) {
      const auto lat = static_cast<float>(km_lat(km));
      const auto node = writer.add_node(lat, static_cast<float>(lon_east_of_line(lat, 1000.0)));
      const auto& from = writer.node(north);
      writer.add_edge(
          north, node,
          static_cast<float>(ventaro_routing::haversine_m(from.lat, from.lon, lat, writer.node(node).lon)));
      north = node;
    }
    writer.add_edge(north, node_at_km(38), 1000.0f);
  });
  const std::vector chargers{station_at_km(1, 40, 50, "A", 400.0), station_at_km(2, 44, 50, "B", 400.0)};
  struct Case {
    double initial_soc_pct;
    std::vector<std::int64_t> stops;
  };
  // From 75 % "A" is the first choice (reached below the reserve: from the start the street
  // takes the car past "B" first); from 90 % "B" is. From "A" the rest of the trip runs 2 km
  // down the street, from "B" 6 km: "B" brings the car no nearer. Behind "B" nothing lies in
  // reach.
  for (const Case& c : {Case{75.0, {1}}, Case{90.0, {2}}}) {
    SCOPED_TRACE(c.initial_soc_pct);
    soc_forecast::ChargePlanParams params = params_from(c.initial_soc_pct);
    params.target_pct = 30.0;
    const auto response = plan(line, chargers, 100, {}, params);
    ASSERT_TRUE(response.success());
    EXPECT_EQ(stop_ids(response), c.stops);
    for (int i = 1; i < response.charge_stops_size(); ++i) {
      EXPECT_GT(response.charge_stops(i).distance_along_m(), response.charge_stops(i - 1).distance_along_m());
    }
    expect_ends_at_km(response, 100);
    ASSERT_GE(response.warnings_size(), 2);
    EXPECT_THAT(response.warnings(response.warnings_size() - 2),
                ::testing::StartsWith("No compatible charger reachable within "));
  }
}

// 120 km of the road. "Dead end" lies 400 m east of the road at 50 km, at the end of a street
// of its own that leaves the road at 30 km, runs 6 km east, north to 50 km and back west: near
// by straight line, 62 km away by road from the start, and its way out runs the 32 km of the
// street back to 30 km before the trip goes on. From 100 % the road reaches it above the
// reserve, but the car leaving it at 80 % would be back on the road at 30 km with less charge
// than it would have had there without stopping, and would find no charger in reach ahead.
TEST_F(ChargePlanner, AStopWhoseWayOutStrandsThePlanIsTurnedDown) {
  const auto line = test_support::LineNetwork::write(
      test_support::LineRoad::evenly(241, kNodeSpacingM), 40, [](test_support::GraphWriter& writer) {
        const auto add = [&](double km, double east_m) {
          const auto lat = static_cast<float>(km_lat(km));
          return writer.add_node(lat, static_cast<float>(lon_east_of_line(lat, east_m)));
        };
        const auto join = [&](std::uint32_t a, std::uint32_t b) { join_both_ways(writer, a, b); };
        std::uint32_t street = node_at_km(30);
        for (double km = 30; km <= 50; km += 0.5) {
          const auto next = add(km, 6000.0);
          join(street, next);
          street = next;
        }
        join(street, add(50, 400.0));
      });
  const std::vector chargers{station_at_km(50, 50, 150, "Dead end", 400.0),
                             station_at_km(140, 40, 50, "Near 40", -200.0),
                             station_at_km(185, 85, 50, "Near 85", -200.0)};
  const auto response = plan(line, chargers, 110, {}, params_from(100.0));
  ASSERT_TRUE(response.success());
  EXPECT_THAT(stop_ids(response), ElementsAre(140, 185));
  for (const auto& stop : response.charge_stops()) EXPECT_GE(stop.arrival_soc_percent(), 10.0);
  EXPECT_TRUE(response.warnings().empty());
  EXPECT_GE(response.arrival_soc_percent(), 10.0);
  expect_ends_at_km(response, 110);
}

TEST_F(ChargePlanner, ViaWaypointsFollowTheStopKept) {
  // The station tried first lies beyond the waypoint at 50 km, the one kept before it.
  const std::vector chargers{station_at_km(1, 55, 50, "Far", 400.0), station_at_km(2, 45, 50, "Near")};
  const auto response =
      plan(detour_network(), chargers, 80, {waypoint_at_km(50, "Lunch")}, params_from(90.0));
  ASSERT_THAT(stop_ids(response), ElementsAre(2));
  ASSERT_EQ(response.via_waypoints_size(), 1);
  EXPECT_EQ(response.via_waypoints(0).label(), "Lunch");
  EXPECT_NEAR(response.via_waypoints(0).distance_along_m(), 50000.0, 5.0);
  expect_ends_at_km(response, 80);
}

TEST_F(ChargePlanner, AStopThatNoTryReachesByRoadFailsThePlan) {
  const ChargerRecord island = station_at_km(8, 55, 150, "Island", -400.0);
  EXPECT_THROW((void)plan(detour_network(), {island}, 80, {}, params_from(90.0)), ventaro_routing::Error);
  EXPECT_TRUE(lines_starting("Continuation done").empty());
}

// A node `east_m` east of the road at `km`.
std::uint32_t add_node_beside(test_support::GraphWriter& writer, double km, double east_m) {
  const auto lat = static_cast<float>(km_lat(km));
  return writer.add_node(lat, static_cast<float>(lon_east_of_line(lat, east_m)));
}

// A two-way street `east_m` east of the road, leaving it at `from_km` and running beside it to
// `to_km`, a node every 500 m.
void add_street_beside(test_support::GraphWriter& writer, double from_km, double to_km, double east_m) {
  const double step_km = from_km <= to_km ? 0.5 : -0.5;
  std::uint32_t at = node_at_km(from_km);
  for (double km = from_km; step_km > 0 ? km <= to_km : km >= to_km; km += step_km) {
    const auto next = add_node_beside(writer, km, east_m);
    join_both_ways(writer, at, next);
    at = next;
  }
}

// 40 km of the road. "Dead end" lies 400 m east of the road at 26 km, at the end of a street of
// its own that leaves the road at 22 km: the car leaving it drives 4 km back along the street
// and on along the road from 22 km, past "Near" 200 m west of the road at 23.5 km. "Far" lies
// 400 m east of the road at 30 km, at the end of a street that meets the road only at 45 km. With
// a charge target of 30 % from 50 %, the first stop is "Dead end"; from there only "Near" is in
// reach by road, on the way back out.
TEST_F(ChargePlanner, AStationOnTheWayOutOfAStopAtTheEndOfAStreetIsAhead) {
  const auto line = test_support::LineNetwork::write(test_support::LineRoad::evenly(101, kNodeSpacingM), 40,
                                                     [](test_support::GraphWriter& writer) {
                                                       add_street_beside(writer, 22, 26, 400.0);
                                                       add_street_beside(writer, 45, 30, 400.0);
                                                     });
  const ChargerRecord dead_end = station_at_km(26, 26, 150, "Dead end", 400.0);
  const ChargerRecord near = station_at_km(23, 23.5, 50, "Near", -200.0);
  const ChargerRecord far = station_at_km(30, 30, 50, "Far", 400.0);
  struct Case {
    const char* name;
    std::vector<ChargerRecord> chargers;
  };
  const std::vector<Case> cases{
      {"the only station in reach", {dead_end, near}},
      {"no warning while it arrives above the reserve", {dead_end, near, far}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    soc_forecast::ChargePlanParams params = params_from(50.0);
    params.target_pct = 30.0;
    const auto response = plan(line, c.chargers, 36, {}, params);
    ASSERT_TRUE(response.success());
    EXPECT_THAT(stop_ids(response), ElementsAre(26, 23));
    expect_above_the_reserve_to_km(response, 36);
  }
}

// 120 km of the road. A living street leaves the road at the start, runs 7 km west, north to
// 40 km and back east to the road: 54 km long, slow and spending less energy than the 40 km of
// the road, but never the road a route takes. "Early" (25 km) and "On the way" (40 km) lie
// 200 m west of the road, "Near 85" at 85 km; "Far" 400 m east of the road at 58 km, at the end
// of a street that meets the road only at 80 km. From 90 % the first choice is "Far", turned
// down by the road; the route to "On the way" is the road itself, though the road with the least
// energy to it is the living street, 14 km longer than its place along the route.
TEST_F(ChargePlanner, AfterATurnDownAStationTheRoutedRoadReachesWithoutAWayRoundIsOffered) {
  const auto line = test_support::LineNetwork::write(
      test_support::LineRoad::evenly(241, kNodeSpacingM), 40, [](test_support::GraphWriter& writer) {
        const auto living_street = [&](std::uint32_t a, std::uint32_t b) {
          const auto& from = writer.node(a);
          const auto& to = writer.node(b);
          test_support::GraphEdge edge;
          edge.length_m =
              static_cast<float>(ventaro_routing::haversine_m(from.lat, from.lon, to.lat, to.lon));
          edge.road_class = 13;
          edge.source = a;
          edge.target = b;
          writer.add_edge(edge);
          std::swap(edge.source, edge.target);
          writer.add_edge(edge);
        };
        std::uint32_t at = node_at_km(0);
        const auto walk_to = [&](double km, double east_m) {
          const auto next = add_node_beside(writer, km, east_m);
          living_street(at, next);
          at = next;
        };
        for (double west_m = 500.0; west_m <= 7000.0; west_m += 500.0) walk_to(0, -west_m);
        for (double km = 0.5; km <= 40.0; km += 0.5) walk_to(km, -7000.0);
        for (double west_m = 6500.0; west_m >= 500.0; west_m -= 500.0) walk_to(40, -west_m);
        living_street(at, node_at_km(40));

        add_street_beside(writer, 80, 58, 350.0);
      });
  const std::vector chargers{
      station_at_km(25, 25, 50, "Early", -200.0), station_at_km(40, 40, 50, "On the way", -200.0),
      station_at_km(58, 58, 150, "Far", 400.0), station_at_km(85, 85, 50, "Near 85", -200.0)};
  const auto response = plan(line, chargers, 120, {}, params_from(90.0));
  ASSERT_TRUE(response.success());
  EXPECT_THAT(stop_ids(response), ElementsAre(40, 85));
  expect_above_the_reserve_to_km(response, 120);
  EXPECT_EQ(lines_starting("  → Commit (auto): 'Far'").size(), 1U);
}

// 120 km of the road. "Far" lies 400 m east of the road at 52 km, at the end of a street that
// meets the road only at 75 km: the road to it is some 98 km, so the point moved back by what it
// took lies a few kilometres from the start, just beyond "Early" (200 m west of the road at
// 3 km). "On the way" lies 200 m west of the road at 40 km, "Near 85" at 85 km. From 90 % the
// first choice is "Far", turned down by the road; the next try is the station the road reaches
// farthest on before the charge runs low, not a hop to the one just beyond the start.
TEST_F(ChargePlanner, AfterATurnDownTheNextTryIsNotAHopJustBeyondTheStart) {
  const auto line = test_support::LineNetwork::write(
      test_support::LineRoad::evenly(241, kNodeSpacingM), 40,
      [](test_support::GraphWriter& writer) { add_street_beside(writer, 75, 52, 350.0); });
  const std::vector chargers{
      station_at_km(3, 3, 50, "Early", -200.0), station_at_km(40, 40, 50, "On the way", -200.0),
      station_at_km(52, 52, 150, "Far", 400.0), station_at_km(85, 85, 50, "Near 85", -200.0)};
  const auto response = plan(line, chargers, 110, {}, params_from(90.0));
  ASSERT_TRUE(response.success());
  EXPECT_THAT(stop_ids(response), ElementsAre(40, 85));
  expect_above_the_reserve_to_km(response, 110);
  EXPECT_EQ(lines_starting("  → Commit (auto): 'Far'").size(), 1U);
}

// 60 km of the road. "Near 9" lies 200 m west of the road at 9 km, "Near 33" at 33 km; "Off"
// 400 m east of the road at 35 km is reached from 9 km only, either by a street beside the road
// that meets it nowhere else, or by a slow living street of 500 m, whose way on is another one
// of 500 m to the road at 13 km. From 25 % the first stop is "Near 9"; leaving it at 50 %, the
// first choice is "Off", the most powerful before the charge runs low. Driven down the street,
// the rest of the trip from it is longer than from "Near 9"; by the living streets it is 3.5 km
// shorter, but the car gets there with almost the charge it left with.
TEST_F(ChargePlanner, AStopAfterTheFirstBringsTheCarNearerByRoadAndIsNeeded) {
  const auto living_street = [](test_support::GraphWriter& writer, std::uint32_t a, std::uint32_t b) {
    test_support::GraphEdge edge;
    edge.source = a;
    edge.target = b;
    edge.length_m = 500.0f;
    edge.road_class = 13;
    writer.add_edge(edge);
  };
  struct Case {
    const char* name;
    std::function<void(test_support::GraphWriter&)> roads_to_off;
  };
  const std::vector<Case> cases{
      {"no nearer by road",
       [](test_support::GraphWriter& writer) { add_street_beside(writer, 9, 35, 400.0); }},
      {"too little charged",
       [&](test_support::GraphWriter& writer) {
         const auto off = add_node_beside(writer, 35, 400.0);
         living_street(writer, node_at_km(9), off);
         living_street(writer, off, node_at_km(13));
       }},
  };
  const std::vector chargers{station_at_km(9, 9, 50, "Near 9", -200.0),
                             station_at_km(33, 33, 50, "Near 33", -200.0),
                             station_at_km(35, 35, 150, "Off", 400.0)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    soc_forecast::ChargePlanParams params = params_from(25.0);
    params.target_pct = 50.0;
    const std::size_t tried = lines_starting("  → Commit (auto): 'Off'").size();
    const auto line = test_support::LineNetwork::write(test_support::LineRoad::evenly(121, kNodeSpacingM), 40,
                                                       c.roads_to_off);
    const auto response = plan(line, chargers, 55, {}, params);
    ASSERT_TRUE(response.success());
    EXPECT_THAT(stop_ids(response), ElementsAre(9, 33));
    EXPECT_EQ(lines_starting("  → Commit (auto): 'Off'").size() - tried, 1U);
    expect_above_the_reserve_to_km(response, 55);
  }
}

// "Island" lies on a street that meets no road, 400 m west of the road at 55 km: the first choice
// from 85 %, and again from the stop at "Near 45" leaving it at 28 %. The road is asked for it
// once in the plan.
TEST_F(ChargePlanner, AStationTheRoadDoesNotReachIsNotTriedAgain) {
  const std::vector chargers{station_at_km(8, 55, 150, "Island", -400.0),
                             station_at_km(145, 45, 50, "Near 45", -200.0),
                             station_at_km(158, 58, 50, "Near 58", -200.0)};
  soc_forecast::ChargePlanParams params = params_from(85.0);
  params.target_pct = 28.0;
  const auto response = plan(detour_network(), chargers, 70, {}, params);
  ASSERT_TRUE(response.success());
  EXPECT_THAT(stop_ids(response), ElementsAre(145, 158));
  EXPECT_EQ(lines_starting("  → Commit (auto): 'Island'").size(), 1U);
  expect_above_the_reserve_to_km(response, 70);
}

// 120 km of the road. "Far" lies 400 m east of the road at 52 km, at the end of a street that
// meets the road only at 75 km; "Dead end" 400 m east of it at 51 km, at the end of a street of
// its own that leaves the road at 46 km; "On the road" 200 m west of it at 49 km, "Near 95" at
// 95 km. From 90 % the first choice is "Far", turned down by the road. Of the stations the road
// reaches, "Dead end" lies farthest along the route, but its way back out runs 5 km down its
// street: "On the road" leaves less of the trip.
TEST_F(ChargePlanner, AfterATurnDownTheNextTryLeavesTheLeastOfTheTripByRoad) {
  const auto line = test_support::LineNetwork::write(test_support::LineRoad::evenly(241, kNodeSpacingM), 40,
                                                     [](test_support::GraphWriter& writer) {
                                                       add_street_beside(writer, 75, 52, 350.0);
                                                       add_street_beside(writer, 46, 51, 400.0);
                                                     });
  const std::vector chargers{
      station_at_km(52, 52, 150, "Far", 400.0), station_at_km(51, 51, 150, "Dead end", 400.0),
      station_at_km(49, 49, 50, "On the road", -200.0), station_at_km(95, 95, 50, "Near 95", -200.0)};
  const auto response = plan(line, chargers, 110, {}, params_from(90.0));
  ASSERT_TRUE(response.success());
  EXPECT_THAT(stop_ids(response), ElementsAre(49, 95));
  expect_above_the_reserve_to_km(response, 110);
  EXPECT_EQ(lines_starting("  → Commit (auto): 'Far'").size(), 1U);
}

// A trip out to a waypoint at 47 km and back to 2 km, which passes each station twice. "Street"
// lies 400 m east of the road at 36 km, at the end of a street that leaves the road at 28 km: from
// the start the road reaches it in 36 km, but on the way back the car would drive past it, down
// to 28 km and up the street again. "Island", the first choice on the way back, lies beside the
// road on a street that meets no road; "Good" lies 200 m west of the road at 40 km. The road
// search after the turn-down goes from the start straight to each station, so it says nothing
// of the way to a station on the way back, through the waypoint.
TEST_F(ChargePlanner, AfterATurnDownNoStationBeyondTheNextWaypointIsJudgedByTheRoadStraightToIt) {
  const auto line = test_support::LineNetwork::write(
      test_support::LineRoad::evenly(241, kNodeSpacingM), 40, [](test_support::GraphWriter& writer) {
        add_street_beside(writer, 28, 36, 350.0);
        join_both_ways(writer, add_node_beside(writer, 35, -400.0), add_node_beside(writer, 35, -500.0));
      });
  const std::vector chargers{station_at_km(36, 36, 50, "Street", 400.0),
                             station_at_km(35, 35, 150, "Island", -400.0),
                             station_at_km(40, 40, 50, "Good", -200.0)};
  const auto response = plan(line, chargers, 2, {waypoint_at_km(47, "Turn")}, params_from(90.0));
  ASSERT_TRUE(response.success());
  EXPECT_THAT(stop_ids(response), ElementsAre(40));
  for (const auto& stop : response.charge_stops()) EXPECT_GE(stop.arrival_soc_percent(), 10.0);
  EXPECT_TRUE(response.warnings().empty());
  EXPECT_TRUE(lines_starting("  → Commit (auto): 'Street'").empty());
}

}  // namespace
}  // namespace torvi_router
