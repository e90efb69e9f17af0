#pragma once

// Where the charging-stop planner stops next: walks a route's energy figures from the
// current state of charge and picks the station to charge at before the charge would fall
// below the reserve.

#include <span>
#include <string>
#include <variant>

#include "torvi_router/charger_projection.hpp"
#include "torvi_router/soc_forecast.hpp"

namespace torvi_router::soc_forecast {

// The remainder can be driven above the reserve and no forced station is pending.
struct Reached {};

struct Commit {
  RouteStation station;
  double arrival_soc_pct = 0.0;  // predicted
  bool forced = false;
};

// No usable station before the critical point.
struct Unreachable {
  std::string message;
};

using StopChoice = std::variant<Reached, Commit, Unreachable>;

// `stations` and `forced` ascend by distance along the route of `edges`; only the first
// forced station counts. Reads `capacity_kwh` and `reserve_pct` of `params`.
StopChoice pick_next_stop(const ChargePlanParams& params, std::span<const SimEdge> edges,
                          std::span<const RouteStation> stations, std::span<const RouteStation> forced,
                          double current_soc_pct);

}  // namespace torvi_router::soc_forecast
