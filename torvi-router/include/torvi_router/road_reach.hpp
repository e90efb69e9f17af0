#pragma once

// How far the road from one node takes the vehicle on a given charge: the least energy the
// forecast spends on the road to each of some nodes, and the length of that road, found by one
// search outward from the node. The charging-stop planner asks it once a station chosen by its
// straight-line place beside the route has turned out far by road, so that the next tries are
// stations the road reaches, and reaches without a long way round.

#include <cstdint>
#include <span>
#include <unordered_map>

#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/profile.hpp"

namespace torvi_router {

struct RoadReach {
  double energy_wh = 0.0;
  double length_m = 0.0;
};

// The nodes of `targets` that the road from `from` reaches spending at most `budget_wh`, each
// with the least energy to it and the length of that road. Every road the route search may take
// at all counts (access classes above 4 do not); turn restrictions are not looked at, so the
// energy is at most what a routed road spends. Gives up on a cancelled call like the searches.
std::unordered_map<std::uint32_t, RoadReach> reach_by_road(const ventaro_routing::graph::MappedGraph& graph,
                                                           const ventaro_routing::EvProfile& profile,
                                                           std::uint32_t from, double budget_wh,
                                                           std::span<const std::uint32_t> targets);

}  // namespace torvi_router
