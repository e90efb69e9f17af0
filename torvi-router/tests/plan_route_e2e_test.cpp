// PlanRoute through the real executable and gRPC's generated client.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "running_server.hpp"
#include "torvi_router.grpc.pb.h"
#include "torvi_router/precheck.hpp"

namespace torvi_router {
namespace {

using test_support::SmallNetwork;

using test_support::plan_route;
using Reply = test_support::PlanRouteReply;

// From node 1 to node 4 of the small network, with a fix and CAN data from a second ago.
TorviEvRouteRequest fresh_trip() {
  // Read the clock once so the fix and the CAN snapshot are both exactly one second old, well
  // inside the precheck limits.
  const std::int64_t now = unix_time_ms_now();
  TorviEvRouteRequest request;
  auto* position = request.mutable_current_position();
  position->set_latitude(SmallNetwork::node_lat(1));
  position->set_longitude(SmallNetwork::lon);
  position->set_fix_time_unix_ms(now - 1000);
  request.set_vehicle_can_snapshot_unix_ms(now - 1000);
  auto* end = request.add_waypoints();
  end->set_latitude(SmallNetwork::node_lat(4));
  end->set_longitude(SmallNetwork::lon);
  return request;
}

// A planned answer needs an OK gRPC status, in-band success with message "ok", the spine-first
// mode, exactly these four OSM ids in order, and a distance of 3000 m within 1 m.
void expect_planned(const Reply& reply) {
  ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
  EXPECT_TRUE(reply.response.success()) << reply.response.message();
  EXPECT_EQ(reply.response.message(), "ok");
  EXPECT_EQ(reply.response.route_mode(), ROUTE_MODE_SPINE_FIRST);
  EXPECT_EQ(
      std::vector<std::int64_t>(reply.response.osm_node_ids().begin(), reply.response.osm_node_ids().end()),
      (std::vector<std::int64_t>{1002, 1003, 1004, 1005}));
  EXPECT_NEAR(reply.response.total_distance_m(), 3000.0, 1.0);
}

// A precheck refusal is in-band: gRPC still returns OK, and the failure shows as success false,
// the failure code, ROUTE_MODE_NONE and an empty node list.
void expect_refused(const Reply& reply, TorviRoutePrecheckFailure failure, const std::string& message) {
  ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
  EXPECT_FALSE(reply.response.success());
  EXPECT_EQ(reply.response.message(), message);
  EXPECT_EQ(reply.response.precheck_failure(), failure);
  EXPECT_EQ(reply.response.route_mode(), ROUTE_MODE_NONE);
  EXPECT_EQ(reply.response.osm_node_ids_size(), 0);
}

TEST(PlanRouteEndToEnd, PlansAFreshRequestAndRefusesStaleOnes) {
  const test_support::RunningServer server;
  expect_planned(plan_route(server, fresh_trip()));

  auto stale_can = fresh_trip();
  // A CAN snapshot 400,000 ms (400 s) old is past the precheck's freshness limit.
  stale_can.set_vehicle_can_snapshot_unix_ms(unix_time_ms_now() - 400'000);
  expect_refused(plan_route(server, stale_can), TorviRoutePrecheckCanStaleOrMissing,
                 "precheck: TorviRoutePrecheckCanStaleOrMissing");

  auto no_gps = fresh_trip();
  // Without a position there is no fix at all, so the GPS precheck fails.
  no_gps.clear_current_position();
  expect_refused(plan_route(server, no_gps), TorviRoutePrecheckGpsMissingOrStale,
                 "precheck: TorviRoutePrecheckGpsMissingOrStale");

  auto no_waypoint = fresh_trip();
  no_waypoint.clear_waypoints();
  // A missing destination is not a precheck failure: the call itself fails with INVALID_ARGUMENT
  // and a fixed message.
  const Reply invalid = plan_route(server, no_waypoint);
  EXPECT_EQ(invalid.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(invalid.status.error_message(), "waypoints must contain at least one destination");
}

TEST(PlanRouteEndToEnd, NoPrecheckIgnoresTheCanTimeButNotAMissingFix) {
  // The server process is started with "--no-precheck", which relaxes the checks exercised below.
  const test_support::RunningServer server({"--no-precheck"});
  auto no_can = fresh_trip();
  // A CAN time of 0 would fail the normal precheck; here it must not matter.
  no_can.set_vehicle_can_snapshot_unix_ms(0);
  // A fix of 5 minutes ago is within the relaxed limit.
  no_can.mutable_current_position()->set_fix_time_unix_ms(unix_time_ms_now() - 300'000);
  expect_planned(plan_route(server, no_can));

  auto no_fix_time = fresh_trip();
  // A fix time of 0 is still refused with the GPS failure even when prechecks are relaxed.
  no_fix_time.mutable_current_position()->set_fix_time_unix_ms(0);
  expect_refused(plan_route(server, no_fix_time), TorviRoutePrecheckGpsMissingOrStale,
                 "precheck: TorviRoutePrecheckGpsMissingOrStale");
}

}  // namespace
}  // namespace torvi_router
