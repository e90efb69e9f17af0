#include "torvi_router/grpc_service.hpp"

#include <gtest/gtest.h>

namespace torvi_router {
namespace {

constexpr std::int64_t now = 1'700'000'000'000;

std::shared_ptr<TorviRouterGrpc> service_with(PrecheckSettings precheck) {
  return TorviRouterGrpc::spine_only(nullptr, precheck, nullptr, VehicleChargeInfo{}, NavWatchdogConfig{},
                                     60.0);
}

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
  stale_can.set_vehicle_can_snapshot_unix_ms(0);
  auto no_fix = fresh_request(1);
  no_fix.clear_current_position();
  for (const Case& c :
       {Case{stale_can, TorviRoutePrecheckCanStaleOrMissing, "precheck: TorviRoutePrecheckCanStaleOrMissing"},
        Case{no_fix, TorviRoutePrecheckGpsMissingOrStale, "precheck: TorviRoutePrecheckGpsMissingOrStale"}}) {
    SCOPED_TRACE(c.message);
    TorviEvRouteResponse response;
    ASSERT_TRUE(service->plan_route_at(now, c.request, response).ok());
    EXPECT_FALSE(response.success());
    EXPECT_EQ(response.message(), c.message);
    EXPECT_EQ(response.precheck_failure(), c.failure);
    EXPECT_EQ(response.route_mode(), ROUTE_MODE_NONE);
    EXPECT_EQ(response.osm_node_ids_size(), 0);
    EXPECT_EQ(response.total_distance_m(), 0.0);
    EXPECT_EQ(response.total_cost(), 0.0);
    EXPECT_EQ(response.total_energy_wh(), 0.0);
  }
}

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

TEST(StopNavigation, WithoutASessionAnswersEmptyEveryTime) {
  const auto service = service_with(PrecheckSettings::strict());
  google::protobuf::Empty response;
  EXPECT_TRUE(service->stop_navigation(StopNavigationRequest{}, response).ok());
  EXPECT_TRUE(service->stop_navigation(StopNavigationRequest{}, response).ok());
}

}  // namespace
}  // namespace torvi_router
