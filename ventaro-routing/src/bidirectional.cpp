#include "ventaro_routing/bidirectional.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "lazy_zeroed_array.hpp"
#include "search_support.hpp"
#include "ventaro_routing/edge_cost.hpp"
#include "ventaro_routing/log.hpp"

namespace ventaro_routing {

namespace search {

namespace {

// One side's best cost, tree parent and closed flag per node, in lazily zeroed memory:
// all-zero bytes read as "unreached, no parent, open", so a search over a large graph
// pays only for the nodes it touches.
class SearchState {
 public:
  explicit SearchState(std::uint32_t node_count) : slots_(node_count) {}

  [[nodiscard]] double dist(std::uint32_t node) const {
    return std::bit_cast<double>(slots_[node].dist_bits ^ kUnreachedBits);
  }
  [[nodiscard]] std::uint32_t parent(std::uint32_t node) const { return ~slots_[node].parent_bits; }
  [[nodiscard]] bool closed(std::uint32_t node) const { return slots_[node].closed != 0; }

  void set_dist(std::uint32_t node, double dist) {
    slots_[node].dist_bits = std::bit_cast<std::uint64_t>(dist) ^ kUnreachedBits;
  }
  void set_parent(std::uint32_t node, std::uint32_t parent) { slots_[node].parent_bits = ~parent; }
  void close(std::uint32_t node) { slots_[node].closed = 1; }

 private:
  static constexpr std::uint64_t kUnreachedBits = std::bit_cast<std::uint64_t>(kUnreachedCost);

  struct Slot {
    std::uint64_t dist_bits;    // dist XOR kUnreachedCost
    std::uint32_t parent_bits;  // NOT parent
    std::uint32_t closed;
  };
  LazyZeroedArray<Slot> slots_;
};

struct Entry {
  double key;
  std::uint32_t node;
};

struct SmallerKey {
  bool operator()(const Entry& a, const Entry& b) const { return a.key < b.key; }
};

using Queue = MinHeap<Entry, SmallerKey>;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

template <class EdgeCost>
class BidirectionalSearch {
 public:
  BidirectionalSearch(const graph::MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                      const EdgeCost& cost)
      : graph_(graph),
        start_(start),
        end_(end),
        cost_(cost),
        access_(graph, start, end),
        towards_end_(graph, cost, end),
        towards_start_(graph, cost, start),
        forward_(graph.node_count()),
        backward_(graph.node_count()) {}

  RouteResult run(std::uint64_t max_steps) {
    forward_.set_dist(start_, 0.0);
    forward_queue_.push({towards_end_(start_), start_});
    backward_.set_dist(end_, 0.0);
    backward_queue_.push({towards_start_(end_), end_});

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
    if (forward_.closed(u)) return;
    forward_.close(u);
    meet_at(u, forward_.dist(u), backward_.dist(u));
    const double dist_u = forward_.dist(u);
    for (const std::uint32_t x : graph_.out_edge_range(u)) {
      const graph::EdgeView edge = graph_.edge(x);
      const std::uint32_t v = edge.target;
      double g = 0.0;
      if (!relaxed_cost(edge, u, v, dist_u, g) || !(g < forward_.dist(v))) continue;
      forward_.set_dist(v, g);
      forward_.set_parent(v, u);
      forward_queue_.push({g + towards_end_(v), v});
    }
  }

  void expand_backward() {
    const std::uint32_t v = backward_queue_.pop().node;
    ++steps_;
    if (backward_.closed(v)) return;
    backward_.close(v);
    meet_at(v, backward_.dist(v), forward_.dist(v));
    const double dist_v = backward_.dist(v);
    for (const graph::InEdge in : graph_.in_edges(v)) {
      const graph::EdgeView edge = graph_.edge(in.edge);
      const std::uint32_t s = in.source;
      double g = 0.0;
      if (!relaxed_cost(edge, s, v, dist_v, g) || !(g < backward_.dist(s))) continue;
      backward_.set_dist(s, g);
      backward_.set_parent(s, v);
      backward_queue_.push({g + towards_start_(s), s});
    }
  }

  // The cost of reaching the far end of an edge from `dist_near`; false when the edge
  // cannot be used.
  bool relaxed_cost(const graph::EdgeView& edge, std::uint32_t from, std::uint32_t to, double dist_near,
                    double& g) const {
    if (AccessRule::never_admits(edge.access)) return false;
    const float cost = cost_.cost(edge);
    if (cost >= kImpassableCost) return false;
    double surcharge = 0.0;
    if (!access_.admits(edge.access, cost, from, to, surcharge)) return false;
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
  SearchState forward_;
  SearchState backward_;
  Queue forward_queue_;
  Queue backward_queue_;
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
    return search::BidirectionalSearch(graph, start, end, cost).run(max_steps);
  });
}

}  // namespace ventaro_routing
