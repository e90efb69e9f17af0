#include "ventaro_routing/bidirectional.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lazy_zeroed_array.hpp"
#include "min_heap.hpp"
#include "reusable_state.hpp"
#include "search_support.hpp"
#include "ventaro_routing/edge_cost.hpp"
#include "ventaro_routing/log.hpp"

namespace ventaro_routing {

namespace search {

namespace {

// One side's view of a node: its best cost and tree parent. Each side keeps its own
// array, so that relaxing one side's edges reads slots twice as dense as both sides
// together would be. The stamp is the generation of the search that last wrote the slot,
// one more once the side has closed the node; a slot of an older search reads as
// unreached, no parent, open.
struct SideSlot {
  std::uint32_t stamp = 0;
  std::uint32_t parent = kNoNode;
  double dist = kUnreachedCost;
};

// One side's slots, reused from one search to the next (see StampedSlots; generations
// advance by two to leave room for the closed mark).
class SearchState {
 public:
  void begin(std::size_t size) {
    generation_ += 2;
    if (size > slots_.size() || generation_ == 0) {
      slots_ = LazyZeroedArray<SideSlot>(size);
      generation_ = 2;
    }
  }

  [[nodiscard]] double dist(std::uint32_t node) const {
    const SideSlot& slot = slots_[node];
    return written(slot) ? slot.dist : kUnreachedCost;
  }
  [[nodiscard]] std::uint32_t parent(std::uint32_t node) const {
    const SideSlot& slot = slots_[node];
    return written(slot) ? slot.parent : kNoNode;
  }
  [[nodiscard]] bool closed(std::uint32_t node) const { return slots_[node].stamp == generation_ + 1; }

  void improve(std::uint32_t node, double dist, std::uint32_t parent) {
    SideSlot& slot = slots_[node];
    if (!written(slot)) slot.stamp = generation_;
    slot.dist = dist;
    slot.parent = parent;
  }
  // Only nodes with a cost are closed.
  void close(std::uint32_t node) { slots_[node].stamp = generation_ + 1; }

  void prefetch(std::uint32_t node) const { slots_.prefetch(node); }

 private:
  [[nodiscard]] bool written(const SideSlot& slot) const { return (slot.stamp | 1U) == generation_ + 1; }

  LazyZeroedArray<SideSlot> slots_;
  std::uint32_t generation_ = 0;
};

// An entry also carries where the node's edges on its side begin (its first out-edge
// forward, its first in-edge entry backward), so that they can be asked for before the node
// comes out.
struct Entry {
  double key;
  std::uint32_t node;
  std::uint32_t first_edge;
};

struct SmallerKey {
  bool operator()(const Entry& a, const Entry& b) const { return a.key < b.key; }
};

using Queue = MinHeap<Entry, SmallerKey>;

// What a thread's bidirectional searches reuse: both sides' slots and queues.
struct Scratch {
  SearchState forward;
  SearchState backward;
  Queue forward_queue;
  Queue backward_queue;
};

// True when the cost type never gives an edge a cost below zero: the EV cost is at least 0.1.
template <class EdgeCost>
constexpr bool kCostNeverNegative = std::is_same_v<EdgeCost, EvEdgeCost>;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

template <class EdgeCost>
class BidirectionalSearch {
 public:
  BidirectionalSearch(const graph::MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                      const EdgeCost& cost, Scratch& scratch)
      : graph_(graph),
        start_(start),
        end_(end),
        cost_(cost),
        access_(graph, start, end),
        towards_end_(graph, cost, end),
        towards_start_(graph, cost, start),
        forward_(scratch.forward),
        backward_(scratch.backward),
        forward_queue_(scratch.forward_queue),
        backward_queue_(scratch.backward_queue) {
    forward_.begin(graph.node_count());
    backward_.begin(graph.node_count());
    forward_queue_.clear();
    backward_queue_.clear();
  }

  RouteResult run(std::uint64_t max_steps) {
    forward_.improve(start_, 0.0, kNoNode);
    forward_queue_.push({towards_end_(start_), start_, graph_.first_out_edge(start_)});
    backward_.improve(end_, 0.0, kNoNode);
    backward_queue_.push({towards_start_(end_), end_, graph_.reverse().first_in(end_)});

    const bool budget_hit = search(max_steps);
    if (meeting_node_ != kNoNode && mu_ < kUnreachedCost) return {path_through_meeting(), mu_, steps_};
    const double to_end = forward_.dist(end_);
    if (to_end == kUnreachedCost) {
      if (budget_hit) throw RouteFindError::step_budget(max_steps);
      throw RouteFindError::no_route();
    }
    log::info(kLogTarget, "Forward search DID reach end node with cost={:.1f}, using forward-only path",
              to_end);
    return {forward_path_to(end_), to_end, steps_};
  }

 private:
  // Runs the main loop; true when it stopped on the budget.
  bool search(std::uint64_t max_steps) {
    while (!forward_queue_.empty() || !backward_queue_.empty()) {
      if (steps_ >= max_steps) {
        log::info(kLogTarget, "Route search hit step limit ({} steps)", max_steps);
        return true;
      }
      check_cancelled_every_interval(steps_);
      const double top_forward = forward_queue_.empty() ? kUnreachedCost : forward_queue_.top().key;
      const double top_backward = backward_queue_.empty() ? kUnreachedCost : backward_queue_.top().key;
      if (mu_ < kUnreachedCost && mu_ <= top_forward && mu_ <= top_backward) return false;
      if (met_ && steps_ > saturating_add(first_meeting_steps_, kPostMeetingExpansionCap)) {
        log::info(kLogTarget,
                  "Bidirectional A*: stopping after {} post-meeting expansions (best cost {:.1f})",
                  kPostMeetingExpansionCap, mu_);
        return false;
      }
      if (backward_queue_.empty() || top_forward <= top_backward) {
        expand_forward();
      } else {
        expand_backward();
      }
    }
    return false;
  }

  void expand_forward() {
    const std::uint32_t u = forward_queue_.pop().node;
    ++steps_;
    prefetch_forward_next();
    if (forward_.closed(u)) return;
    forward_.close(u);
    meet_at(u, forward_.dist(u), backward_.dist(u));
    const graph::EdgeRange out = graph_.out_edge_range(u);
    relax_from(u, forward_, forward_queue_, towards_end_, out.begin(), out.end(),
               [this](std::uint32_t x) { return out_arc(graph_, x); });
  }

  void expand_backward() {
    const std::uint32_t v = backward_queue_.pop().node;
    ++steps_;
    prefetch_backward_next();
    if (backward_.closed(v)) return;
    backward_.close(v);
    meet_at(v, backward_.dist(v), forward_.dist(v));
    const graph::InEdgeRange in = graph_.in_edges(v);
    relax_from(v, backward_, backward_queue_, towards_start_, in.begin(), in.end(),
               [](graph::InEdge in_edge) {
                 return ArcEnds{in_edge.edge, in_edge.source};
               });
  }

  // After a pop: the new top comes out next on that side (a push rarely overtakes it), one
  // of its children soon after. What they will read is asked for now: for the top its
  // slots and, beyond its edges, the far nodes' slots and records; for the children, whose
  // edges are read at the next pop, the first record or in-edge entry.
  void prefetch_forward_next() const {
    if (forward_queue_.empty()) return;
    for (const Entry& entry : forward_queue_.below_top()) graph_.prefetch_edge(entry.first_edge);
    const std::uint32_t top = forward_queue_.top().node;
    forward_.prefetch(top);
    backward_.prefetch(top);
    for (const std::uint32_t x : graph_.out_edge_range(top)) {
      const std::uint32_t far = graph_.search_edge(x).target;
      forward_.prefetch(far);
      graph_.prefetch_node(far);
    }
  }

  void prefetch_backward_next() const {
    if (backward_queue_.empty()) return;
    for (const Entry& entry : backward_queue_.below_top()) graph_.reverse().prefetch_entry(entry.first_edge);
    const std::uint32_t top = backward_queue_.top().node;
    backward_.prefetch(top);
    forward_.prefetch(top);
    for (const graph::InEdge in_edge : graph_.reverse().in_edges(top)) {
      backward_.prefetch(in_edge.source);
      graph_.prefetch_node(in_edge.source);
      graph_.prefetch_edge(in_edge.edge);
      graph_.reverse().prefetch_first_in(in_edge.source);
    }
  }

  // Relaxes the edges between `near`, just closed on `side`, and the nodes beyond them.
  // Flattened so that the edge decode and cost are inlined into the loop, which the
  // compiler otherwise leaves as calls.
  template <class Iterator, class Ends>
  [[gnu::flatten]] void relax_from(std::uint32_t near, SearchState& side, Queue& queue,
                                   const TargetHeuristic<EdgeCost>& heuristic, Iterator first, Iterator last,
                                   Ends ends) {
    const double dist_near = side.dist(near);
    const bool forward = &side == &forward_;
    visit_in_batches(
        first, last, ends,
        [&](const ArcEnds& arc) {
          side.prefetch(arc.far);
          graph_.prefetch_node(arc.far);
          if (!forward) {
            graph_.prefetch_edge(arc.index);
            graph_.reverse().prefetch_first_in(arc.far);
          }
        },
        [&](const ArcEnds& arc) {
          const double dist_far = side.dist(arc.far);
          // No edge costs less than nothing: a far end that costs no more than the near end
          // keeps its cost, and the edge record need not be read.
          if (kCostNeverNegative<EdgeCost> && dist_far <= dist_near) return;
          double g = 0.0;
          if (!relaxed_cost(graph_.search_edge(arc.index), forward ? near : arc.far, forward ? arc.far : near,
                            dist_near, g) ||
              !(g < dist_far)) {
            return;
          }
          side.improve(arc.far, g, near);
          const std::uint32_t first_edge =
              forward ? graph_.first_out_edge(arc.far) : graph_.reverse().first_in(arc.far);
          queue.push({g + heuristic(arc.far), arc.far, first_edge});
        });
  }

  // The cost of reaching the far end of an edge from `dist_near`; false when the edge
  // cannot be used.
  bool relaxed_cost(const graph::SearchEdge& edge, std::uint32_t from, std::uint32_t to, double dist_near,
                    double& g) const {
    const std::uint8_t access = edge.access();
    if (AccessRule::never_admits(access)) return false;
    const float cost = cost_.cost(edge);
    if (cost >= kImpassableCost) return false;
    double surcharge = 0.0;
    if (!access_.admits(access, cost, from, to, surcharge)) return false;
    g = surcharge + (dist_near + static_cast<double>(cost));
    return true;
  }

  // A node closed on one side that the other side has reached joins the two trees.
  void meet_at(std::uint32_t node, double dist_this_side, double dist_other_side) {
    if (!(dist_other_side < kUnreachedCost)) return;
    const double total = dist_this_side + dist_other_side;
    if (!(total < mu_)) return;
    meeting_node_ = node;
    if (!(mu_ < kUnreachedCost)) {
      met_ = true;
      first_meeting_steps_ = steps_;
    }
    mu_ = total;
  }

  // Follows forward parents from `node` back to the start; the path runs start first.
  // A chain longer than the node count cannot end at the start.
  std::vector<std::uint32_t> forward_path_to(std::uint32_t node) const {
    std::vector<std::uint32_t> nodes{node};
    for (std::uint32_t at = node; at != start_;) {
      at = forward_.parent(at);
      if (at == kNoNode || nodes.size() > graph_.node_count()) throw RouteFindError::no_route();
      nodes.push_back(at);
    }
    std::ranges::reverse(nodes);
    return nodes;
  }

  std::vector<std::uint32_t> path_through_meeting() const {
    std::vector<std::uint32_t> nodes = forward_path_to(meeting_node_);
    for (std::uint32_t at = backward_.parent(meeting_node_); at != kNoNode; at = backward_.parent(at)) {
      if (nodes.size() > 2 * std::size_t{graph_.node_count()}) throw RouteFindError::no_route();
      nodes.push_back(at);
    }
    if (nodes.empty() || nodes.front() != start_ || nodes.back() != end_) throw RouteFindError::no_route();
    return nodes;
  }

  const graph::MappedGraph& graph_;
  std::uint32_t start_;
  std::uint32_t end_;
  const EdgeCost& cost_;
  AccessRule access_;
  TargetHeuristic<EdgeCost> towards_end_;
  TargetHeuristic<EdgeCost> towards_start_;
  SearchState& forward_;
  SearchState& backward_;
  Queue& forward_queue_;
  Queue& backward_queue_;
  std::uint64_t steps_ = 0;
  double mu_ = kUnreachedCost;
  std::uint32_t meeting_node_ = kNoNode;
  bool met_ = false;
  std::uint64_t first_meeting_steps_ = 0;
};

}  // namespace

}  // namespace search

RouteResult find_route_bidirectional(const graph::MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                                     const RoutingProfile& profile, std::uint64_t max_steps) {
  search::require_route_node(graph, start);
  search::require_route_node(graph, end);
  return with_edge_cost(profile, [&](const auto& cost) {
    const search::ScratchLease<search::Scratch> scratch;
    return search::BidirectionalSearch(graph, start, end, cost, *scratch).run(max_steps);
  });
}

}  // namespace ventaro_routing
