#pragma once

// The two searches that honour turn restrictions; find_route_with_approach picks one.

#include <cstdint>
#include <optional>

#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/profile.hpp"
#include "ventaro_routing/route_result.hpp"

namespace ventaro_routing::search {

// A* over (node, incoming edge) states: restriction pairs and triples, U-turn penalty.
RouteResult find_route_edge_state(const graph::MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                                  const RoutingProfile& profile, std::uint64_t max_steps,
                                  std::optional<std::int64_t> approach);

// A* over (previous OSM node id, node) states: restriction triples only.
RouteResult find_route_previous_node(const graph::MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                                     const RoutingProfile& profile, std::uint64_t max_steps,
                                     std::optional<std::int64_t> approach);

}  // namespace ventaro_routing::search
