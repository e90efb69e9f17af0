// Opening a million-node road graph with and without its embedded blocks, and
// nearest-node queries per second.

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>

#include <memory>
#include <random>

#include "synthetic_graph.hpp"
#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/log.hpp"

namespace {

using ventaro_routing::graph::MappedGraph;

// The same 1000 x 1000 lattice (about 1.1 million nodes), with and without RCSR/MCCM.
const test_support::TempFile& graph_file(bool embedded_blocks) {
  // Built once, on first call, and shared by both open benchmarks and the nearest-node search.
  // Logging goes to a null sink so that it stays out of the timings.
  static const auto files = [] {
    ventaro_routing::log::set_sink(std::make_shared<spdlog::sinks::null_sink_mt>());
    test_support::SyntheticGraphOptions options;
    options.restriction_pairs = 20'000;
    options.restriction_triples = 5'000;
    test_support::GraphWriter writer = test_support::synthetic_road_graph(options);
    auto with_blocks = writer.write();
    // The same writer writes twice, so both files hold one graph and differ only in the
    // trailing-blocks setting.
    writer.trailing_blocks(false);
    auto without_blocks = writer.write();
    return std::pair{std::move(with_blocks), std::move(without_blocks)};
  }();
  return embedded_blocks ? files.first : files.second;
}

void open_graph(benchmark::State& state, bool embedded_blocks) {
  const auto& file = graph_file(embedded_blocks);
  for (auto _ : state) {
    MappedGraph graph = MappedGraph::open(file.path());
    // Keeps the open and the node count from being optimised away.
    benchmark::DoNotOptimize(graph.node_count());
  }
  // The counts come from a separate open outside the timed loop.
  const MappedGraph graph = MappedGraph::open(file.path());
  state.counters["nodes"] = graph.node_count();
  state.counters["edges"] = graph.edge_count();
}

void BM_OpenWithEmbeddedBlocks(benchmark::State& state) { open_graph(state, true); }
void BM_OpenComputingBlocks(benchmark::State& state) { open_graph(state, false); }
BENCHMARK(BM_OpenWithEmbeddedBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenComputingBlocks)->Unit(benchmark::kMillisecond);

// Random points over the graph's extent, snapped to routable nodes within 5 km.
void BM_FindNearestRoutable(benchmark::State& state) {
  static const MappedGraph graph = MappedGraph::open(graph_file(true).path());
  const auto& grid = graph.grid();
  // Multiplying the cell size by the rows and columns spans the whole grid rectangle. Some points
  // may have no routable node within 5 km, so "found" can fall below 1.
  const double lat_span = grid.cell_size_deg * grid.rows;
  const double lon_span = grid.cell_size_deg * grid.cols;
  // The fixed seed gives the same 4096 points on every run.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::pair<double, double>> queries(4096);
  for (auto& [lat, lon] : queries) {
    lat = grid.origin_lat + unit(random) * lat_span;
    lon = grid.origin_lon + unit(random) * lon_span;
  }
  const auto routable = [](std::uint32_t node) { return graph.is_routable(node); };
  std::size_t next = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    // The index wraps round the 4096 points, so any iteration count reuses them in order.
    const auto& [lat, lon] = queries[next++ % queries.size()];
    const auto hit = graph.find_nearest(routable, lat, lon, 5000.0);
    found += hit.has_value();
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations());
  // The fraction of queries that returned a node.
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FindNearestRoutable);

}  // namespace
