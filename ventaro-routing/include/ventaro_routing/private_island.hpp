#pragma once

// Private islands: the nodes around a route's start or end that are reached only over
// restricted-access roads. Such roads are usable when they touch an island, so a route
// can leave or reach a private driveway, and not elsewhere.

#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <cstdint>

namespace ventaro_routing {

namespace graph {
class MappedGraph;
}

using PrivateIsland = absl::flat_hash_set<std::uint32_t>;

// Caps the island so that a large restricted area cannot make its construction unbounded.
inline constexpr std::size_t kPrivateIslandMaxNodes = 10'000;

// The node and the nodes reached from it over out-edges of access class 1 to 4
// (depth-first, in out-edge order), at most kPrivateIslandMaxNodes in all.
PrivateIsland private_island_from(const graph::MappedGraph& graph, std::uint32_t node);

// True when either end of the edge lies in the start island or in the end island.
inline bool edge_is_terminus(const PrivateIsland& start_island, const PrivateIsland& end_island,
                             std::uint32_t from, std::uint32_t to) {
  return start_island.contains(from) || start_island.contains(to) || end_island.contains(from) ||
         end_island.contains(to);
}

}  // namespace ventaro_routing
