#pragma once

// Where the charging-stop planner stops next: walks a route's energy figures from the
// current state of charge and picks the station to charge at before the charge would fall
// below the reserve.

#include <optional>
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

// No station to charge at before the charge falls below the reserve at `critical_m`.
Unreachable no_charger_within(double critical_m);

// `stations` and `forced` ascend by distance along the route of `edges`; only the first
// forced station counts. Reads `capacity_kwh` and `reserve_pct` of `params`.
StopChoice pick_next_stop(const ChargePlanParams& params, std::span<const SimEdge> edges,
                          std::span<const RouteStation> stations, std::span<const RouteStation> forced,
                          double current_soc_pct);

// The station to charge at when the charge is to be relied on only up to `limit_m` along the
// route of `edges`: the most powerful in the 5 km before that point, else the farthest before
// it; none when no station lies in (0, `limit_m`]. The choice `pick_next_stop` makes at its
// critical point.
std::optional<Commit> pick_stop_before(const ChargePlanParams& params, std::span<const SimEdge> edges,
                                       std::span<const RouteStation> stations, double limit_m,
                                       double current_soc_pct);

// Where along the route of `edges` the charge, started at `current_soc_pct`, first falls below
// the reserve raised by `extra_wh`: the start of the edge on which it does, 0 when it starts
// below, the route's length when it never does. With no extra, the critical point of
// `pick_next_stop`.
double reserve_crossing_m(const ChargePlanParams& params, std::span<const SimEdge> edges,
                          double current_soc_pct, double extra_wh);

// Whether the car leaving a station at `distance_m` along the route of `edges` at the charge
// target goes on from there: it reaches the end above the reserve, or one of `stations` or
// `forced` beyond the station before the charge falls below it.
bool trip_goes_on_from(const ChargePlanParams& params, std::span<const SimEdge> edges,
                       std::span<const RouteStation> stations, std::span<const RouteStation> forced,
                       double distance_m);

// The charge forecast on arrival at `distance_m` along the route of `edges`, as `pick_next_stop`
// predicts it for a station there.
double predicted_arrival_soc_pct(const ChargePlanParams& params, std::span<const SimEdge> edges,
                                 double current_soc_pct, double distance_m);

}  // namespace torvi_router::soc_forecast
