/*
 * Checks that both route ends exist, then picks a search based on the graph's turn restrictions.
 * Edge-pair restrictions select the edge-state search, node triples alone select the previous-node
 * search, and a graph with neither uses the bidirectional search.
 */
#include "ventaro_routing/router.hpp"

#include <fmt/format.h>

#include "restricted_searches.hpp"
#include "search_support.hpp"
#include "ventaro_routing/bidirectional.hpp"
#include "ventaro_routing/graph.hpp"

namespace ventaro_routing {

namespace search {

void require_route_node(const graph::MappedGraph& graph, std::uint32_t node) {
  // Valid indices are 0 to node_count - 1. For example, a 5-node graph rejects node 5.
  if (node >= graph.node_count()) {
    throw Error(fmt::format("Route search node index {} is out of range (the graph has {} nodes)", node,
                            graph.node_count()));
  }
}

}  // namespace search

RouteResult find_route_with_approach(const graph::MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                                     const RoutingProfile& profile, std::uint64_t max_steps,
                                     std::optional<std::int64_t> approach) {
  search::require_route_node(graph, start);
  search::require_route_node(graph, end);
  // Pairs are checked first, so a graph holding both kinds of restriction uses the edge-state
  // search here.
  if (!graph.restriction_pairs().empty()) {
    return search::find_route_edge_state(graph, start, end, profile, max_steps, approach);
  }
  if (!graph.restriction_triples().empty()) {
    return search::find_route_previous_node(graph, start, end, profile, max_steps, approach);
  }
  // The approach value is passed only to the restricted searches; the bidirectional search does
  // not take it.
  return find_route_bidirectional(graph, start, end, profile, max_steps);
}

}  // namespace ventaro_routing
