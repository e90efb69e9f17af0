#pragma once

// The A* estimate of each node, worked out once per search. The edge-state search reaches
// a node once over each of its in-edges, and the estimate (a few trigonometric calls) is
// the same every time; a remembered value is the very figure worked out the first time.

#include <cstdint>

#include "reusable_state.hpp"
#include "search_support.hpp"

namespace ventaro_routing::search {

struct NodeEstimate {
  std::uint32_t stamp = 0;
  double value = 0.0;
};

// A thread's per-node estimates, kept between searches.
using NodeEstimates = StampedSlots<NodeEstimate>;

template <class EdgeCost>
class CachedHeuristic {
 public:
  CachedHeuristic(const graph::MappedGraph& graph, const EdgeCost& cost, std::uint32_t target,
                  NodeEstimates& estimates)
      : heuristic_(graph, cost, target), estimates_(estimates) {
    estimates_.begin(graph.node_count());
  }

  // The estimate from `node`, which lies at `position`.
  [[nodiscard]] double at(std::uint32_t node, graph::LatLon position) {
    if (const NodeEstimate* known = estimates_.find(node)) return known->value;
    NodeEstimate& estimate = estimates_.touch(node);
    estimate.value = heuristic_.at(position);
    return estimate.value;
  }

  [[gnu::always_inline]] void prefetch(std::uint32_t node) const { estimates_.prefetch(node); }

 private:
  TargetHeuristic<EdgeCost> heuristic_;
  NodeEstimates& estimates_;
};

}  // namespace ventaro_routing::search
