#pragma once

// The route search: a least-cost path between two nodes of the road graph under a
// routing profile, within a budget of search steps (queue removals).
//
// The mode follows the graph's turn restrictions: with restriction pairs an A* over
// (node, incoming edge) states that honours pairs and OSM node triples and charges
// U-turns; with triples only an A* over (previous OSM node, node) states; without any
// restriction the bidirectional A* over plain nodes.

#include <cstdint>
#include <optional>

#include "ventaro_routing/profile.hpp"
#include "ventaro_routing/route_result.hpp"

namespace ventaro_routing {

namespace graph {
class MappedGraph;
}

// `approach` is the OSM id of the node the vehicle arrives at `start` from; the
// bidirectional mode ignores it. Throws RouteFindError when there is no route or the
// budget runs out (the bidirectional mode then returns the best path it has, if any),
// and Error for a node index beyond the graph.
RouteResult find_route_with_approach(const graph::MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                                     const RoutingProfile& profile, std::uint64_t max_steps,
                                     std::optional<std::int64_t> approach);

}  // namespace ventaro_routing
