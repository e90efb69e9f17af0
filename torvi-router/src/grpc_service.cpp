#include "torvi_router/grpc_service.hpp"

#include <utility>

#include "torvi_router/spine.hpp"
#include "torvi_router/spine_plan.hpp"
#include "ventaro_routing/error.hpp"
#include "ventaro_routing/profile.hpp"

namespace torvi_router {
namespace {

// The in-band answer of a PlanRoute that did not produce a route: everything else default.
void fail_in_band(TorviEvRouteResponse& response, std::string message,
                  TorviRoutePrecheckFailure failure = TorviRoutePrecheckNone) {
  response.Clear();
  response.set_success(false);
  response.set_message(std::move(message));
  response.set_precheck_failure(failure);
  response.set_route_mode(ROUTE_MODE_NONE);
}

}  // namespace

VehicleChargeInfo VehicleChargeInfo::from_config(const ventaro_routing::EvConfig& config) {
  return {.plug_types = config.plug_types,
          .max_charge_power_kw = config.max_charge_power_kw,
          .min_charge_kwh = config.min_charge_kwh,
          .battery_capacity_kwh = config.battery_capacity_kwh,
          .charge_target_pct = config.charge_target_pct};
}

TorviRouterGrpc::TorviRouterGrpc(std::shared_ptr<const SpineRoutingContext> spine, PrecheckSettings precheck,
                                 std::shared_ptr<const ventaro_routing::RoutingProfile> profile,
                                 TelemetryHandle telemetry, VehicleChargeInfo vehicle_charge,
                                 NavWatchdogConfig nav_config, double spine_min_trip_km)
    : precheck(std::move(precheck)),
      vehicle_charge(std::move(vehicle_charge)),
      nav_config(nav_config),
      profile(std::move(profile)),
      spine(std::move(spine)),
      spine_min_trip_km(spine_min_trip_km),
      telemetry(std::move(telemetry)) {}

std::shared_ptr<TorviRouterGrpc> TorviRouterGrpc::spine_only(
    std::shared_ptr<const SpineRoutingContext> spine, PrecheckSettings precheck,
    std::shared_ptr<const ventaro_routing::RoutingProfile> profile, TelemetryHandle telemetry,
    VehicleChargeInfo vehicle_charge, NavWatchdogConfig nav_config, double spine_min_trip_km) {
  return std::shared_ptr<TorviRouterGrpc>(
      new TorviRouterGrpc(std::move(spine), std::move(precheck), std::move(profile), std::move(telemetry),
                          std::move(vehicle_charge), nav_config, spine_min_trip_km));
}

grpc::Status TorviRouterGrpc::plan_route(const TorviEvRouteRequest& request, TorviEvRouteResponse& response) {
  return plan_route_at(unix_time_ms_now(), request, response);
}

grpc::Status TorviRouterGrpc::plan_route_at(std::int64_t now_ms, const TorviEvRouteRequest& request,
                                            TorviEvRouteResponse& response) const {
  const TorviRoutePrecheckFailure failure = check_request_freshness(request, precheck, now_ms);
  if (failure != TorviRoutePrecheckNone) {
    fail_in_band(response, "precheck: " + TorviRoutePrecheckFailure_Name(failure), failure);
    return grpc::Status::OK;
  }
  if (request.waypoints_size() == 0) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                        "waypoints must contain at least one destination");
  }
  const TorviCurrentPosition& start = request.current_position();
  const TorviWaypoint& end = request.waypoints(0);
  try {
    const DistanceRouteResult route = plan_route_extras_with_hints(
        *profile, plan_route_max_steps, *spine, std::nullopt, std::nullopt, start.latitude(),
        start.longitude(), end.latitude(), end.longitude(), spine_min_trip_km);
    response.set_success(true);
    response.set_message("ok");
    response.set_precheck_failure(TorviRoutePrecheckNone);
    response.set_route_mode(ROUTE_MODE_SPINE_FIRST);
    response.set_total_distance_m(route.length_m);
    response.mutable_osm_node_ids()->Add(route.osm_ids.begin(), route.osm_ids.end());
    response.set_total_cost(route.cost);
    response.set_total_energy_wh(route.energy_wh);
  } catch (const ventaro_routing::Error& error) {
    fail_in_band(response, error.to_string());
  }
  return grpc::Status::OK;
}

grpc::Status TorviRouterGrpc::plan_route_v2(const PlanRouteRequest& /*request*/,
                                            PlanRouteResponse& /*response*/) {
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "PlanRouteV2 is not available yet");
}

grpc::Status TorviRouterGrpc::stop_navigation(const StopNavigationRequest& /*request*/,
                                              google::protobuf::Empty& /*response*/) {
  std::optional<NavigationSessionHandle> current;
  {
    std::lock_guard lock(nav_session_mutex_);
    current.swap(nav_session_);
  }
  if (current) std::move(*current).stop();
  return grpc::Status::OK;
}

grpc::Status TorviRouterGrpc::start_navigation(const StartNavigationRequest& request,
                                               std::optional<NavigationUpdateReceiver>& updates) {
  if (!request.has_initial_route()) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "initial_route required");
  }
  auto [sender, receiver] = make_navigation_update_queue();
  // The new session runs before the slot is locked; the lock only orders the swap of handles.
  NavigationSessionHandle started =
      NavigationSessionHandle::start(request.initial_route(), telemetry, std::move(sender), nav_config);
  std::optional<NavigationSessionHandle> replaced;
  {
    std::lock_guard lock(nav_session_mutex_);
    replaced.swap(nav_session_);
    nav_session_.emplace(std::move(started));
  }
  if (replaced) std::move(*replaced).stop();
  updates.emplace(std::move(receiver));
  return grpc::Status::OK;
}

grpc::Status TorviRouterGrpc::update_waypoints(const UpdateWaypointsRequest& /*request*/,
                                               PlanRouteResponse& /*response*/) {
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                      "UpdateWaypoints will be wired once Phase 3 nav session is complete");
}

}  // namespace torvi_router
