// The previous-node search: an A* whose states are (OSM id of the previous node, node),
// enough to honour forbidden OSM node sequences when the graph has no forbidden pairs.

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include <algorithm>
#include <limits>

#include "restricted_searches.hpp"
#include "search_support.hpp"
#include "turn_restrictions.hpp"
#include "ventaro_routing/edge_cost.hpp"

namespace ventaro_routing::search {

namespace {

// No OSM node has this id; it stands for "no previous node" at the start.
constexpr std::int64_t kNoPreviousOsmId = std::numeric_limits<std::int64_t>::min();

struct State {
  std::int64_t previous_osm_id;
  std::uint32_t node;

  friend bool operator==(const State&, const State&) = default;
  template <class H>
  friend H AbslHashValue(H hash, const State& state) {
    return H::combine(std::move(hash), state.previous_osm_id, state.node);
  }
};

struct StateRecord {
  double cost;
  State predecessor;
};

struct Entry {
  std::int64_t previous_osm_id;
  double f;
  double g;
  std::uint32_t node;
};

// Smallest f first; among equal f the larger node, then the larger previous OSM id.
struct ComesFirst {
  bool operator()(const Entry& a, const Entry& b) const {
    if (a.f < b.f) return true;
    if (b.f < a.f) return false;
    if (a.node != b.node) return a.node > b.node;
    return a.previous_osm_id > b.previous_osm_id;
  }
};

template <class EdgeCost>
class PreviousNodeSearch {
 public:
  PreviousNodeSearch(const graph::MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                     const EdgeCost& cost, std::optional<std::int64_t> approach)
      : graph_(graph),
        end_(end),
        cost_(cost),
        access_(graph, start, end),
        heuristic_(graph, cost, end),
        initial_{approach.value_or(kNoPreviousOsmId), start} {}

  RouteResult run(std::uint64_t max_steps) {
    states_.try_emplace(initial_, StateRecord{0.0, initial_});
    queue_.push({initial_.previous_osm_id, heuristic_(initial_.node), 0.0, initial_.node});

    std::uint64_t steps = 0;
    while (!queue_.empty()) {
      const Entry top = queue_.pop();
      if (!queue_.empty()) states_.prefetch(State{queue_.top().previous_osm_id, queue_.top().node});
      if (steps == max_steps) throw RouteFindError::step_budget(max_steps);
      check_cancelled_every_interval(steps);
      ++steps;
      const State state{top.previous_osm_id, top.node};
      if (is_stale(state, top.g)) continue;
      if (top.node == end_) return {walk_back(state), top.g, steps};
      expand(state, top.g);
    }
    throw RouteFindError::no_route();
  }

 private:
  bool is_stale(const State& state, double g) const {
    const auto found = states_.find(state);
    if (found == states_.end()) return g > kUnreachedCost;
    return g > found->second.cost + 1e-9;
  }

  void expand(const State& state, double g_here) {
    const std::uint32_t u = state.node;
    const std::int64_t osm_u = graph_.osm_id(u);
    const auto forbidden = triples_through(graph_.restriction_triples(), state.previous_osm_id, osm_u);
    const graph::EdgeRange out_edges = graph_.out_edge_range(u);
    relax_in_batches(
        graph_, out_edges.begin(), out_edges.end(), [this](std::uint32_t x) { return out_arc(graph_, x); },
        [&](const Arc& arc) {
          states_.prefetch(State{osm_u, arc.far});
        },
        [&](const Arc& arc) {
          const graph::EdgeView& edge = arc.edge;
          const std::uint32_t v = arc.far;
          if (AccessRule::never_admits(edge.access)) return;
          if (!forbidden.empty() && forbids_to(forbidden, graph_.osm_id(v))) return;
          const float cost = cost_.cost(edge);
          if (cost >= kImpassableCost) return;
          double surcharge = 0.0;
          if (!access_.admits(edge.access, cost, u, v, surcharge)) return;
          const double g = (g_here + static_cast<double>(cost)) + surcharge;
          if (!(g < kUnreachedCost)) return;
          const State next{osm_u, v};
          const auto [slot, inserted] = states_.try_emplace(next, StateRecord{g, state});
          if (!inserted) {
            if (!(g < slot->second.cost - 1e-12)) return;
            slot->second = StateRecord{g, state};
          }
          queue_.push({osm_u, g + heuristic_.at(arc.far_at), g, v});
        });
  }

  // The path from the initial state to `last`, bounded by the number of recorded states.
  std::vector<std::uint32_t> walk_back(State last) const {
    std::vector<std::uint32_t> nodes{last.node};
    State state = last;
    while (!(state == initial_)) {
      const auto found = states_.find(state);
      if (found == states_.end() || nodes.size() > states_.size()) throw RouteFindError::no_route();
      state = found->second.predecessor;
      nodes.push_back(state.node);
    }
    std::ranges::reverse(nodes);
    return nodes;
  }

  const graph::MappedGraph& graph_;
  std::uint32_t end_;
  const EdgeCost& cost_;
  AccessRule access_;
  TargetHeuristic<EdgeCost> heuristic_;
  State initial_;
  absl::flat_hash_map<State, StateRecord> states_;
  MinHeap<Entry, ComesFirst> queue_;
};

}  // namespace

RouteResult find_route_previous_node(const graph::MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                                     const RoutingProfile& profile, std::uint64_t max_steps,
                                     std::optional<std::int64_t> approach) {
  return with_edge_cost(profile, [&](const auto& cost) {
    return PreviousNodeSearch(graph, start, end, cost, approach).run(max_steps);
  });
}

}  // namespace ventaro_routing::search
