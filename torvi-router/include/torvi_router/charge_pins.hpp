#pragma once

// Charge-here pins: waypoints where the user wants to charge, whatever the state of charge,
// turned into forced stations at a matching charger.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "routing_store/charger_records.hpp"
#include "torvi_router.pb.h"
#include "torvi_router/charger_projection.hpp"
#include "ventaro_routing/graph.hpp"

namespace torvi_router {

// Waypoints of this type are charge-here pins.
inline constexpr std::int32_t kChargeHerePin = 1;

// The forced stations of the pins among `remaining` (the remainder route's waypoints, whose
// i-th leg ends at `leg_end_distances_m[i]`), ascending by distance along the remainder; each
// remembers the index of its pin. Pins without a usable charger are logged and skipped.
std::vector<soc_forecast::RouteStation> build_forced_stops_for_remainder(
    const ventaro_routing::graph::MappedGraph& graph, std::span<const PlanRouteWaypoint> remaining,
    std::span<const double> leg_end_distances_m, std::span<const soc_forecast::RouteStation> corridor,
    std::span<const routing_store::ChargerRecord> chargers, std::span<const std::string> plug_types,
    std::optional<float> max_charge_power_kw);

}  // namespace torvi_router
