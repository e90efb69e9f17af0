#pragma once

// The lists of a trip plan that follow from its road node path alone.

#include <cstdint>
#include <span>

#include "torvi_router.pb.h"
#include "ventaro_routing/graph.hpp"

namespace torvi_router {

// Appends the polyline, elevation samples, maneuvers and segment speed limits along `path`.
void add_path_lists(PlanRouteResponse& response, const ventaro_routing::graph::MappedGraph& graph,
                    std::span<const std::uint32_t> path);

}  // namespace torvi_router
