/*
 * Tests build_forced_stops_for_remainder on a straight test road, turning charge-here pins among
 * the remaining waypoints into forced RouteStation entries. A pin's station id picks a record at
 * any distance; without a usable id, the nearest plug-compatible charger within 250 m is used.
 * Labels are trimmed of Unicode white space, and blank labels fall back to the charger's own
 * naming. A stop's distance along comes from the pin's leg end, or from the nearest corridor
 * station, and stops come out sorted by it. Pins that resolve to nothing, or to no usable power,
 * are logged under the grpc_service target and left out.
 */
#include "torvi_router/charge_pins.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "line_network.hpp"
#include "log_capture.hpp"

namespace torvi_router {
namespace {

using routing_store::ChargerRecord;
using soc_forecast::RouteStation;
using test_support::ccs_charger;
using test_support::lat_north_of;
using test_support::lon_east_of_line;
using ::testing::ElementsAre;
using ventaro_routing::graph::MappedGraph;

// The log target whose messages LogCapture collects for these checks.
constexpr const char* kTarget = "torvi_router::grpc_service";
// The vehicle's plug types, which a charger's connector offers must match to count as usable.
const std::vector<std::string> kCcs{"ccs"};

// 20 km of road, a node every 500 m.
const test_support::LineRoad kRoad = test_support::LineRoad::evenly(41, 500.0);

// station_id 0 is treated as no id: the test below shows that 0 falls back to the distance search.
PlanRouteWaypoint pin(double lat, double lon, const std::string& label, std::int64_t station_id = 0) {
  PlanRouteWaypoint waypoint;
  waypoint.set_latitude(lat);
  waypoint.set_longitude(lon);
  waypoint.set_label(label);
  waypoint.set_type(kChargeHerePin);
  waypoint.set_station_id(station_id);
  return waypoint;
}

PlanRouteWaypoint via(double lat, double lon) {
  PlanRouteWaypoint waypoint = pin(lat, lon, "via");
  // Type 0 makes it an ordinary waypoint, which still takes a position in the remainder and in its
  // leg ends.
  waypoint.set_type(0);
  return waypoint;
}

class ChargePins : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so the road file is written before graph opens
  // it.
  test_support::TempFile file = kRoad.writer().write();
  MappedGraph graph = MappedGraph::open(file.path());
  test_support::LogCapture logs;

  std::vector<RouteStation> build(const std::vector<PlanRouteWaypoint>& remaining,
                                  const std::vector<ChargerRecord>& chargers,
                                  const std::vector<double>& leg_ends = {},
                                  const std::vector<RouteStation>& corridor = {},
                                  std::optional<float> max_kw = std::nullopt) const {
    // The arguments are passed in a different order from this helper's parameters.
    return build_forced_stops_for_remainder(graph, remaining, leg_ends, corridor, chargers, kCcs, max_kw);
  }
};

// The latitude of road node `node`, and a point `metres` east of it.
double road_lat(std::uint32_t node) { return kRoad.lats.at(node); }
double east(std::uint32_t node, double metres) { return lon_east_of_line(road_lat(node), metres); }

TEST_F(ChargePins, StationIdMatchesAtAnyDistanceAndSitsAtThePinsLegEnd) {
  // Of records that share the id, the first in file order.
  const std::vector chargers{ccs_charger(7, road_lat(30), east(30, 100.0), 150.0f, "Ionity"),
                             ccs_charger(8, road_lat(10), east(10, 100.0), 50.0f),
                             ccs_charger(8, road_lat(4), east(4, 3000.0), 50.0f)};
  // The pin lies 3 km from station 8, which it names.
  const std::vector remaining{via(road_lat(4), test_support::kLineLon),
                              pin(road_lat(4), east(4, 3000.0), " Lunch ", 8)};
  // leg_ends is indexed by position in remaining: the pin is index 1, so it gets 2500.
  const auto forced = build(remaining, chargers, {1000.0, 2500.0, 20000.0});
  ASSERT_EQ(forced.size(), 1U);
  const RouteStation& s = forced[0];
  EXPECT_EQ(s.charger_id, 8);
  // The first record with id 8 is index 1; the record at the pin's own spot, index 2, loses.
  EXPECT_EQ(s.record_index, 1U);
  EXPECT_EQ(s.label, "Lunch");
  EXPECT_DOUBLE_EQ(s.distance_along_m, 2500.0);
  EXPECT_EQ(s.lat, chargers[1].lat);
  EXPECT_EQ(s.lon, chargers[1].lon);
  // Node 10 lies at the chosen charger's latitude, on the road 100 m west of it.
  EXPECT_EQ(s.snap_node, 10U);
  EXPECT_EQ(s.power_kw, 50.0);
  EXPECT_EQ(s.offset_m, 0.0);
  EXPECT_TRUE(s.forced);
  EXPECT_EQ(s.pin_index, 1U);
  EXPECT_TRUE(logs.messages(kTarget).empty());
}

TEST_F(ChargePins, WithoutAStationIdTheNearestUsableChargerWithin250MetresWins) {
  const double lat = road_lat(20);
  auto unusable = ccs_charger(3, lat, east(20, 40.0), 50.0f);
  unusable.connector_offers = {{"type2", 1, 22.0f}};
  // Distances from the pin: id 3 at 40 m (type 2 only), id 2 at 80 m, id 1 at 120 m, and id 4 at
  // 260 m, beyond the 250 m limit.
  const std::vector chargers{ccs_charger(1, lat, east(20, 120.0), 150.0f), unusable,
                             ccs_charger(2, lat, east(20, 80.0), 50.0f),
                             ccs_charger(4, lat, east(20, 260.0), 300.0f)};
  // An id that no record has falls back to the search.
  for (const std::int64_t station_id : {0, 99}) {
    const auto forced = build({pin(lat, test_support::kLineLon, "", station_id)}, chargers, {10000.0});
    ASSERT_EQ(forced.size(), 1U);
    EXPECT_EQ(forced[0].charger_id, 2);
  }
}

TEST_F(ChargePins, PinsWithoutAUsableChargerAreLoggedAndSkipped) {
  auto type2 = ccs_charger(5, road_lat(20), east(20, 50.0), 22.0f);
  type2.connector_offers = {{"type2", 1, 22.0f}};
  const std::vector chargers{type2};
  // The first pin's log keeps its untrimmed label. The second pin finds id 5, which offers only a
  // type 2 plug and so has no power for CCS.
  const auto forced = build(
      {pin(road_lat(20), test_support::kLineLon, " Here  "), pin(road_lat(20), east(20, 10.0), " Named ", 5)},
      chargers, {1000.0, 2000.0});
  EXPECT_TRUE(forced.empty());
  EXPECT_THAT(
      logs.messages(kTarget),
      ElementsAre("Forced charge stop ' Here  ' at (48.08993,11.00000) station_id=0: no compatible charger "
                  "found (id miss + nothing within 250 m matches plugs)",
                  "Forced charge stop 'Named' skipped: no resolvable power for charger id 5"));
}

TEST_F(ChargePins, BlankLabelsNameTheCharger) {
  auto both = ccs_charger(1, road_lat(10), east(10, 10.0), 50.0f, "Op");
  both.network = "Net";
  auto network = ccs_charger(2, road_lat(20), east(20, 10.0), 50.0f);
  network.network = "Net";
  const std::vector chargers{both, network, ccs_charger(3, road_lat(30), east(30, 10.0), 50.0f)};
  std::vector<PlanRouteWaypoint> remaining;
  for (const std::uint32_t node : {10, 20, 30}) {
    // Tab, no-break space, ideographic space and space all trim away, leaving a blank label.
    remaining.push_back(pin(road_lat(node), test_support::kLineLon, "\t\u00a0\u3000 "));
  }
  const auto forced = build(remaining, chargers, {1.0, 2.0, 3.0});
  ASSERT_EQ(forced.size(), 3U);
  EXPECT_EQ(forced[0].label, "Op");
  EXPECT_EQ(forced[1].label, "Net");
  EXPECT_EQ(forced[2].label, "Station #3");
}

TEST_F(ChargePins, WithoutALegEndThePinTakesTheNearestCorridorStationsDistance) {
  const std::vector chargers{ccs_charger(1, road_lat(20), east(20, 10.0), 50.0f)};
  // Corridor stations at node 5 (2500 m) and node 25 (12500 m). The pin at node 20 is nearer node
  // 25.
  RouteStation south;
  south.lat = road_lat(5);
  south.lon = test_support::kLineLon;
  south.distance_along_m = 2500.0;
  RouteStation north = south;
  north.lat = road_lat(25);
  north.distance_along_m = 12500.0;
  const auto here = pin(road_lat(20), test_support::kLineLon, "");
  EXPECT_DOUBLE_EQ(build({here}, chargers, {}, {south, north}).at(0).distance_along_m, 12500.0);
  // With no leg ends and no corridor, the distance along falls back to 0.
  EXPECT_DOUBLE_EQ(build({here}, chargers).at(0).distance_along_m, 0.0);
}

TEST_F(ChargePins, ForcedStationsAscendAlongTheRemainderAndKeepTheirPins) {
  const std::vector chargers{ccs_charger(1, road_lat(10), east(10, 10.0), 50.0f),
                             ccs_charger(2, road_lat(20), east(20, 10.0), 50.0f),
                             // 6 km from the road: no local node within 5 km.
                             ccs_charger(3, road_lat(30), east(30, 6000.0), 50.0f)};
  // Leg ends by position: b gets 10000, a gets 5000, c gets 15000, and "a again" gets 5000.
  // Sorting gives a, "a again", b, c, and the equal distances keep their input order.
  const std::vector remaining{pin(road_lat(20), test_support::kLineLon, "b"), via(road_lat(1), 11.0),
                              pin(road_lat(10), test_support::kLineLon, "a"), pin(0.0, 0.0, "c", 3),
                              pin(road_lat(10), test_support::kLineLon, "a again")};
  const auto forced = build(remaining, chargers, {10000.0, 11000.0, 5000.0, 15000.0, 5000.0});
  ASSERT_EQ(forced.size(), 4U);
  std::vector<std::string> labels;
  std::vector<std::size_t> pins;
  for (const auto& s : forced) {
    labels.push_back(s.label);
    pins.push_back(*s.pin_index);
  }
  EXPECT_THAT(labels, ElementsAre("a", "a again", "b", "c"));
  EXPECT_THAT(pins, ElementsAre(2, 4, 0, 3));
  // Still forced, though no road node lies near enough to snap to.
  EXPECT_EQ(forced[3].snap_node, std::nullopt);
}

TEST_F(ChargePins, MaximumChargePowerZeroLeavesNoPowerToResolve) {
  const std::vector chargers{ccs_charger(1, road_lat(10), east(10, 10.0), 50.0f)};
  // A power cap of 0 kW leaves even a 50 kW match with nothing to charge at.
  EXPECT_TRUE(build({pin(road_lat(10), test_support::kLineLon, "x", 1)}, chargers, {1.0}, {}, 0.0f).empty());
  EXPECT_THAT(logs.messages(kTarget),
              ElementsAre("Forced charge stop 'x' skipped: no resolvable power for charger id 1"));
}

TEST_F(ChargePins, UntrustedPinValues) {
  const std::vector chargers{ccs_charger(1, road_lat(10), east(10, 10.0), 50.0f)};
  const double inf = std::numeric_limits<double>::infinity();
  // NaN, infinite and extreme coordinates, plus a negative id. Each pin is logged and none yields
  // a stop.
  const std::vector remaining{pin(std::nan(""), inf, ""), pin(-inf, 1e308, ""),
                              pin(1e308, std::nan(""), "", -1)};
  EXPECT_TRUE(build(remaining, chargers).empty());
  EXPECT_EQ(logs.messages(kTarget).size(), 3U);
}

}  // namespace
}  // namespace torvi_router
