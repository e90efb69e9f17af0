#pragma once

// What every planned answer carries, and the lists of a trip plan that follow from its road node
// path alone.

#include <cstdint>
#include <span>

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

}  // namespace torvi_router
