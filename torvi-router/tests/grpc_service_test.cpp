/*
 * Tests TorviRouterGrpc's operations by calling them directly, with no server in between.
 * plan_route_at takes the current time as an argument, so the freshness checks compare against the
 * fixed timestamp below. Precheck failures and planner errors return an OK status with success
 * false and the reason in the response. A missing waypoint after a passed precheck is an
 * INVALID_ARGUMENT status. The later tests load SmallNetwork and plan a real route over it.
 */
#include "torvi_router/grpc_service.hpp"

#include <gtest/gtest.h>

#include "small_network.hpp"

namespace torvi_router {
namespace {

// A fixed time in Unix milliseconds, used as "now" for every call.
constexpr std::int64_t now = 1'700'000'000'000;

// Passes nullptr for the network and two other arguments; only the precheck settings differ
// between the tests that use this.
std::shared_ptr<TorviRouterGrpc> service_with(PrecheckSettings precheck) {
  return TorviRouterGrpc::spine_only(nullptr, precheck, nullptr, test_support::idle_telemetry(),
                                     VehicleChargeInfo{}, NavWatchdogConfig{}, 60.0);
}

// The GPS fix and the CAN snapshot are both 1000 ms old, so they pass the strict precheck. The
// waypoints carry only a label and no coordinates.
TorviEvRouteRequest fresh_request(int waypoints) {
  TorviEvRouteRequest request;
  request.mutable_current_position()->set_fix_time_unix_ms(now - 1000);
  request.set_vehicle_can_snapshot_unix_ms(now - 1000);
  for (int i = 0; i < waypoints; ++i) request.add_waypoints()->set_label("stop");
  return request;
}

TEST(PlanRoute, PrecheckFailuresAreInBandWithTheFailureName) {
  const auto service = service_with(PrecheckSettings::strict());
  struct Case {
    TorviEvRouteRequest request;
    TorviRoutePrecheckFailure failure;
    const char* message;
  };
  auto stale_can = fresh_request(1);
  // A snapshot time of 0 is far older than now, so the CAN check fails.
  stale_can.set_vehicle_can_snapshot_unix_ms(0);
  auto no_fix = fresh_request(1);
  no_fix.clear_current_position();
  for (const Case& c :
       {Case{stale_can, TorviRoutePrecheckCanStaleOrMissing, "precheck: TorviRoutePrecheckCanStaleOrMissing"},
        Case{no_fix, TorviRoutePrecheckGpsMissingOrStale, "precheck: TorviRoutePrecheckGpsMissingOrStale"}}) {
    SCOPED_TRACE(c.message);
    TorviEvRouteResponse response;
    // The status is OK even though the precheck fails; the failure is reported only inside the
    // response.
    ASSERT_TRUE(service->plan_route_at(now, c.request, response).ok());
    EXPECT_FALSE(response.success());
    EXPECT_EQ(response.message(), c.message);
    EXPECT_EQ(response.precheck_failure(), c.failure);
    // Besides success, the mode, node list and every total must stay at their zero values when the
    // precheck fails.
    EXPECT_EQ(response.route_mode(), ROUTE_MODE_NONE);
    EXPECT_EQ(response.osm_node_ids_size(), 0);
    EXPECT_EQ(response.total_distance_m(), 0.0);
    EXPECT_EQ(response.total_cost(), 0.0);
    EXPECT_EQ(response.total_energy_wh(), 0.0);
  }
}

// The precheck runs before the waypoint check. A fix 120001 ms old, with no waypoints at all,
// still yields an OK status carrying the GPS failure rather than INVALID_ARGUMENT.
TEST(PlanRoute, NoWaypointIsInvalidArgumentOnlyAfterAPassedPrecheck) {
  const auto service = service_with(PrecheckSettings::strict());
  TorviEvRouteResponse response;
  const auto status = service->plan_route_at(now, fresh_request(0), response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(status.error_message(), "waypoints must contain at least one destination");

  auto stale = fresh_request(0);
  stale.mutable_current_position()->set_fix_time_unix_ms(now - 120'001);
  ASSERT_TRUE(service->plan_route_at(now, stale, response).ok());
  EXPECT_EQ(response.precheck_failure(), TorviRoutePrecheckGpsMissingOrStale);
}

// Relaxed settings let a CAN time of 0 through, so the call reaches the waypoint check and fails
// there with INVALID_ARGUMENT.
TEST(PlanRoute, RelaxedPrecheckIgnoresTheCanTime) {
  const auto service = service_with(PrecheckSettings::relaxed());
  auto request = fresh_request(0);
  request.set_vehicle_can_snapshot_unix_ms(0);
  TorviEvRouteResponse response;
  EXPECT_EQ(service->plan_route_at(now, request, response).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
}

TEST(UpdateWaypoints, IsAlwaysUnimplementedWithItsMessage) {
  const auto service = service_with(PrecheckSettings::strict());
  UpdateWaypointsRequest request;
  request.mutable_destination()->set_label("x");
  PlanRouteResponse response;
  const auto status = service->update_waypoints(request, response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(status.error_message(), "UpdateWaypoints will be wired once Phase 3 nav session is complete");
}

// min_charge_kwh must remain without a value after conversion, while the other fields are copied
// as set.
TEST(VehicleChargeInfo, CopiesTheChargingValuesWithTheirPresence) {
  ventaro_routing::EvConfig config;
  config.plug_types = {"CCS", "Type2"};
  config.max_charge_power_kw = 150.0f;
  config.battery_capacity_kwh = 64.0f;
  config.charge_target_pct = 0.9f;
  const auto info = VehicleChargeInfo::from_config(config);
  EXPECT_EQ(info.plug_types, config.plug_types);
  EXPECT_EQ(info.max_charge_power_kw, 150.0f);
  EXPECT_FALSE(info.min_charge_kwh.has_value());
  EXPECT_EQ(info.battery_capacity_kwh, 64.0f);
  EXPECT_EQ(info.charge_target_pct, 0.9f);
}

}  // namespace
}  // namespace torvi_router

namespace torvi_router {
namespace {

// Calling it twice checks that stopping without any session is not an error, however often it
// happens.
TEST(StopNavigation, WithoutASessionAnswersEmptyEveryTime) {
  const auto service = service_with(PrecheckSettings::strict());
  google::protobuf::Empty response;
  EXPECT_TRUE(service->stop_navigation(StopNavigationRequest{}, response).ok());
  EXPECT_TRUE(service->stop_navigation(StopNavigationRequest{}, response).ok());
}

}  // namespace
}  // namespace torvi_router

namespace torvi_router {
namespace {

// Each test writes its own SmallNetwork and builds the service over the loaded graph with strict
// precheck and the default EV profile.
class PlanRouteOnANetwork : public testing::Test {
 protected:
  test_support::SmallNetwork network = test_support::SmallNetwork::write();
  std::shared_ptr<TorviRouterGrpc> service = TorviRouterGrpc::spine_only(
      network.load(), PrecheckSettings::strict(), test_support::default_ev_profile(),
      test_support::idle_telemetry(), VehicleChargeInfo{}, NavWatchdogConfig{}, 60.0);

  // Start and end lie on the network's single longitude and differ only in latitude. The
  // timestamps come from fresh_request, so the precheck passes.
  TorviEvRouteRequest trip(double start_lat, double end_lat) {
    TorviEvRouteRequest request = fresh_request(0);
    request.mutable_current_position()->set_latitude(start_lat);
    request.mutable_current_position()->set_longitude(test_support::SmallNetwork::lon);
    auto* end = request.add_waypoints();
    end->set_latitude(end_lat);
    end->set_longitude(test_support::SmallNetwork::lon);
    end->set_label("first");
    return request;
  }
};

TEST_F(PlanRouteOnANetwork, PlansToTheFirstWaypointOnly) {
  // From node 1's latitude to node 3's. The expected ids and the distance of about 2000 m follow
  // from SmallNetwork's layout.
  auto request = trip(test_support::SmallNetwork::node_lat(1), test_support::SmallNetwork::node_lat(3));
  // Later waypoints and labels are ignored.
  auto* later = request.add_waypoints();
  later->set_latitude(test_support::SmallNetwork::node_lat(5));
  later->set_longitude(test_support::SmallNetwork::lon);
  TorviEvRouteResponse response;
  ASSERT_TRUE(service->plan_route_at(now, request, response).ok());
  EXPECT_TRUE(response.success()) << response.message();
  EXPECT_EQ(response.message(), "ok");
  EXPECT_EQ(response.precheck_failure(), TorviRoutePrecheckNone);
  EXPECT_EQ(response.route_mode(), ROUTE_MODE_SPINE_FIRST);
  EXPECT_EQ(std::vector<std::int64_t>(response.osm_node_ids().begin(), response.osm_node_ids().end()),
            (std::vector<std::int64_t>{1002, 1003, 1004}));
  EXPECT_NEAR(response.total_distance_m(), 2000.0, 1.0);
  EXPECT_GT(response.total_energy_wh(), 0.0);
  EXPECT_GT(response.total_cost(), 0.0);
}

TEST_F(PlanRouteOnANetwork, PlannerErrorsAreInBandWithTheirText) {
  // 10 km south of the first node: nothing routable within 5 km of the start.
  const auto request =
      trip(test_support::SmallNetwork::node_lat(-10), test_support::SmallNetwork::node_lat(3));
  TorviEvRouteResponse response;
  ASSERT_TRUE(service->plan_route_at(now, request, response).ok());
  EXPECT_FALSE(response.success());
  // The planner's error text is passed through unchanged as the message, and precheck_failure
  // stays None, which tells it apart from a precheck failure.
  EXPECT_EQ(response.message(), "spine-first: no routable global-graph node within 5000 m of start");
  EXPECT_EQ(response.precheck_failure(), TorviRoutePrecheckNone);
  EXPECT_EQ(response.route_mode(), ROUTE_MODE_NONE);
  EXPECT_EQ(response.osm_node_ids_size(), 0);
  EXPECT_EQ(response.total_cost(), 0.0);
}

}  // namespace
}  // namespace torvi_router
