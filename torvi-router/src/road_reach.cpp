#include "torvi_router/road_reach.hpp"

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
  double cost = std::numeric_limits<double>::infinity();
  double energy_wh = 0.0;
  double length_m = 0.0;
};

template <class EdgeCost>
std::unordered_map<std::uint32_t, RoadReach> search(const ventaro_routing::graph::MappedGraph& graph,
                                                    const EdgeCost& edge_cost,
                                                    const ventaro_routing::EvProfile& forecast_profile,
                                                    std::uint32_t from, double budget_wh,
                                                    std::unordered_set<std::uint32_t> wanted) {
  std::unordered_map<std::uint32_t, RoadReach> reached;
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
    if (cost > here.cost) continue;  // stale
    // The road the search takes here spends more than the budget: nothing beyond it counts.
    if (!(here.energy_wh <= budget_wh)) continue;
    if (wanted.erase(node) > 0) {
      reached.emplace(node, RoadReach{here.energy_wh, here.length_m});
      if (wanted.empty()) break;
    }
    for (const std::uint32_t index : graph.out_edge_range(node)) {
      const auto edge = graph.edge(index);
      if (edge.access > kHighestDrivableAccess || edge.target >= roads.size()) continue;
      const double edge_cost_here = edge_cost.cost(edge);
      if (!(edge_cost_here < ventaro_routing::kImpassableCost)) continue;
      const double next_cost = cost + edge_cost_here;
      if (!(next_cost < roads[edge.target].cost)) continue;
      roads[edge.target] = RoadTo{
          next_cost,
          here.energy_wh + soc_forecast::simulate_edge(graph, forecast_profile, edge, edge.target).energy_wh,
          here.length_m + edge.length_m};
      queue.emplace(next_cost, edge.target);
    }
  }
  return reached;
}

}  // namespace

std::unordered_map<std::uint32_t, RoadReach> reach_by_road(
    const ventaro_routing::graph::MappedGraph& graph, const ventaro_routing::RoutingProfile& search_profile,
    const ventaro_routing::EvProfile& forecast_profile, std::uint32_t from, double budget_wh,
    std::span<const std::uint32_t> targets) {
  const std::uint32_t nodes = graph.node_count();
  std::unordered_set<std::uint32_t> wanted;
  for (const std::uint32_t target : targets) {
    if (target < nodes) wanted.insert(target);
  }
  if (from >= nodes || wanted.empty() || !(budget_wh >= 0.0)) return {};
  return ventaro_routing::with_edge_cost(search_profile, [&](const auto& edge_cost) {
    return search(graph, edge_cost, forecast_profile, from, budget_wh, std::move(wanted));
  });
}

}  // namespace torvi_router
