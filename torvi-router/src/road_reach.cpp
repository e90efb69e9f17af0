#include "torvi_router/road_reach.hpp"

#include <functional>
#include <limits>
#include <queue>
#include <unordered_set>
#include <utility>
#include <vector>

#include "torvi_router/soc_forecast.hpp"
#include "ventaro_routing/cancellation.hpp"

namespace torvi_router {
namespace {

// Access classes above this are never driven (private roads and the like).
constexpr std::uint8_t kHighestDrivableAccess = 4;

}  // namespace

std::unordered_map<std::uint32_t, RoadReach> reach_by_road(const ventaro_routing::graph::MappedGraph& graph,
                                                           const ventaro_routing::EvProfile& profile,
                                                           std::uint32_t from, double budget_wh,
                                                           std::span<const std::uint32_t> targets) {
  std::unordered_map<std::uint32_t, RoadReach> reached;
  const std::uint32_t nodes = graph.node_count();
  std::unordered_set<std::uint32_t> wanted;
  for (const std::uint32_t target : targets) {
    if (target < nodes) wanted.insert(target);
  }
  if (from >= nodes || wanted.empty() || !(budget_wh >= 0.0)) return reached;

  std::vector<double> energy_wh(nodes, std::numeric_limits<double>::infinity());
  std::vector<double> length_m(nodes, 0.0);
  using Entry = std::pair<double, std::uint32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
  energy_wh[from] = 0.0;
  queue.emplace(0.0, from);
  std::uint64_t steps = 0;
  while (!queue.empty()) {
    ventaro_routing::check_cancelled_every_interval(++steps);
    const auto [spent_wh, node] = queue.top();
    queue.pop();
    if (spent_wh > energy_wh[node]) continue;  // stale
    if (spent_wh > budget_wh) break;
    if (wanted.erase(node) > 0) {
      reached.emplace(node, RoadReach{spent_wh, length_m[node]});
      if (wanted.empty()) break;
    }
    for (const std::uint32_t index : graph.out_edge_range(node)) {
      const auto edge = graph.edge(index);
      if (edge.access > kHighestDrivableAccess || edge.target >= nodes) continue;
      const double next_wh =
          spent_wh + soc_forecast::simulate_edge(graph, profile, edge, edge.target).energy_wh;
      if (next_wh < energy_wh[edge.target]) {
        energy_wh[edge.target] = next_wh;
        length_m[edge.target] = length_m[node] + edge.length_m;
        queue.emplace(next_wh, edge.target);
      }
    }
  }
  return reached;
}

}  // namespace torvi_router
