#include "ventaro_routing/private_island.hpp"

#include <vector>

#include "ventaro_routing/graph.hpp"

namespace ventaro_routing {

namespace {

bool is_restricted_access(std::uint8_t access) { return access >= 1 && access <= 4; }

}  // namespace

// Collects the nodes that can be reached from `node` over restricted-access edges, depth-first
// with a stack. The walk stops once the island holds kPrivateIslandMaxNodes.
PrivateIsland private_island_from(const graph::MappedGraph& graph, std::uint32_t node) {
  PrivateIsland island{node};
  std::vector<std::uint32_t> stack{node};
  while (!stack.empty() && island.size() < kPrivateIslandMaxNodes) {
    const std::uint32_t top = stack.back();
    stack.pop_back();
    for (const std::uint32_t index : graph.out_edge_range(top)) {
      const graph::EdgeView edge = graph.edge(index);
      // Edges with other access codes are skipped, and nodes already in the island are never
      // pushed again.
      if (!is_restricted_access(edge.access) || !island.insert(edge.target).second) continue;
      stack.push_back(edge.target);
      if (island.size() >= kPrivateIslandMaxNodes) break;
    }
  }
  return island;
}

}  // namespace ventaro_routing
