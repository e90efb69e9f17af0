#pragma once

// The charging-stop planner: plans a PlanRouteV2 trip with charging stops, one iteration per
// stop, and builds the whole trip plan.

#include <vector>

#include "torvi_router.pb.h"
#include "torvi_router/soc_forecast.hpp"
#include "ventaro_routing/profile.hpp"

namespace torvi_router {

class TorviRouterGrpc;
struct VehicleChargeInfo;

// The trip as the request gives it.
struct ChargeTrip {
  double start_lat = 0.0;
  double start_lon = 0.0;
  double destination_lat = 0.0;
  double destination_lon = 0.0;
  std::vector<PlanRouteWaypoint> waypoints;  // via points and charge-here pins, in order
};

// The charging parameters of a trip: the reserve from the vehicle's minimum charge (5 % without
// one) and the charge target, both as percentages of `capacity_kwh`.
soc_forecast::ChargePlanParams charge_plan_params(const VehicleChargeInfo& vehicle, double capacity_kwh,
                                                  double initial_soc_pct);

// The committed stops never exceed this many; the rest of the trip is then driven without.
inline constexpr int kMaxChargeCommits = 20;

// Stations tried on the road for one automatic stop, the first choice included: each one the
// car would reach below the reserve is left out and the choice made again.
inline constexpr int kMaxTriesPerStop = 3;

// Plans `trip` through the service's routing context and its chargers: routes with
// `search_profile`, forecasts energy and time with `forecast_profile`. Throws
// ventaro_routing::Error with the text of the first route that cannot be planned; nothing of
// the plan is kept then.
PlanRouteResponse plan_continuation(const TorviRouterGrpc& service, ChargeTrip trip,
                                    const ventaro_routing::RoutingProfile& search_profile,
                                    const ventaro_routing::RoutingProfile& forecast_profile,
                                    const soc_forecast::ChargePlanParams& params,
                                    const VehicleChargeInfo& vehicle);

}  // namespace torvi_router
