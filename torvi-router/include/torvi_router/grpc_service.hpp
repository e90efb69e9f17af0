#pragma once

// The one service object of the server: what the handlers of the routing service need,
// built once at start-up and shared by every call.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "torvi_router/nav_session.hpp"
#include "torvi_router/precheck.hpp"
#include "torvi_router/routing_service.hpp"
#include "torvi_router/telemetry_sub.hpp"
#include "ventaro_routing/config.hpp"

namespace ventaro_routing {
class RoutingProfile;
}

namespace torvi_router {

struct SpineRoutingContext;

// The vehicle's charging values, as the charging-stop planner reads them.
struct VehicleChargeInfo {
  std::vector<std::string> plug_types;
  std::optional<float> max_charge_power_kw;
  std::optional<float> min_charge_kwh;  // energy that must stay in the battery
  float battery_capacity_kwh = 0.0f;
  float charge_target_pct = 0.0f;  // a fraction: 0.8 means 80 %

  static VehicleChargeInfo from_config(const ventaro_routing::EvConfig& config);
};

// Step budget of every search that a PlanRoute planning call makes.
inline constexpr std::uint64_t plan_route_max_steps = 30'000'000;

// Waypoints a PlanRouteV2 request may hold, charge-here pins included. Each one adds a leg, a
// search of its own, to every iteration of the charging-stop planner; more are refused in-band.
inline constexpr int max_plan_waypoints = 100;

class TorviRouterGrpc final : public TorviEvRoutingOperations {
 public:
  // Stores the values as given; validates nothing.
  static std::shared_ptr<TorviRouterGrpc> spine_only(
      std::shared_ptr<const SpineRoutingContext> spine, PrecheckSettings precheck,
      std::shared_ptr<const ventaro_routing::RoutingProfile> profile, TelemetryHandle telemetry,
      VehicleChargeInfo vehicle_charge, NavWatchdogConfig nav_config, double spine_min_trip_km);

  grpc::Status plan_route(const TorviEvRouteRequest& request, TorviEvRouteResponse& response) override;
  grpc::Status plan_route_v2(const PlanRouteRequest& request, PlanRouteResponse& response) override;
  grpc::Status stop_navigation(const StopNavigationRequest& request,
                               google::protobuf::Empty& response) override;
  grpc::Status start_navigation(const StartNavigationRequest& request,
                                std::optional<NavigationUpdateReceiver>& updates) override;
  grpc::Status update_waypoints(const UpdateWaypointsRequest& request, PlanRouteResponse& response) override;

  // PlanRoute at a given time; `plan_route` calls it with the system clock.
  grpc::Status plan_route_at(std::int64_t now_ms, const TorviEvRouteRequest& request,
                             TorviEvRouteResponse& response) const;

  const PrecheckSettings precheck;
  const std::optional<VehicleChargeInfo> vehicle_charge;
  const NavWatchdogConfig nav_config;
  const std::shared_ptr<const ventaro_routing::RoutingProfile> profile;
  const std::shared_ptr<const SpineRoutingContext> spine;
  const double spine_min_trip_km;
  const std::optional<TelemetryHandle> telemetry;

 private:
  // The current navigation session; the mutex is held only to take, stop and store a handle.
  std::mutex nav_session_mutex_;
  std::optional<NavigationSessionHandle> nav_session_;

  TorviRouterGrpc(std::shared_ptr<const SpineRoutingContext> spine, PrecheckSettings precheck,
                  std::shared_ptr<const ventaro_routing::RoutingProfile> profile, TelemetryHandle telemetry,
                  VehicleChargeInfo vehicle_charge, NavWatchdogConfig nav_config, double spine_min_trip_km);
};

}  // namespace torvi_router
