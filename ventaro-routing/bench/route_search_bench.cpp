// Search steps per second of the three route search modes on a synthetic road network
// of about 1.1 million nodes (a 1000 x 1000 street lattice with spurs).
//
//   bench_route_search_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "synthetic_graph.hpp"
#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/router.hpp"

namespace {

using ventaro_routing::RouteFindError;
using ventaro_routing::RouteResult;
using ventaro_routing::graph::MappedGraph;

constexpr std::uint32_t kSide = 1000;
constexpr std::uint64_t kMaxSteps = 30'000'000;

enum Mode : int { kEdgeState, kPreviousNode, kBidirectional };

struct BenchGraph {
  test_support::TempFile file;
  MappedGraph graph;
};

// One graph per mode, built on first use: restriction pairs select the edge-state
// search, triples alone the previous-node search, none the bidirectional search.
const MappedGraph& graph_for(Mode mode) {
  static std::map<Mode, std::unique_ptr<BenchGraph>> graphs;
  auto& slot = graphs[mode];
  if (!slot) {
    test_support::SyntheticGraphOptions options;
    options.rows = kSide;
    options.cols = kSide;
    options.restriction_pairs = mode == kEdgeState ? 20'000 : 0;
    options.restriction_triples = mode == kBidirectional ? 0 : 20'000;
    test_support::TempFile file = test_support::synthetic_road_graph(options).write();
    MappedGraph graph = MappedGraph::open(file.path());
    slot = std::make_unique<BenchGraph>(BenchGraph{std::move(file), std::move(graph)});
  }
  return slot->graph;
}

// Random lattice node pairs `span` rows and columns apart (about 120 m each).
std::vector<std::array<std::uint32_t, 2>> queries(std::uint32_t span) {
  std::mt19937_64 random(span);
  std::uniform_int_distribution<std::uint32_t> corner(0, kSide - 1 - span);
  std::vector<std::array<std::uint32_t, 2>> pairs;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t row = corner(random);
    const std::uint32_t col = corner(random);
    pairs.push_back({row * kSide + col, (row + span) * kSide + col + span});
  }
  return pairs;
}

void BM_RouteSearch(benchmark::State& state) {
  const auto mode = static_cast<Mode>(state.range(0));
  const auto span = static_cast<std::uint32_t>(state.range(1));
  const MappedGraph& graph = graph_for(mode);
  const ventaro_routing::RoutingProfile profile =
      ventaro_routing::EvProfile::from_config(ventaro_routing::EvConfig{});
  const auto pairs = queries(span);
  std::uint64_t steps = 0;
  std::uint64_t path_nodes = 0;
  for (auto _ : state) {
    for (const auto& [start, end] : pairs) {
      try {
        const RouteResult result =
            ventaro_routing::find_route_with_approach(graph, start, end, profile, kMaxSteps, std::nullopt);
        steps += result.steps;
        path_nodes += result.nodes.size();
      } catch (const RouteFindError& error) {
        state.SkipWithError(error.what());
        return;
      }
    }
  }
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
  state.counters["steps/route"] =
      benchmark::Counter(static_cast<double>(steps) / static_cast<double>(state.iterations() * pairs.size()));
  state.counters["nodes/route"] =
      benchmark::Counter(static_cast<double>(path_nodes) / static_cast<double>(state.iterations() * pairs.size()));
}

void register_modes(benchmark::internal::Benchmark* bench) {
  for (const int mode : {kEdgeState, kPreviousNode, kBidirectional}) {
    for (const int span : {100, 400}) bench->Args({mode, span});
  }
}

BENCHMARK(BM_RouteSearch)->Apply(register_modes)->ArgNames({"mode", "span"})->Unit(benchmark::kMillisecond);

}  // namespace
