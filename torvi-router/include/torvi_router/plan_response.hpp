#pragma once

// What every planned answer carries, and the lists of a trip plan that follow from its road node
// path alone.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "torvi_router.pb.h"
#include "ventaro_routing/graph.hpp"

namespace torvi_router {

// The head of a planned answer (PlanRoute's or PlanRouteV2's): success, "ok", no precheck
// failure, spine-first routing.
template <class Response>
void set_planned(Response& response) {
  response.set_success(true);
  response.set_message("ok");
  response.set_precheck_failure(TorviRoutePrecheckNone);
  response.set_route_mode(ROUTE_MODE_SPINE_FIRST);
}

// Appends the polyline, elevation samples, maneuvers and segment speed limits along `path`.
void add_path_lists(PlanRouteResponse& response, const ventaro_routing::graph::MappedGraph& graph,
                    std::span<const std::uint32_t> path);

// The first total or state-of-charge figure of a trip plan that is not a finite number, as
// "total_energy_wh = inf" or "legs[2].arrival_soc_percent = nan"; nothing when all are finite.
// Totals first, then the legs, the state-of-charge profile and the charging stops.
std::optional<std::string> first_non_finite_figure(const PlanRouteResponse& response);

}  // namespace torvi_router
