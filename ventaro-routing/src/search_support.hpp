#pragma once

// Pieces shared by the three route searches: the access-class rule,
// the heuristic towards a target node and the checks of the entry points.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "ventaro_routing/cancellation.hpp"
#include "ventaro_routing/geo.hpp"
#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/private_island.hpp"

namespace ventaro_routing::search {

inline constexpr std::string_view kLogTarget = "ventaro_routing::router";

inline constexpr std::uint32_t kNoEdge = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();
inline constexpr double kUnreachedCost = std::numeric_limits<double>::max();

// The rule of restricted-access roads: classes 1 to 3 count ten times their cost unless
// they touch a private island of the route's ends, class 4 is usable only there, and
// classes 5 to 7 never.
class AccessRule {
 public:
  AccessRule(const graph::MappedGraph& graph, std::uint32_t start, std::uint32_t end)
      : start_island_(private_island_from(graph, start)), end_island_(private_island_from(graph, end)) {}

  // False when the edge from `from` to `to` may not be used; else sets the surcharge.
  [[nodiscard]] bool admits(std::uint8_t access, float cost, std::uint32_t from, std::uint32_t to,
                            double& surcharge) const {
    surcharge = 0.0;
    if (access == 0) return true;
    if (access > 4) return false;
    const bool terminus = edge_is_terminus(start_island_, end_island_, from, to);
    if (access == 4) return terminus;
    if (!terminus) surcharge = 9.0 * static_cast<double>(cost);
    return true;
  }

  // Classes that no edge of the route may use, whatever the islands.
  [[nodiscard]] static bool never_admits(std::uint8_t access) { return access > 4; }

 private:
  PrivateIsland start_island_;
  PrivateIsland end_island_;
};

// The A* estimate of the cost from a node to a fixed target node.
template <class EdgeCost>
class TargetHeuristic {
 public:
  TargetHeuristic(const graph::MappedGraph& graph, const EdgeCost& cost, std::uint32_t target)
      : graph_(&graph), cost_(&cost), to_target_(target_position(graph, target)) {}

  [[nodiscard]] double operator()(std::uint32_t node) const { return at(graph_->node_lat_lon(node)); }

  // The estimate from a node at the given position.
  [[nodiscard]] double at(graph::LatLon position) const {
    return cost_->heuristic(to_target_.from(position.lat, position.lon));
  }

 private:
  static HaversineTo target_position(const graph::MappedGraph& graph, std::uint32_t target) {
    const graph::LatLon at = graph.node_lat_lon(target);
    return HaversineTo(at.lat, at.lon);
  }

  const graph::MappedGraph* graph_;
  const EdgeCost* cost_;
  HaversineTo to_target_;
};

// An edge met while expanding a node: its index, its stored fields, and the node at its
// far end (the target going forward, the source going backward).
struct Arc {
  std::uint32_t index;
  std::uint32_t far;
  graph::SearchEdge edge;
};

// The index and far node of an edge before its record is read in full.
struct ArcEnds {
  std::uint32_t index;
  std::uint32_t far;
};

// An out-edge of the node being expanded, its target the far node.
inline ArcEnds out_arc(const graph::MappedGraph& graph, std::uint32_t index) {
  return {index, graph.search_edge(index).target};
}

// Asks for the records of a node's first out-edges, which lie side by side and are read
// as soon as the node is expanded: most nodes have no more than four.
[[gnu::always_inline]] inline void prefetch_out_edges(const graph::MappedGraph& graph,
                                                      std::uint32_t first_edge) {
  constexpr std::uint32_t kAhead = 4;
  for (std::uint32_t i = 0; i < kAhead; ++i) graph.prefetch_edge(first_edge + i);
}

// Calls `visit` for each edge of [first, last), whose index and far node `ends` gives. The
// edges are taken a few at a time: first `prefetch` asks for what the whole batch will
// read, then each edge is visited, so that the memory reads of a batch overlap instead of
// waiting one after another. Always inlined: left as a call, it keeps the search's own
// edge decoding and cost out of the loop.
template <class Iterator, class Ends, class Prefetch, class Visit>
[[gnu::always_inline]] inline void visit_in_batches(Iterator first, Iterator last, Ends ends,
                                                    Prefetch prefetch, Visit visit) {
  constexpr std::size_t kBatch = 8;
  std::array<ArcEnds, kBatch> batch;
  while (first != last) {
    std::size_t count = 0;
    for (; count < kBatch && first != last; ++count, ++first) {
      const ArcEnds arc = ends(*first);
      prefetch(arc);
      batch[count] = arc;
    }
    for (std::size_t i = 0; i < count; ++i) visit(batch[i]);
  }
}

// Calls `relax` for each edge of [first, last) in batches (see visit_in_batches): the edge
// records, the far nodes and the search state that `prefetch` names are requested first,
// then each edge is decoded and relaxed.
template <class Iterator, class Ends, class Prefetch, class Relax>
void relax_in_batches(const graph::MappedGraph& graph, Iterator first, Iterator last, Ends ends,
                      Prefetch prefetch, Relax relax) {
  visit_in_batches(
      first, last, ends,
      [&](const ArcEnds& arc) {
        graph.prefetch_edge(arc.index);
        graph.prefetch_node(arc.far);
        prefetch(arc);
      },
      [&](const ArcEnds& arc) {
        relax(Arc{arc.index, arc.far, graph.search_edge(arc.index)});
      });
}

// Throws Error for a node index beyond the graph.
void require_route_node(const graph::MappedGraph& graph, std::uint32_t node);

}  // namespace ventaro_routing::search
