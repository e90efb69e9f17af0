// The previous-node search: an A* whose states are (OSM id of the previous node, node),
// enough to honour forbidden OSM node sequences when the graph has no forbidden pairs.

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include <algorithm>
#include <limits>

#include "min_heap.hpp"
#include "restricted_searches.hpp"
#include "reusable_state.hpp"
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

// A queue entry: the state, its keys, and the edge it was reached over (kNoEdge for the
// initial state), which names its slot when states are kept per edge.
struct Entry {
  std::int64_t previous_osm_id;
  double f;
  double g;
  std::uint32_t node;
  std::uint32_t edge;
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

using Queue = MinHeap<Entry, ComesFirst>;

struct EdgeSlot {
  std::uint32_t stamp = 0;
  std::uint32_t predecessor = kNoEdge;
  double cost = kUnreachedCost;
};

// What a thread's previous-node searches reuse: the per-edge slots and the queue.
struct Scratch {
  StampedSlots<EdgeSlot> slots;
  Queue queue;
};

// States kept one per edge. When no node has two in-edges from nodes of one OSM id, the
// state (OSM id of u, v) reached over the edge from u to v belongs to that edge alone;
// the initial state shares the slot of the in-edge of the start whose source has the
// initial previous id, if there is one, and has a spare slot after the edges otherwise.
class StatesByEdge {
 public:
  using Key = std::uint32_t;

  StatesByEdge(const graph::MappedGraph& graph, Scratch& scratch, State initial)
      : graph_(graph), slots_(scratch.slots), start_(initial.node) {
    slots_.begin(std::size_t{graph.edge_count()} + 1);
    initial_ = graph.edge_count();
    for (const graph::InEdge in : graph.in_edges(initial.node)) {
      if (graph.osm_id(in.source) == initial.previous_osm_id) {
        initial_ = in.edge;
        break;
      }
    }
  }

  [[nodiscard]] Key initial() const { return initial_; }
  [[nodiscard]] static Key key_of(const Entry& entry) { return entry.edge; }
  [[nodiscard]] static Key key_after(std::uint32_t edge, std::int64_t, std::uint32_t) { return edge; }
  [[nodiscard]] std::uint32_t node_of(Key key) const {
    return key == graph_.edge_count() ? start_ : graph_.search_edge(key).target;
  }

  [[nodiscard]] const double* cost(Key key) const {
    const EdgeSlot* slot = slots_.find(key);
    return slot != nullptr ? &slot->cost : nullptr;
  }
  [[nodiscard]] std::optional<Key> predecessor(Key key) const {
    const EdgeSlot* slot = slots_.find(key);
    if (slot == nullptr) return std::nullopt;
    return slot->predecessor;
  }
  void record(Key key, double cost, Key predecessor) {
    EdgeSlot& slot = slots_.touch(key);
    slot.cost = cost;
    slot.predecessor = predecessor;
  }
  [[nodiscard]] std::size_t size() const { return slots_.touched(); }
  void prefetch(Key key) const { slots_.prefetch(key); }

 private:
  const graph::MappedGraph& graph_;
  StampedSlots<EdgeSlot>& slots_;
  std::uint32_t start_;
  Key initial_;
};

// States kept in a hash map by their (previous OSM id, node) pair, for graphs where two
// edges into a node may come from nodes of one OSM id.
class StatesByPair {
 public:
  using Key = State;

  StatesByPair(const graph::MappedGraph&, Scratch&, State initial) : initial_(initial) {}

  [[nodiscard]] Key initial() const { return initial_; }
  [[nodiscard]] static Key key_of(const Entry& entry) { return {entry.previous_osm_id, entry.node}; }
  [[nodiscard]] static Key key_after(std::uint32_t, std::int64_t previous_osm_id, std::uint32_t node) {
    return {previous_osm_id, node};
  }
  [[nodiscard]] static std::uint32_t node_of(Key key) { return key.node; }

  [[nodiscard]] const double* cost(Key key) const {
    const auto found = records_.find(key);
    return found != records_.end() ? &found->second.cost : nullptr;
  }
  [[nodiscard]] std::optional<Key> predecessor(Key key) const {
    const auto found = records_.find(key);
    if (found == records_.end()) return std::nullopt;
    return found->second.predecessor;
  }
  void record(Key key, double cost, Key predecessor) {
    records_.insert_or_assign(key, Record{cost, predecessor});
  }
  [[nodiscard]] std::size_t size() const { return records_.size(); }
  void prefetch(Key key) const { records_.prefetch(key); }

 private:
  struct Record {
    double cost;
    State predecessor;
  };

  State initial_;
  absl::flat_hash_map<State, Record> records_;
};

template <class EdgeCost, class States>
class PreviousNodeSearch {
 public:
  PreviousNodeSearch(const graph::MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                     const EdgeCost& cost, std::optional<std::int64_t> approach, Scratch& scratch)
      : graph_(graph),
        end_(end),
        cost_(cost),
        access_(graph, start, end),
        heuristic_(graph, cost, end),
        initial_{approach.value_or(kNoPreviousOsmId), start},
        states_(graph, scratch, initial_),
        queue_(scratch.queue) {
    queue_.clear();
  }

  RouteResult run(std::uint64_t max_steps) {
    const typename States::Key initial = states_.initial();
    states_.record(initial, 0.0, initial);
    queue_.push(
        {initial_.previous_osm_id, heuristic_(initial_.node), 0.0, initial_.node, entry_edge(initial)});

    std::uint64_t steps = 0;
    while (!queue_.empty()) {
      // The top's node record was asked for when it became the top: it names the out-edges,
      // which the heap's reordering leaves time to fetch.
      prefetch_out_edges(graph_, graph_.first_out_edge(queue_.top().node));
      const Entry top = queue_.pop();
      if (!queue_.empty()) prefetch(queue_.top());
      if (steps == max_steps) throw RouteFindError::step_budget(max_steps);
      check_cancelled_every_interval(steps);
      ++steps;
      const typename States::Key key = States::key_of(top);
      if (is_stale(key, top.g)) continue;
      if (top.node == end_) return {walk_back(key), top.g, steps};
      expand(top, key);
    }
    throw RouteFindError::no_route();
  }

 private:
  // The edge an entry carries for a key: the key itself when states are kept per edge.
  static std::uint32_t entry_edge(typename States::Key key) {
    if constexpr (std::is_same_v<typename States::Key, std::uint32_t>) {
      return key;
    } else {
      return kNoEdge;
    }
  }

  void prefetch(const Entry& entry) const {
    states_.prefetch(States::key_of(entry));
    graph_.prefetch_node(entry.node);
    graph_.prefetch_osm_id(entry.node);
  }

  bool is_stale(typename States::Key key, double g) const {
    const double* cost = states_.cost(key);
    if (cost == nullptr) return g > kUnreachedCost;
    return g > *cost + 1e-9;
  }

  void expand(const Entry& top, typename States::Key key) {
    const std::uint32_t u = top.node;
    const double g_here = top.g;
    const std::int64_t osm_u = graph_.osm_id(u);
    std::span<const graph::RestrictionTriple> forbidden;
    if (graph_.is_triple_via(u))
      forbidden = triples_through(graph_.restriction_triples(), top.previous_osm_id, osm_u);
    const graph::EdgeRange out_edges = graph_.out_edge_range(u);
    relax_in_batches(
        graph_, out_edges.begin(), out_edges.end(), [this](std::uint32_t x) { return out_arc(graph_, x); },
        [&](const ArcEnds& arc) { states_.prefetch(States::key_after(arc.index, osm_u, arc.far)); },
        [&](const Arc& arc) {
          const graph::SearchEdge& edge = arc.edge;
          const std::uint32_t v = arc.far;
          const std::uint8_t access = edge.access();
          if (AccessRule::never_admits(access)) return;
          if (!forbidden.empty() && forbids_to(forbidden, graph_.osm_id(v))) return;
          const float cost = cost_.cost(edge);
          if (cost >= kImpassableCost) return;
          double surcharge = 0.0;
          if (!access_.admits(access, cost, u, v, surcharge)) return;
          const double g = (g_here + static_cast<double>(cost)) + surcharge;
          if (!(g < kUnreachedCost)) return;
          const typename States::Key next = States::key_after(arc.index, osm_u, v);
          const double* known = states_.cost(next);
          if (known != nullptr && !(g < *known - 1e-12)) return;
          states_.record(next, g, key);
          queue_.push({osm_u, g + heuristic_(v), g, v, entry_edge(next)});
        });
  }

  // The path from the initial state to `last`, bounded by the number of recorded states.
  std::vector<std::uint32_t> walk_back(typename States::Key last) const {
    std::vector<std::uint32_t> nodes{states_.node_of(last)};
    typename States::Key key = last;
    const typename States::Key initial = states_.initial();
    while (!(key == initial)) {
      const auto predecessor = states_.predecessor(key);
      if (!predecessor || nodes.size() > states_.size()) throw RouteFindError::no_route();
      key = *predecessor;
      nodes.push_back(states_.node_of(key));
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
  States states_;
  Queue& queue_;
};

}  // namespace

RouteResult find_route_previous_node(const graph::MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                                     const RoutingProfile& profile, std::uint64_t max_steps,
                                     std::optional<std::int64_t> approach) {
  const ScratchLease<Scratch> scratch;
  return with_edge_cost(profile, [&](const auto& cost) {
    using EdgeCost = std::decay_t<decltype(cost)>;
    if (graph.in_edge_sources_have_distinct_osm_ids()) {
      return PreviousNodeSearch<EdgeCost, StatesByEdge>(graph, start, end, cost, approach, *scratch)
          .run(max_steps);
    }
    return PreviousNodeSearch<EdgeCost, StatesByPair>(graph, start, end, cost, approach, *scratch)
        .run(max_steps);
  });
}

}  // namespace ventaro_routing::search
