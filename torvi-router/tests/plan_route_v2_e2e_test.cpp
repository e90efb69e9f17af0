// PlanRouteV2 through the real executable, a test compute node and gRPC's generated client.

#include <fmt/format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "graph_writer.hpp"
#include "navigation.pb.h"
#include "overlay_writer.hpp"
#include "running_server.hpp"
#include "temp_dir.hpp"
#include "torvi_router.grpc.pb.h"

namespace torvi_router {
namespace {

using google::protobuf::util::MessageDifferencer;

// Both NaN signs and both infinities are fed into request fields to probe how overrides and
// coordinates are read.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A road network with a choice, on disk:
//
//   0 ── 1 ── 2 ══ 3 ══ 5      ══ motorway, 130 km/h, toll in DE, climbing 500 → 540 m
//              ╲       ╱
//               ╲─ 4 ─╱       ── unclassified, no limit
//
// Every road runs both ways. Without toll avoidance 2 → 5 takes the motorway; avoiding DE
// tolls takes the detour over 4. One cluster holds every node, and there are no stations.
struct ChoiceNetwork {
  // Node i sits at (kLat[i], kLon[i]); node 4 is the only one off the 11.00 meridian, which makes
  // it the detour.
  static constexpr float kLat[6] = {48.00f, 48.01f, 48.02f, 48.03f, 48.03f, 48.04f};
  static constexpr float kLon[6] = {11.00f, 11.00f, 11.00f, 11.00f, 11.03f, 11.00f};
  static constexpr std::uint8_t kMotorway = 0;
  // Written into each motorway edge so toll avoidance keyed by "DE" can match it.
  static constexpr std::uint8_t kGermany = 5;  // country number of DE

  // The graph and overlay files live as long as this struct, so they must outlive any server
  // reading them.
  test_support::TempFile graph;
  test_support::TempFile overlay;

  static ChoiceNetwork write();

  // The server options that serve this network.
  [[nodiscard]] test_support::ServerOptions serving() const {
    test_support::ServerOptions options;
    options.graph = graph.path();
    options.overlay = overlay.path();
    return options;
  }
};

ChoiceNetwork ChoiceNetwork::write() {
  test_support::GraphWriter writer;
  // Node i gets OSM id 1000 + i, which is why the tests expect ids 1000 to 1005.
  for (int i = 0; i < 6; ++i) writer.add_node(kLat[i], kLon[i], 1000 + i);
  // Writes a plain edge in each direction with the writer's defaults, so it has no speed limit and
  // no elevation.
  const auto road = [&writer](std::uint32_t a, std::uint32_t b, float length) {
    writer.add_edge(a, b, length);
    writer.add_edge(b, a, length);
  };
  // Both directions are written, and the reverse edge swaps its end elevations so it descends
  // where the forward edge climbs.
  const auto motorway = [&writer](std::uint32_t a, std::uint32_t b, float elev_a, float elev_b) {
    for (const bool forward : {true, false}) {
      test_support::GraphEdge edge;
      edge.source = forward ? a : b;
      edge.target = forward ? b : a;
      edge.length_m = 1112.0f;
      edge.road_class = kMotorway;
      edge.speed_limit_kmh = 130;
      edge.country = kGermany;
      edge.toll = true;
      edge.has_elevation = true;
      edge.elev_from_m = forward ? elev_a : elev_b;
      edge.elev_to_m = forward ? elev_b : elev_a;
      writer.add_edge(edge);
    }
  };
  // The motorway path 2 → 3 → 5 is 2 × 1112 = 2224 m, and the detour 2 → 4 → 5 is 5000 m, so only
  // toll avoidance or a pin makes the router pick node 4.
  road(0, 1, 1112.0f);
  road(1, 2, 1112.0f);
  motorway(2, 3, 500.0f, 520.0f);
  motorway(3, 5, 520.0f, 540.0f);
  road(2, 4, 2500.0f);
  road(4, 5, 2500.0f);
  test_support::OverlaySpec spec;
  spec.graph_node_count = writer.node_count();
  spec.graph_edge_count = writer.edge_count();
  // A single cluster centred near the network holds all six nodes, and adjacency holds one empty
  // list for it.
  spec.clusters = {{48.02f, 11.01f, {0, 1, 2, 3, 4, 5}}};
  spec.adjacency = {{}};
  // Writes the graph first and then the overlay; braced initialisers evaluate left to right.
  return {writer.write(), test_support::write_overlay(spec)};
}

class PlanRouteV2EndToEnd : public ::testing::Test {
 protected:
  // The network and the server are built once and shared by every test in the suite, so no test
  // may depend on server state left by another.
  static void SetUpTestSuite() {
    network_ = new ChoiceNetwork(ChoiceNetwork::write());
    server_ = new test_support::RunningServer(network_->serving());
  }
  static void TearDownTestSuite() {
    // The server is stopped before its graph and overlay files are destroyed.
    delete server_;
    delete network_;
  }

  static ChoiceNetwork* network_;
  static test_support::RunningServer* server_;
};

ChoiceNetwork* PlanRouteV2EndToEnd::network_ = nullptr;
test_support::RunningServer* PlanRouteV2EndToEnd::server_ = nullptr;

PlanRouteResponse plan(const test_support::RunningServer& server, const PlanRouteRequest& request) {
  return test_support::plan_route_v2(server, request);
}

// The float coordinates are widened to double; an empty label is the default.
PlanRouteWaypoint waypoint_at(int node, const std::string& label = "") {
  PlanRouteWaypoint waypoint;
  waypoint.set_latitude(ChoiceNetwork::kLat[node]);
  waypoint.set_longitude(ChoiceNetwork::kLon[node]);
  waypoint.set_label(label);
  return waypoint;
}

// From node 0 to node 5 at 80 %.
PlanRouteRequest trip() {
  PlanRouteRequest request;
  request.mutable_current_position()->set_latitude(ChoiceNetwork::kLat[0]);
  request.mutable_current_position()->set_longitude(ChoiceNetwork::kLon[0]);
  *request.mutable_destination() = waypoint_at(5, "Home");
  request.set_initial_soc_percent(80.0);
  return request;
}

// Copies the repeated field into a vector so whole routes compare with EXPECT_EQ.
std::vector<std::int64_t> osm_ids(const PlanRouteResponse& response) {
  return {response.osm_node_ids().begin(), response.osm_node_ids().end()};
}

// The whole response is compared with a message holding only message and precheck_failure, so
// success must stay false and every figure, leg and list must be empty; any leftover part of a
// plan fails the test.
void expect_in_band_failure(const PlanRouteResponse& response, const std::string& message,
                            std::int32_t precheck_failure) {
  PlanRouteResponse expected;
  expected.set_message(message);
  expected.set_precheck_failure(precheck_failure);
  std::string difference;
  MessageDifferencer differencer;
  differencer.ReportDifferencesToString(&difference);
  EXPECT_TRUE(differencer.Compare(expected, response)) << difference;
}

// Field-by-field equality, so every double must match bit for bit, not just closely.
void expect_same_plan(const PlanRouteResponse& expected, const PlanRouteResponse& actual) {
  std::string difference;
  MessageDifferencer differencer;
  differencer.ReportDifferencesToString(&difference);
  EXPECT_TRUE(differencer.Compare(expected, actual)) << difference;
}

// Every total and state-of-charge figure of a plan is a finite number, and no state of charge
// lies above 100 %.
void expect_usable_figures(const PlanRouteResponse& response) {
  const auto finite = [](double value, const std::string& what) {
    EXPECT_TRUE(std::isfinite(value)) << what << " = " << value;
  };
  // NaN fails both checks; there is no lower bound, because an arrival charge may go below zero.
  const auto percentage = [](double value, const std::string& what) {
    EXPECT_TRUE(std::isfinite(value) && value <= 100.0) << what << " = " << value;
  };
  finite(response.total_distance_m(), "total_distance_m");
  finite(response.total_time_s(), "total_time_s");
  finite(response.total_energy_wh(), "total_energy_wh");
  percentage(response.arrival_soc_percent(), "arrival_soc_percent");
  for (const RouteLeg& leg : response.legs()) {
    finite(leg.distance_m(), "leg distance_m");
    finite(leg.time_s(), "leg time_s");
    finite(leg.energy_wh(), "leg energy_wh");
    percentage(leg.departure_soc_percent(), "leg departure_soc_percent");
    percentage(leg.arrival_soc_percent(), "leg arrival_soc_percent");
  }
  for (const SocSample& sample : response.soc_profile()) percentage(sample.soc_percent(), "soc_percent");
  for (const ChargeStop& stop : response.charge_stops()) {
    percentage(stop.arrival_soc_percent(), "stop arrival_soc_percent");
    percentage(stop.departure_soc_percent(), "stop departure_soc_percent");
    finite(stop.charge_time_s(), "stop charge_time_s");
    finite(stop.charge_energy_kwh(), "stop charge_energy_kwh");
  }
}

TEST_F(PlanRouteV2EndToEnd, TwoWaypointsGiveOneLegWithoutStopsWarningsOrViaWaypoints) {
  PlanRouteRequest request = trip();
  *request.add_waypoints() = waypoint_at(1, "first");
  *request.add_waypoints() = waypoint_at(2, "second");
  const PlanRouteResponse response = plan(*server_, request);

  ASSERT_TRUE(response.success()) << response.message();
  EXPECT_EQ(response.message(), "ok");
  EXPECT_EQ(response.precheck_failure(), 0);
  EXPECT_EQ(response.route_mode(), ROUTE_MODE_SPINE_FIRST);
  // With no avoidance the route takes the motorway through node 3 and skips node 4.
  EXPECT_EQ(osm_ids(response), (std::vector<std::int64_t>{1000, 1001, 1002, 1003, 1005}));
  ASSERT_EQ(response.route_polyline_size(), 5);
  // Polyline point 3 is node 3's coordinates exactly, widened from float.
  EXPECT_EQ(response.route_polyline(3).latitude(), static_cast<double>(ChoiceNetwork::kLat[3]));
  EXPECT_EQ(response.route_polyline(3).longitude(), static_cast<double>(ChoiceNetwork::kLon[3]));
  // Four edges of 1112 m each, so about 4448 m.
  EXPECT_NEAR(response.total_distance_m(), 4 * 1112.0, 1.0);
  EXPECT_GT(response.total_time_s(), 0.0);
  EXPECT_GT(response.total_energy_wh(), 0.0);

  ASSERT_EQ(response.legs_size(), 1);
  const RouteLeg& leg = response.legs(0);
  // With a single leg its figures must equal the totals exactly, not approximately.
  EXPECT_EQ(leg.distance_m(), response.total_distance_m());
  EXPECT_EQ(leg.time_s(), response.total_time_s());
  EXPECT_EQ(leg.energy_wh(), response.total_energy_wh());
  EXPECT_EQ(leg.departure_soc_percent(), 80.0);
  EXPECT_EQ(leg.arrival_soc_percent(), response.arrival_soc_percent());
  // The current position carries no label, so the leg starts unlabelled and ends at the
  // destination's "Home".
  EXPECT_EQ(leg.start_label(), "");
  EXPECT_EQ(leg.end_label(), "Home");
  // The default vehicle's 75 kWh.
  EXPECT_DOUBLE_EQ(response.arrival_soc_percent(), 80.0 - response.total_energy_wh() / 75'000.0 * 100.0);

  EXPECT_EQ(response.charge_stops_size(), 0);
  EXPECT_EQ(response.warnings_size(), 0);
  // Waypoints at nodes 1 and 2 lie on the chosen route and leave no via waypoints behind.
  EXPECT_EQ(response.via_waypoints_size(), 0);

  // One state-of-charge sample at the start and one after each edge.
  ASSERT_EQ(response.soc_profile_size(), 5);
  EXPECT_EQ(response.soc_profile(0).distance_m(), 0.0);
  EXPECT_EQ(response.soc_profile(0).soc_percent(), 80.0);
  EXPECT_NEAR(response.soc_profile(4).distance_m(), response.total_distance_m(), 1e-6);
  EXPECT_NEAR(response.soc_profile(4).soc_percent(), response.arrival_soc_percent(), 1e-9);

  // The two motorway edges climb: samples at both of their ends, 1112 m apart.
  ASSERT_EQ(response.elevation_profile_size(), 3);
  EXPECT_EQ(response.elevation_profile(0).elevation_m(), 500.0);
  EXPECT_EQ(response.elevation_profile(2).elevation_m(), 540.0);
  // One entry per edge: 0 for the two unclassified roads without a limit, 130 for the two motorway
  // edges.
  EXPECT_EQ(std::vector<std::uint32_t>(response.segment_max_speed_kmh().begin(),
                                       response.segment_max_speed_kmh().end()),
            (std::vector<std::uint32_t>{0, 0, 130, 130}));
  ASSERT_GT(response.maneuvers_size(), 0);
  // Maneuver ids start at 1.
  EXPECT_EQ(response.maneuvers(0).id(), 1u);
}

TEST_F(PlanRouteV2EndToEnd, AvoidingTollsWithALowerCaseKeyChangesTheRouteAndFalseDoesNot) {
  const std::vector<std::int64_t> motorway{1000, 1001, 1002, 1003, 1005};
  EXPECT_EQ(osm_ids(plan(*server_, trip())), motorway);

  PlanRouteRequest avoid = trip();
  (*avoid.mutable_toll_avoidance()->mutable_avoid_tolls())["de"] = true;
  EXPECT_EQ(osm_ids(plan(*server_, avoid)), (std::vector<std::int64_t>{1000, 1001, 1002, 1004, 1005}));

  PlanRouteRequest keep = trip();
  (*keep.mutable_toll_avoidance()->mutable_avoid_tolls())["de"] = false;
  (*keep.mutable_toll_avoidance()->mutable_avoid_tolls())["\u00DF"] =
      true;  // upper-cases to "SS", no country
  // A false entry and a key that names no country must give a plan identical to one with no
  // avoidance at all.
  expect_same_plan(plan(*server_, trip()), plan(*server_, keep));
}

TEST_F(PlanRouteV2EndToEnd, SpeedCapChangesTimeAndEnergyButNotTheRoute) {
  const PlanRouteResponse free = plan(*server_, trip());
  PlanRouteRequest request = trip();
  // 90 km/h lies below the motorway's 130, so only those two edges slow down.
  request.set_plan_max_speed_kmh(90.0);
  const PlanRouteResponse capped = plan(*server_, request);
  ASSERT_TRUE(capped.success()) << capped.message();
  EXPECT_EQ(osm_ids(capped), osm_ids(free));
  ASSERT_EQ(capped.route_polyline_size(), free.route_polyline_size());
  EXPECT_GT(capped.total_time_s(), free.total_time_s());
  EXPECT_LT(capped.total_energy_wh(), free.total_energy_wh());
  EXPECT_GT(capped.arrival_soc_percent(), free.arrival_soc_percent());
  // Sample 4 is the last one, at arrival.
  EXPECT_NE(capped.soc_profile(4).soc_percent(), free.soc_profile(4).soc_percent());
  EXPECT_EQ(capped.total_distance_m(), free.total_distance_m());
}

TEST_F(PlanRouteV2EndToEnd, OverridesThatAreNotAboveZeroChangeNothing) {
  const PlanRouteResponse baseline = plan(*server_, trip());
  // None of these values is above zero, so each override is ignored; SCOPED_TRACE names the
  // failing value.
  for (const double value : {kNaN, -kNaN, -1.0, 0.0, -kInf}) {
    SCOPED_TRACE(value);
    PlanRouteRequest request = trip();
    request.set_plan_max_speed_kmh(value);
    // All four overrides take the same value at once, so any one of them being read would break
    // the equality.
    request.set_learned_energy_scale(value);
    request.set_learned_uphill_energy_factor(value);
    request.set_learned_downhill_energy_factor(value);
    expect_same_plan(baseline, plan(*server_, request));
  }
  // A cap beyond every speed changes nothing either; a learned scale does.
  PlanRouteRequest unbounded = trip();
  // An infinite cap is above every speed limit, so it caps nothing.
  unbounded.set_plan_max_speed_kmh(kInf);
  expect_same_plan(baseline, plan(*server_, unbounded));
  PlanRouteRequest scaled = trip();
  scaled.set_learned_energy_scale(2.0);
  // The 1.9 factor leaves room for rounding around an expected doubling.
  EXPECT_GT(plan(*server_, scaled).total_energy_wh(), 1.9 * baseline.total_energy_wh());
}

TEST_F(PlanRouteV2EndToEnd, ExtremeValuesAreAnsweredWithoutHarm) {
  PlanRouteRequest huge = trip();
  // Huge but finite overrides, plus an infinite initial charge, must still give a successful plan
  // whose figures are all usable.
  huge.set_plan_max_speed_kmh(1e300);
  huge.set_learned_energy_scale(1e30);
  huge.set_initial_soc_percent(kInf);
  const PlanRouteResponse planned = plan(*server_, huge);
  EXPECT_TRUE(planned.success()) << planned.message();
  expect_usable_figures(planned);

  // Each coordinate is refused both as a start latitude and as a destination longitude.
  for (const double coordinate : {kNaN, kInf, -kInf, 1e300, -1e300}) {
    SCOPED_TRACE(coordinate);
    PlanRouteRequest request = trip();
    request.mutable_current_position()->set_latitude(coordinate);
    EXPECT_FALSE(plan(*server_, request).success());
    PlanRouteRequest destination = trip();
    destination.mutable_destination()->set_longitude(coordinate);
    EXPECT_FALSE(plan(*server_, destination).success());
  }
  // A plain trip still succeeds afterwards, so the server has kept running through the bad
  // requests.
  EXPECT_TRUE(plan(*server_, trip()).success());
}

// Overrides that take the forecast beyond the numbers make no plan: the answer is an in-band
// failure, never a success with figures that are not finite.
TEST_F(PlanRouteV2EndToEnd, FiguresThatAreNotFiniteAreAnInBandFailure) {
  PlanRouteRequest scaled = trip();
  // Scaling the energy by 1e308 overflows to infinity; distance and time stay finite, so the
  // message names total_energy_wh as the first figure that is not finite.
  scaled.set_learned_energy_scale(1e308);
  expect_in_band_failure(plan(*server_, scaled),
                         "plan has figures that are not finite numbers: total_energy_wh = inf", 0);
  PlanRouteRequest climbing = trip();
  // The motorway climbs from 500 to 540 m, so an infinite uphill factor also makes the energy
  // infinite.
  climbing.set_learned_uphill_energy_factor(kInf);
  expect_in_band_failure(plan(*server_, climbing),
                         "plan has figures that are not finite numbers: total_energy_wh = inf", 0);
}

TEST_F(PlanRouteV2EndToEnd, MissingEndsAndAnUnroutableLegAreInBandFailures) {
  PlanRouteRequest no_position = trip();
  no_position.clear_current_position();
  // A missing position carries precheck failure 2.
  expect_in_band_failure(plan(*server_, no_position), "missing current_position", 2);
  no_position.clear_destination();
  // With both ends missing the position is still reported, so it is checked before the
  // destination.
  expect_in_band_failure(plan(*server_, no_position), "missing current_position", 2);

  PlanRouteRequest no_destination = trip();
  no_destination.clear_destination();
  // A missing destination is reported with precheck failure 0.
  expect_in_band_failure(plan(*server_, no_destination), "missing destination", 0);

  PlanRouteRequest unroutable = trip();
  *unroutable.add_waypoints() = waypoint_at(2);
  // Moving this waypoint to latitude 10 puts it far beyond 5000 m of any graph node, so its leg
  // cannot be routed.
  unroutable.mutable_waypoints(0)->set_latitude(10.0);
  expect_in_band_failure(plan(*server_, unroutable),
                         "spine-first: no routable global-graph node within 5000 m of end", 0);
}

TEST_F(PlanRouteV2EndToEnd, MoreThanAHundredWaypointsAreRefusedWithoutPlanning) {
  PlanRouteRequest request = trip();
  // 100 waypoints alternating between nodes 1 and 2, all on the motorway route, are still accepted
  // and give one leg.
  for (int i = 0; i < 100; ++i) *request.add_waypoints() = waypoint_at(1 + i % 2);
  const PlanRouteResponse hundred = plan(*server_, request);
  EXPECT_TRUE(hundred.success()) << hundred.message();
  EXPECT_EQ(hundred.legs_size(), 1);

  PlanRouteWaypoint pin = waypoint_at(4, "charge here");
  // A pin of type 1 counts toward the limit, making 101 in all and refusing the whole request.
  pin.set_type(1);
  *request.add_waypoints() = pin;
  expect_in_band_failure(plan(*server_, request),
                         "too many waypoints: 101 (at most 100, charge-here pins included)", 0);
}

TEST_F(PlanRouteV2EndToEnd, ChargeHerePinWithoutStationsIsDrivenThroughLikeAViaPoint) {
  PlanRouteRequest request = trip();
  PlanRouteWaypoint pin = waypoint_at(4, "charge here");
  pin.set_type(1);
  // The network has no stations, so this station id finds nothing to charge at.
  pin.set_station_id(77);
  *request.add_waypoints() = pin;
  const PlanRouteResponse response = plan(*server_, request);
  ASSERT_TRUE(response.success()) << response.message();
  // The pin at node 4 is still driven through, forcing the detour, but yields no charge stop, no
  // via waypoint and no extra leg.
  EXPECT_EQ(osm_ids(response), (std::vector<std::int64_t>{1000, 1001, 1002, 1004, 1005}));
  EXPECT_EQ(response.charge_stops_size(), 0);
  EXPECT_EQ(response.via_waypoints_size(), 0);
  EXPECT_EQ(response.legs_size(), 1);
}

TEST_F(PlanRouteV2EndToEnd, WithoutTelemetryAnInitialChargeOfZeroStartsEmpty) {
  PlanRouteRequest request = trip();
  // With no telemetry configured, 0 is taken as given.
  request.set_initial_soc_percent(0.0);
  const PlanRouteResponse response = plan(*server_, request);
  ASSERT_TRUE(response.success());
  EXPECT_EQ(response.legs(0).departure_soc_percent(), 0.0);
  // The charge is not clamped at zero, so arrival goes negative.
  EXPECT_LT(response.arrival_soc_percent(), 0.0);
}

// Serialised update bytes that the test compute node streams to the server.
std::string telemetry_with_soc(double soc_percent) {
  navigation::VehicleTelemetryUpdate update;
  update.set_soc_percent(soc_percent);
  return update.SerializeAsString();
}

// A plan that takes the compute node's charge, once the charge has arrived: the subscriber
// connects in the background, and before its first reading the plan starts from 0 %.
PlanRouteResponse plan_once_the_charge_arrived(const test_support::RunningServer& server,
                                               const PlanRouteRequest& request) {
  PlanRouteResponse response = plan(server, request);
  // Re-plans every 100 ms, up to 100 times (about 10 s), while the departure charge still reads 0
  // %.
  for (int attempt = 0; attempt < 100 && response.legs(0).departure_soc_percent() == 0.0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    response = plan(server, request);
  }
  return response;
}

TEST(PlanRouteV2Telemetry, InitialChargeIsTheRequestsPercentageElseTheComputeNodes) {
  const ChoiceNetwork network = ChoiceNetwork::write();
  test_support::ServerOptions options = network.serving();
  // The compute node sends one update at 64.5 % and then holds the stream open.
  options.telemetry = {test_support::stream_and_hold({telemetry_with_soc(64.5)})};
  const test_support::RunningServer server(options);
  PlanRouteRequest request = trip();
  // A request charge of 0 is treated as not given once the compute node has reported.
  request.set_initial_soc_percent(0.0);
  EXPECT_EQ(plan_once_the_charge_arrived(server, request).legs(0).departure_soc_percent(), 64.5);

  // Negative, NaN and infinite request values are not percentages, so the compute node's 64.5 % is
  // used for both the leg and the first profile sample.
  for (const double not_given : {-5.0, kNaN, kInf, -kInf}) {
    request.set_initial_soc_percent(not_given);
    const PlanRouteResponse response = plan(server, request);
    EXPECT_EQ(response.legs(0).departure_soc_percent(), 64.5) << not_given;
    EXPECT_EQ(response.soc_profile(0).soc_percent(), 64.5) << not_given;
  }
  // A valid request percentage wins over the compute node's reading.
  request.set_initial_soc_percent(30.0);
  EXPECT_EQ(plan(server, request).legs(0).departure_soc_percent(), 30.0);
  // Above 100 % counts as full.
  for (const double beyond_full : {100.5, 1000.0, 1e308}) {
    SCOPED_TRACE(beyond_full);
    request.set_initial_soc_percent(beyond_full);
    const PlanRouteResponse response = plan(server, request);
    ASSERT_TRUE(response.success()) << response.message();
    EXPECT_EQ(response.legs(0).departure_soc_percent(), 100.0);
    expect_usable_figures(response);
  }
}

// A state of charge from the compute node that is no percentage is no reading: once the bad
// reading has been taken (the warning shows it), a plan that takes the compute node's charge
// starts from the last good one.
TEST(PlanRouteV2Telemetry, ComputeNodeChargeThatIsNoPercentageLeavesTheLastReading) {
  const ChoiceNetwork network = ChoiceNetwork::write();
  PlanRouteRequest request = trip();
  request.clear_initial_soc_percent();
  // Each bad value gets its own server, so a reading taken in one round cannot carry into the
  // next.
  for (const double sent : {kNaN, -1.0, 150.0, 102.5, 1e308, -kInf}) {
    SCOPED_TRACE(sent);
    test_support::ServerOptions options = network.serving();
    // A good 40 % reading comes first, then the bad one.
    options.telemetry = {test_support::stream_and_hold({telemetry_with_soc(40.0), telemetry_with_soc(sent)})};
    test_support::RunningServer server(options);
    // fmt formats the value as the server is expected to log it, for example "state of charge 150
    // rejected"; the test waits up to 20 s for that line.
    EXPECT_TRUE(
        server.wait_for_out(fmt::format("state of charge {} rejected", sent), std::chrono::seconds(20)))
        << server.out();
    const PlanRouteResponse response = plan(server, request);
    ASSERT_TRUE(response.success()) << response.message();
    // 102.5 is rejected here while 100.4 is accepted below, so the limit lies between those two
    // values.
    EXPECT_EQ(response.legs(0).departure_soc_percent(), 40.0);
    expect_usable_figures(response);
  }
}

// A full battery may report a little over 100 %: up to 102 it is a reading of 100 %.
TEST(PlanRouteV2Telemetry, AFullBatteryReadingJustOverAHundredPlansFromAHundred) {
  const ChoiceNetwork network = ChoiceNetwork::write();
  test_support::ServerOptions options = network.serving();
  // 100.4 lies within the 102 tolerance, so it is read as 100 %.
  options.telemetry = {test_support::stream_and_hold({telemetry_with_soc(100.4)})};
  const test_support::RunningServer server(options);
  PlanRouteRequest request = trip();
  request.clear_initial_soc_percent();
  const PlanRouteResponse response = plan_once_the_charge_arrived(server, request);
  ASSERT_TRUE(response.success()) << response.message();
  EXPECT_EQ(response.legs(0).departure_soc_percent(), 100.0);
  EXPECT_EQ(response.soc_profile(0).soc_percent(), 100.0);
  // The short trip uses well under 10 % of a full battery.
  EXPECT_GT(response.arrival_soc_percent(), 90.0);
  expect_usable_figures(response);
}

// The network the README's run command serves, stations included.
class PlanRouteV2DemoNetwork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir;
    // The demo network is written into a "sample" directory under a fresh temporary directory.
    server_ = new test_support::RunningServer(test_support::demo_network_options(dir_->path() / "sample"));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }

  // The README's sample trip of some 160 km.
  static PlanRouteRequest sample_trip(double initial_soc_percent) {
    PlanRouteRequest request;
    request.mutable_current_position()->set_latitude(47.65);
    request.mutable_current_position()->set_longitude(10.85);
    request.mutable_destination()->set_latitude(48.35);
    request.mutable_destination()->set_longitude(11.9);
    request.mutable_destination()->set_label("Destination");
    request.set_initial_soc_percent(initial_soc_percent);
    return request;
  }

  static test_support::TempDir* dir_;
  static test_support::RunningServer* server_;
};

test_support::TempDir* PlanRouteV2DemoNetwork::dir_ = nullptr;
test_support::RunningServer* PlanRouteV2DemoNetwork::server_ = nullptr;

TEST_F(PlanRouteV2DemoNetwork, PlansALongTripWithManeuversAndAChargeProfile) {
  const PlanRouteResponse response = plan(*server_, sample_trip(90.0));
  ASSERT_TRUE(response.success()) << response.message();
  EXPECT_GT(response.total_distance_m(), 100'000.0);
  EXPECT_GT(response.maneuvers_size(), 1);
  // One charge sample per route node, and one speed per edge between consecutive nodes.
  EXPECT_EQ(response.soc_profile_size(), response.osm_node_ids_size());
  EXPECT_LT(response.arrival_soc_percent(), 90.0);
  EXPECT_EQ(response.segment_max_speed_kmh_size(), response.osm_node_ids_size() - 1);
}

// The charging-stop planner's answer is held to the same rules: a charge above 100 % counts
// as full, and figures beyond the numbers are an in-band failure.
TEST_F(PlanRouteV2DemoNetwork, ChargeBeyondFullAndFiguresBeyondTheNumbers) {
  // An initial charge of 1000 % counts as full, so the first leg departs at 100 %.
  const PlanRouteResponse full = plan(*server_, sample_trip(1000.0));
  ASSERT_TRUE(full.success()) << full.message();
  EXPECT_EQ(full.legs(0).departure_soc_percent(), 100.0);
  expect_usable_figures(full);

  PlanRouteRequest scaled = sample_trip(30.0);
  scaled.set_learned_energy_scale(1e308);
  const PlanRouteResponse failed = plan(*server_, scaled);
  EXPECT_FALSE(failed.success());
  // rfind at position 0 returns 0 only when the message starts with this prefix.
  EXPECT_EQ(failed.message().rfind("plan has figures that are not finite numbers: ", 0), 0u)
      << failed.message();
  // A failed plan carries no legs.
  EXPECT_EQ(failed.legs_size(), 0);
}

// Toll keys that can never name a country cost nothing once the request is read. A trip of
// five legs with charging stops runs dozens of searches; 250,000 such keys (3.25 MB) used to
// be scanned by every one of them and took some 20 s, while the plan takes well under one.
TEST_F(PlanRouteV2DemoNetwork, TollKeysThatNameNoCountryCostNothing) {
  // 30 % is low enough that the trip needs charging stops.
  PlanRouteRequest request = sample_trip(30.0);
  // Back and forth twice before the trip itself: five legs.
  for (int i = 0; i < 4; ++i) {
    PlanRouteWaypoint* waypoint = request.add_waypoints();
    // Even steps go to the destination and odd ones back to the start; with the final destination
    // this gives five legs.
    if (i % 2 == 0) {
      *waypoint = request.destination();
    } else {
      waypoint->set_latitude(request.current_position().latitude());
      waypoint->set_longitude(request.current_position().longitude());
    }
  }
  const PlanRouteResponse without_keys = plan(*server_, request);
  ASSERT_TRUE(without_keys.success()) << without_keys.message();
  // Charging stops are needed here, so the trip runs many searches that would each meet the toll
  // keys.
  ASSERT_GT(without_keys.charge_stops_size(), 0);

  auto& avoid = *request.mutable_toll_avoidance()->mutable_avoid_tolls();
  // Keys "k0" to "k249999" can never name a country.
  for (int i = 0; i < 250'000; ++i) avoid["k" + std::to_string(i)] = true;
  // The plan must come back within an 8 s deadline and be identical to the plan made without the
  // keys.
  expect_same_plan(without_keys, test_support::plan_route_v2(*server_, request, std::chrono::seconds(8)));
}

}  // namespace
}  // namespace torvi_router
