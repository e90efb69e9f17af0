// The edge-state search: an A* whose states are (node, incoming edge), so that a turn
// can be judged by the edge it leaves from. A state's node is the target of its incoming
// edge, so the edge alone names it; the start without an incoming edge is kNoEdge.

#include <algorithm>
#include <cmath>
#include <limits>

#include "keyed_heap.hpp"
#include "node_estimates.hpp"
#include "restricted_searches.hpp"
#include "reusable_state.hpp"
#include "search_support.hpp"
#include "turn_restrictions.hpp"
#include "ventaro_routing/edge_cost.hpp"
#include "ventaro_routing/turn_penalty.hpp"

namespace ventaro_routing::search {

namespace {

// A queue entry; the queue keeps its key, f = g + estimate, apart.
struct Entry {
  double g;
  std::uint32_t node;
  std::uint32_t edge;        // incoming edge, kNoEdge at the start
  std::uint32_t from;        // source node of `edge`, kNoNode without one
  std::uint32_t first_edge;  // the node's first out-edge, asked for before it comes out
};

// Best known cost and predecessor of a state, one slot per edge (the state whose
// incoming edge it is) and one more for the start without an incoming edge. The slot also
// keeps the edge's bearing once worked out: a node is expanded once per incoming edge,
// and each expansion judges the turns onto the same out-edges.
struct StateSlot {
  std::uint32_t stamp = 0;
  std::uint32_t predecessor = kNoEdge;
  double cost = kUnreachedCost;
  double bearing = std::numeric_limits<double>::quiet_NaN();  // NaN: not worked out yet
};

using Queue = KeyedMinHeap<Entry>;

// What a thread's edge-state searches reuse: the state slots, the node estimates and the
// queue.
struct Scratch {
  StampedSlots<StateSlot> states;
  NodeEstimates estimates;
  Queue queue;
};

double bearing_deg(graph::LatLon from, graph::LatLon to) {
  return initial_bearing_deg(from.lat, from.lon, to.lat, to.lon);
}

template <class EdgeCost>
class EdgeStateSearch {
 public:
  EdgeStateSearch(const graph::MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                  const EdgeCost& cost, std::optional<std::int64_t> approach, Scratch& scratch)
      : graph_(graph),
        start_(start),
        end_(end),
        cost_(cost),
        approach_(approach),
        access_(graph, start, end),
        heuristic_(graph, cost, end, scratch.estimates),
        states_(scratch.states),
        queue_(scratch.queue) {
    states_.begin(std::size_t{graph.edge_count()} + 1);
    queue_.clear();
  }

  RouteResult run(std::uint64_t max_steps) {
    const std::uint32_t initial_edge =
        approach_ ? graph_.incoming_edge_idx_from_source_osm(start_, *approach_).value_or(kNoEdge) : kNoEdge;
    initial_edge_ = initial_edge;
    const std::uint32_t initial_from = initial_edge == kNoEdge ? kNoNode : graph_.edge_source(initial_edge);
    record(initial_edge, 0.0, kNoEdge);
    queue_.push(heuristic_.at(start_, graph_.node_lat_lon(start_)),
                {0.0, start_, initial_edge, initial_from, graph_.first_out_edge(start_)});

    std::uint64_t steps = 0;
    while (!queue_.empty()) {
      // The top may have changed while the last node was expanded; ask for it while the
      // heap reorders.
      prefetch_state(queue_.top());
      const Entry top = queue_.pop().second;
      if (!queue_.empty()) prefetch_state(queue_.top());
      if (steps == max_steps) throw RouteFindError::step_budget(max_steps);
      check_cancelled_every_interval(steps);
      ++steps;
      if (is_stale(top)) continue;
      if (top.node == end_) return {walk_back(top.edge), top.g, steps};
      expand(top);
    }
    throw RouteFindError::no_route();
  }

 private:
  // The slot of the state whose incoming edge is `edge`; the last one for kNoEdge.
  [[nodiscard]] std::size_t slot_of(std::uint32_t edge) const {
    return edge == kNoEdge ? graph_.edge_count() : edge;
  }
  [[nodiscard]] const StateSlot* find(std::uint32_t edge) const { return states_.find(slot_of(edge)); }
  void record(std::uint32_t edge, double cost, std::uint32_t predecessor) {
    StateSlot& slot = states_.touch(slot_of(edge));
    slot.cost = cost;
    slot.predecessor = predecessor;
  }
  [[gnu::always_inline]] void prefetch_state(const Entry& entry) const {
    states_.prefetch(slot_of(entry.edge));
    graph_.prefetch_node(entry.node);
    prefetch_out_edges(graph_, entry.first_edge);
  }

  // The initial bearing of the edge from `from` to `to`, worked out once per search.
  double edge_bearing(std::uint32_t edge, graph::LatLon from, graph::LatLon to) {
    StateSlot& slot = states_.touch(edge);
    if (std::isnan(slot.bearing)) slot.bearing = bearing_deg(from, to);
    return slot.bearing;
  }

  bool is_stale(const Entry& entry) const {
    const StateSlot* found = find(entry.edge);
    if (found == nullptr) return entry.g > kUnreachedCost;
    return entry.g > found->cost + 1e-9;
  }

  void expand(const Entry& top) {
    const std::uint32_t u = top.node;
    const auto& triples = graph_.restriction_triples();
    std::span<const graph::RestrictionPair> forbidden_pairs;
    std::span<const graph::RestrictionTriple> forbidden_triples;
    const bool via = graph_.is_triple_via(u);
    if (top.edge != kNoEdge) {
      if (graph_.has_pairs_after_edges_into(u))
        forbidden_pairs = pairs_after(graph_.restriction_pairs(), top.edge);
      if (via) forbidden_triples = triples_through(triples, graph_.osm_id(top.from), graph_.osm_id(u));
    } else if (approach_ && u == start_ && via) {
      forbidden_triples = triples_through(triples, *approach_, graph_.osm_id(u));
    }

    const graph::EdgeRange out_edges = graph_.out_edge_range(u);
    const bool judge_u_turns = top.edge != kNoEdge && out_edges.size() >= kUTurnMinOutDegree;
    const graph::LatLon u_at = graph_.node_lat_lon(u);
    const double in_bearing =
        judge_u_turns ? edge_bearing(top.edge, graph_.node_lat_lon(top.from), u_at) : 0.0;

    relax_in_batches(
        graph_, out_edges.begin(), out_edges.end(), [this](std::uint32_t x) { return out_arc(graph_, x); },
        [this](const ArcEnds& arc) {
          states_.prefetch(arc.index);
          heuristic_.prefetch(arc.far);
        },
        [&](const Arc& arc) {
          const graph::SearchEdge& edge = arc.edge;
          const std::uint32_t v = arc.far;
          const std::uint8_t access = edge.access();
          if (AccessRule::never_admits(access)) return;
          if (!forbidden_pairs.empty() && forbids_out_edge(forbidden_pairs, arc.index)) return;
          if (!forbidden_triples.empty() && forbids_to(forbidden_triples, graph_.osm_id(v))) return;
          const float cost = cost_.cost(edge);
          if (cost >= kImpassableCost) return;
          double surcharge = 0.0;
          if (!access_.admits(access, cost, u, v, surcharge)) return;
          const graph::LatLon v_at = graph_.node_lat_lon(v);
          const double penalty =
              judge_u_turns ? u_turn_penalty(in_bearing, edge_bearing(arc.index, u_at, v_at)) : 0.0;
          const double g = surcharge + ((top.g + static_cast<double>(cost)) + penalty);
          if (!(g < kUnreachedCost)) return;
          const StateSlot* known = find(arc.index);
          if (known != nullptr && !(g < known->cost - 1e-12)) return;
          record(arc.index, g, top.edge);
          queue_.push(g + heuristic_.at(v, v_at), {g, v, arc.index, u, graph_.first_out_edge(v)});
        });
  }

  [[nodiscard]] std::uint32_t node_of(std::uint32_t state) const {
    return state == kNoEdge ? start_ : graph_.edge(state).target;
  }

  // The path from the initial state to `last`. A chain can visit each recorded state
  // once at most, which bounds the walk even if the records were inconsistent.
  std::vector<std::uint32_t> walk_back(std::uint32_t last) const {
    std::vector<std::uint32_t> nodes{node_of(last)};
    std::uint32_t state = last;
    while (state != initial_edge_) {
      const StateSlot* found = find(state);
      if (found == nullptr || nodes.size() > states_.touched()) throw RouteFindError::no_route();
      state = found->predecessor;
      nodes.push_back(node_of(state));
    }
    std::ranges::reverse(nodes);
    return nodes;
  }

  const graph::MappedGraph& graph_;
  std::uint32_t start_;
  std::uint32_t end_;
  const EdgeCost& cost_;
  std::optional<std::int64_t> approach_;
  AccessRule access_;
  CachedHeuristic<EdgeCost> heuristic_;
  std::uint32_t initial_edge_ = kNoEdge;
  StampedSlots<StateSlot>& states_;
  Queue& queue_;
};

}  // namespace

RouteResult find_route_edge_state(const graph::MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                                  const RoutingProfile& profile, std::uint64_t max_steps,
                                  std::optional<std::int64_t> approach) {
  return with_edge_cost(profile, [&](const auto& cost) {
    const ScratchLease<Scratch> scratch;
    return EdgeStateSearch(graph, start, end, cost, approach, *scratch).run(max_steps);
  });
}

}  // namespace ventaro_routing::search
