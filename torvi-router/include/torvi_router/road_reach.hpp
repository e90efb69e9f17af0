#pragma once

// How far the road from one node takes the vehicle on a given charge, on the roads a route
// takes: one search outward from the node by the route search's own cost finds the road to each
// of some nodes, with the energy the forecast spends on it and its length. The charging-stop
// planner asks it once a station chosen by its straight-line place beside the route has turned
// out far by road, so that the next tries are stations the road reaches, and reaches without a
// long way round; both that road and the station's place along the route are measured on the
// roads the planner routes, so the two compare like with like.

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

// The nodes of `targets` that the road from `from`, the least-cost road by `search_profile`,
// reaches spending at most `budget_wh` as `forecast_profile` reckons it, each with that road's
// energy and length. Every road the route search may take at all counts (access classes above 4
// do not); turn restrictions are not looked at. Beyond a node whose road spends more than the
// budget the search does not go. Gives up on a cancelled call like the searches.
std::unordered_map<std::uint32_t, RoadReach> reach_by_road(
    const ventaro_routing::graph::MappedGraph& graph, const ventaro_routing::RoutingProfile& search_profile,
    const ventaro_routing::EvProfile& forecast_profile, std::uint32_t from, double budget_wh,
    std::span<const std::uint32_t> targets);

// The length of the rest of a trip from each node of `targets`: the least-cost road by
// `search_profile` from it back to one of the nodes of `path` that lie `from_m` to `to_m` along
// it, then on along `path` to its end. The charging-stop planner ranks stations by it, their
// way back out to the route included. A way back longer than `max_way_back_m` is not followed;
// turn restrictions are not looked at. Gives up on a cancelled call like the searches.
std::unordered_map<std::uint32_t, double> trip_left_by_road(
    const ventaro_routing::graph::MappedGraph& graph, const ventaro_routing::RoutingProfile& search_profile,
    std::span<const std::uint32_t> path, double from_m, double to_m, double max_way_back_m,
    std::span<const std::uint32_t> targets);

}  // namespace torvi_router
