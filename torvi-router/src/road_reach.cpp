/*
 * Runs two bounded Dijkstra searches over the mapped road graph, both ordered by the routing
 * profile's edge cost, and each stops once every wanted node is settled. reach_by_road searches
 * forward from a node and reports, for each target, the forecast energy and length of its
 * cheapest-cost road, within an energy budget. trip_left_by_road searches backwards over incoming
 * edges from a stretch of a route. For each target it reports the length of the way back to the
 * route plus the trip left from the joining point. Both skip edges above the drivable access class
 * and impassable edges, poll for cancellation, and return an empty map on invalid input.
 */
#include "torvi_router/road_reach.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_set>
#include <utility>
#include <vector>

#include "torvi_router/soc_forecast.hpp"
#include "ventaro_routing/cancellation.hpp"
#include "ventaro_routing/edge_cost.hpp"

namespace torvi_router {
namespace {

// Access classes above this are never driven (private roads and the like).
constexpr std::uint8_t kHighestDrivableAccess = 4;

// What the search knows of the road to a node: its search cost, and the energy the forecast
// spends on it and its length.
struct RoadTo {
  // Infinity marks a node not yet reached.
  double cost = std::numeric_limits<double>::infinity();
  // Summed along the cheapest-cost road, which need not be the road spending least energy.
  double energy_wh = 0.0;
  double length_m = 0.0;
};

// Forward Dijkstra from `from`; `wanted` is taken by value and consumed, so each target is
// reported once.
template <class EdgeCost>
std::unordered_map<std::uint32_t, RoadReach> search(const ventaro_routing::graph::MappedGraph& graph,
                                                    const EdgeCost& edge_cost,
                                                    const ventaro_routing::EvProfile& forecast_profile,
                                                    std::uint32_t from, double budget_wh,
                                                    std::unordered_set<std::uint32_t> wanted) {
  std::unordered_map<std::uint32_t, RoadReach> reached;
  // Indexed by node id; `from` must be below node_count, which reach_by_road checks.
  std::vector<RoadTo> roads(graph.node_count());
  using Entry = std::pair<double, std::uint32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
  roads[from].cost = 0.0;
  queue.emplace(0.0, from);
  std::uint64_t steps = 0;
  while (!queue.empty()) {
    ventaro_routing::check_cancelled_every_interval(++steps);
    const auto [cost, node] = queue.top();
    queue.pop();
    const RoadTo here = roads[node];
    // Lazy deletion: a node is pushed again whenever its cost improves, and only the entry with
    // its current cost is handled.
    if (cost > here.cost) continue;  // stale
    // The road the search takes here spends more than the budget: nothing beyond it counts.
    if (!(here.energy_wh <= budget_wh)) continue;
    if (wanted.erase(node) > 0) {
      reached.emplace(node, RoadReach{here.energy_wh, here.length_m});
      // Stops early once every target is settled.
      if (wanted.empty()) break;
    }
    for (const std::uint32_t index : graph.out_edge_range(node)) {
      const auto edge = graph.edge(index);
      // The target bound guards the roads vector against out-of-range ids.
      if (edge.access > kHighestDrivableAccess || edge.target >= roads.size()) continue;
      const double edge_cost_here = edge_cost.cost(edge);
      // The negated test also drops NaN costs.
      if (!(edge_cost_here < ventaro_routing::kImpassableCost)) continue;
      const double next_cost = cost + edge_cost_here;
      // Only a strictly cheaper road replaces a known one, so on a tie the first road found stays.
      if (!(next_cost < roads[edge.target].cost)) continue;
      // The forecast energy is computed per relaxation, with the edge's target passed for the
      // junction delay.
      roads[edge.target] = RoadTo{
          next_cost,
          here.energy_wh + soc_forecast::simulate_edge(graph, forecast_profile, edge, edge.target).energy_wh,
          here.length_m + edge.length_m};
      queue.emplace(next_cost, edge.target);
    }
  }
  return reached;
}

// What the search back from the route knows of the road on from a node: its search cost to the
// trip's end, the length of its way back to the route, and the trip left from where it gets there.
struct RoadOn {
  double cost = std::numeric_limits<double>::infinity();
  double way_back_m = 0.0;
  double left_m = 0.0;
};

// The search cost and length of the road along `path` from each of its nodes to its end, by the
// cheapest edge between each two nodes that follow each other.
template <class EdgeCost>
std::vector<RoadOn> along_path_to_end(const ventaro_routing::graph::MappedGraph& graph,
                                      const EdgeCost& edge_cost, std::span<const std::uint32_t> path) {
  // The last node starts at zero cost and zero length; each earlier node adds the step to its
  // successor.
  std::vector<RoadOn> to_end(path.size(), RoadOn{0.0, 0.0, 0.0});
  // Walks backwards over i = size-1 down to 1, filling entry i-1 from entry i.
  for (std::size_t i = path.size(); i-- > 1;) {
    RoadOn step;
    for (const std::uint32_t index : graph.out_edge_range(path[i - 1])) {
      const auto edge = graph.search_edge(index);
      const double cost = edge_cost.cost(edge);
      // Between parallel edges from path[i-1] to path[i], the one with the lowest cost is kept.
      if (edge.target == path[i] && cost < step.cost) step = RoadOn{cost, 0.0, edge.length_m};
    }
    // With no passable edge the step adds nothing, so the node inherits its successor's cost and
    // length.
    if (!(step.cost < ventaro_routing::kImpassableCost)) step = RoadOn{0.0, 0.0, 0.0};
    // Example: path A,B,C, with A→B costing 5 over 100 m and B→C costing 3 over 50 m, gives C
    // {0,0,0}, B {3,0,50} and A {8,0,150}.
    to_end[i - 1] = RoadOn{to_end[i].cost + step.cost, 0.0, to_end[i].left_m + step.left_m};
  }
  return to_end;
}

// Backward Dijkstra seeded from the route; costs run from a node to the trip's end, so targets
// join the route where the cost left is lowest.
template <class EdgeCost>
std::unordered_map<std::uint32_t, double> search_back(const ventaro_routing::graph::MappedGraph& graph,
                                                      const EdgeCost& edge_cost,
                                                      std::span<const std::uint32_t> path, double from_m,
                                                      double to_m, double max_way_back_m,
                                                      std::unordered_set<std::uint32_t> wanted) {
  std::unordered_map<std::uint32_t, RoadOn> roads;
  using Entry = std::pair<double, std::uint32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
  // Keeps the cheapest road per node; roads[node] default-inserts an infinite cost for unseen
  // nodes.
  const auto offer = [&](std::uint32_t node, const RoadOn& road) {
    RoadOn& known = roads[node];
    if (!(road.cost < known.cost)) return;
    known = road;
    queue.emplace(road.cost, node);
  };
  const std::vector<RoadOn> to_end = along_path_to_end(graph, edge_cost, path);
  // The first node's remaining length is the whole route length.
  const double length_m = to_end.front().left_m;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Distance along the route from its start, e.g. 150 - 50 = 100 for B in the example above.
    const double along_m = length_m - to_end[i].left_m;
    // Only route nodes between from_m and to_m, both inclusive, seed the search.
    if (along_m >= from_m && along_m <= to_m) offer(path[i], to_end[i]);
  }
  std::unordered_map<std::uint32_t, double> reached;
  std::uint64_t steps = 0;
  while (!queue.empty()) {
    ventaro_routing::check_cancelled_every_interval(++steps);
    const auto [cost, node] = queue.top();
    queue.pop();
    const RoadOn here = roads[node];
    if (cost > here.cost) continue;  // stale
    if (wanted.erase(node) > 0) {
      // The reported figure is the detour back to the route plus the route length left from the
      // joining point.
      reached.emplace(node, here.way_back_m + here.left_m);
      if (wanted.empty()) break;
    }
    // Incoming edges are followed, so each step costs the drive from in.source towards the route.
    for (const auto in : graph.in_edges(node)) {
      const auto edge = graph.search_edge(in.edge);
      if (edge.access() > kHighestDrivableAccess) continue;
      const double edge_cost_here = edge_cost.cost(edge);
      const double way_back_m = here.way_back_m + edge.length_m;
      // The way-back limit prunes nodes; left_m is carried over unchanged from the joining point.
      if (!(edge_cost_here < ventaro_routing::kImpassableCost) || !(way_back_m <= max_way_back_m)) continue;
      offer(in.source, RoadOn{cost + edge_cost_here, way_back_m, here.left_m});
    }
  }
  return reached;
}

// Ids outside the graph are dropped and duplicates collapse.
std::unordered_set<std::uint32_t> nodes_of_graph(const ventaro_routing::graph::MappedGraph& graph,
                                                 std::span<const std::uint32_t> targets) {
  std::unordered_set<std::uint32_t> wanted;
  for (const std::uint32_t target : targets) {
    if (target < graph.node_count()) wanted.insert(target);
  }
  return wanted;
}

}  // namespace

std::unordered_map<std::uint32_t, RoadReach> reach_by_road(
    const ventaro_routing::graph::MappedGraph& graph, const ventaro_routing::RoutingProfile& search_profile,
    const ventaro_routing::EvProfile& forecast_profile, std::uint32_t from, double budget_wh,
    std::span<const std::uint32_t> targets) {
  std::unordered_set<std::uint32_t> wanted = nodes_of_graph(graph, targets);
  // The negated test rejects both a negative and a NaN budget.
  if (from >= graph.node_count() || wanted.empty() || !(budget_wh >= 0.0)) return {};
  // The search is instantiated for the edge-cost type that with_edge_cost hands to the generic
  // lambda.
  return ventaro_routing::with_edge_cost(search_profile, [&](const auto& edge_cost) {
    return search(graph, edge_cost, forecast_profile, from, budget_wh, std::move(wanted));
  });
}

std::unordered_map<std::uint32_t, double> trip_left_by_road(
    const ventaro_routing::graph::MappedGraph& graph, const ventaro_routing::RoutingProfile& search_profile,
    std::span<const std::uint32_t> path, double from_m, double to_m, double max_way_back_m,
    std::span<const std::uint32_t> targets) {
  std::unordered_set<std::uint32_t> wanted = nodes_of_graph(graph, targets);
  // Every path node is used as a graph index by along_path_to_end, so all of them must be in
  // range.
  if (wanted.empty() || path.empty() ||
      !std::ranges::all_of(path, [&](std::uint32_t node) { return node < graph.node_count(); }))
    return {};
  return ventaro_routing::with_edge_cost(search_profile, [&](const auto& edge_cost) {
    return search_back(graph, edge_cost, path, from_m, to_m, max_way_back_m, std::move(wanted));
  });
}

}  // namespace torvi_router
