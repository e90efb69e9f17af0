// Opening a large spine overlay: 10,000 clusters with 100 skeleton nodes each over a
// million-node graph, 40,000 candidates and their adjacency.

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>

#include <memory>

#include "overlay_writer.hpp"
#include "spine_overlay/overlay.hpp"
#include "synthetic_graph.hpp"
#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/log.hpp"

namespace {

using ventaro_routing::graph::MappedGraph;

struct Files {
  test_support::TempFile graph;
  test_support::TempFile overlay;
};

// Member k of cluster c is node (c * 100 + k) modulo the node count, so when the graph has fewer
// than a million nodes the members wrap around and nodes repeat across clusters.
test_support::OverlaySpec large_overlay(std::uint32_t nodes, std::uint32_t edges) {
  constexpr std::uint32_t side = 100;  // clusters per row and column
  test_support::OverlaySpec spec;
  spec.graph_node_count = nodes;
  spec.graph_edge_count = edges;
  spec.adjacency.resize(side * side);
  for (std::uint32_t cluster = 0; cluster < side * side; ++cluster) {
    // Centres step 0.01 degrees per row and column from 47, 9; for example, cluster 205 lies at
    // row 2, column 5, which is 47.02, 9.05.
    test_support::OverlayClusterSpec c{47.0F + 0.01F * static_cast<float>(cluster / side),
                                       9.0F + 0.01F * static_cast<float>(cluster % side),
                                       {}};
    for (std::uint32_t k = 0; k < 100; ++k) c.members.push_back((cluster * 100 + k) % nodes);
    spec.clusters.push_back(std::move(c));
    // The modulo wraps neighbours past the last cluster, so the first neighbour of cluster 9999 is
    // 0.
    for (const std::uint32_t neighbour :
         {cluster + 1, cluster + side, cluster + side * side - 1, cluster + 7}) {
      // Each adjacency entry records the index that its candidate receives on the next push, so
      // the two pushes must stay in this order.
      spec.adjacency[cluster].emplace_back(neighbour % (side * side),
                                           static_cast<std::uint32_t>(spec.candidates.size()));
      spec.candidates.push_back({.exit_node = (cluster * 100) % nodes,
                                 .entry_node = (neighbour * 100) % nodes,
                                 .ev_cost = 1000.0F});
    }
  }
  return spec;
}

const Files& files() {
  // Built on the first call and shared by both benchmarks, so the files are written once per run,
  // with log output discarded.
  static const Files built = [] {
    ventaro_routing::log::set_sink(std::make_shared<spdlog::sinks::null_sink_mt>());
    const auto writer = test_support::synthetic_road_graph({});
    return Files{writer.write(),
                 test_support::write_overlay(large_overlay(writer.node_count(), writer.edge_count()))};
  }();
  return built;
}

void BM_OpenOverlay(benchmark::State& state) {
  const auto graph = MappedGraph::open(files().graph.path());
  for (auto _ : state) {
    const auto overlay = spine_overlay::SpineOverlay::open(files().overlay.path(), graph);
    benchmark::DoNotOptimize(overlay.node_to_cluster().size());
  }
  // Opens the overlay once more after the timed loop, so the counter adds nothing to the measured
  // time.
  state.counters["skeleton_nodes"] = static_cast<double>(
      spine_overlay::SpineOverlay::open(files().overlay.path(), graph).node_to_cluster().size());
}
BENCHMARK(BM_OpenOverlay)->Unit(benchmark::kMillisecond);

void BM_ClusterOfNode(benchmark::State& state) {
  const auto graph = MappedGraph::open(files().graph.path());
  const auto overlay = spine_overlay::SpineOverlay::open(files().overlay.path(), graph);
  std::uint32_t node = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(overlay.cluster_of(node));
    // Stepping by 7919 modulo the node count spreads the lookups across the graph instead of
    // reading neighbouring nodes in order.
    node = (node + 7919) % graph.node_count();
  }
}
BENCHMARK(BM_ClusterOfNode);

}  // namespace
