// Search steps per second of the three route search modes on a synthetic road network
// of about 1.1 million nodes (a 1000 x 1000 street lattice with spurs), each next to a
// textbook one-to-one Dijkstra over the same graph file and pairs, run interleaved in
// the same process: "ratio" is the mode's steps per second over the baseline's settled
// nodes per second, which moves far less with the machine's load than either figure. Both
// are timed in the thread's CPU time, so that time spent waiting for a core on a busy
// machine counts for neither.
//
//   bench_route_search_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <vector>

#include "synthetic_graph.hpp"
#include "ventaro_routing/byte_reader.hpp"
#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/mapped_file.hpp"
#include "ventaro_routing/router.hpp"

namespace {

// The calling thread's CPU time.
struct ThreadClock {
  using time_point = double;  // seconds
  static time_point now() {
    timespec at{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
    return static_cast<double>(at.tv_sec) + 1e-9 * static_cast<double>(at.tv_nsec);
  }
};
using Clock = ThreadClock;
using ventaro_routing::read_le;
using ventaro_routing::RouteFindError;
using ventaro_routing::RouteResult;
using ventaro_routing::graph::MappedGraph;

constexpr std::uint32_t kSide = 1000;
constexpr std::uint64_t kMaxSteps = 30'000'000;

enum Mode : int { kEdgeState, kPreviousNode, kBidirectional };

// The textbook one-to-one Dijkstra: a binary heap with lazy deletion, 64-bit integer keys
// summed from the stored edge lengths (decimetres), node and edge records read in place
// from its own map of the graph file. Its arrays are sized once and reset per query over
// the nodes it touched.
class BaselineDijkstra {
 public:
  BaselineDijkstra(const std::filesystem::path& path, const MappedGraph& graph)
      : file_(ventaro_routing::MappedFile::map(path, "open", "map")),
        node_count_(graph.node_count()),
        edge_count_(graph.edge_count()),
        node_record_size_(graph.node_record_size()),
        edge_record_size_(graph.edge_record_size()),
        distance_(graph.node_count(), kUnreached) {
    edges_at_ = 64 + std::uint64_t{node_count_} * (node_record_size_ + 8);
    const std::uint64_t cells = std::uint64_t{graph.grid_rows()} * graph.grid_cols();
    long_lengths_at_ = edges_at_ + std::uint64_t{edge_count_} * edge_record_size_ + (cells + 1) * 4 +
                       std::uint64_t{node_count_} * 4;
  }

  // The number of nodes settled until `end` was; the whole reachable graph when never.
  std::uint64_t settle(std::uint32_t start, std::uint32_t end) {
    using Item = std::pair<std::uint64_t, std::uint32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    std::uint64_t settled = 0;
    reach(start, 0);
    queue.push({0, start});
    while (!queue.empty()) {
      const auto [key, u] = queue.top();
      queue.pop();
      if (key > distance_[u]) continue;
      ++settled;
      if (u == end) break;
      const std::uint32_t last = u + 1 < node_count_ ? first_out(u + 1) : edge_count_;
      for (std::uint32_t x = first_out(u); x < last; ++x) {
        const std::byte* record = file_.data() + edges_at_ + std::uint64_t{x} * edge_record_size_;
        const auto v = read_le<std::uint32_t>(record);
        const std::uint64_t next = key + length_dm(record);
        if (next < distance_[v]) {
          reach(v, next);
          queue.push({next, v});
        }
      }
    }
    for (const std::uint32_t node : touched_) distance_[node] = kUnreached;
    touched_.clear();
    return settled;
  }

 private:
  static constexpr std::uint64_t kUnreached = std::numeric_limits<std::uint64_t>::max();

  [[nodiscard]] std::uint32_t first_out(std::uint32_t node) const {
    return read_le<std::uint32_t>(file_.data() + 64 + std::uint64_t{node} * node_record_size_ + 8);
  }
  [[nodiscard]] std::uint64_t length_dm(const std::byte* record) const {
    const auto field = read_le<std::uint16_t>(record + 4);
    if ((read_le<std::uint8_t>(record + 8) & 0x10U) == 0) return field;
    const auto metres = read_le<float>(file_.data() + long_lengths_at_ + std::uint64_t{field} * 4);
    return static_cast<std::uint64_t>(metres * 10.0f);
  }
  void reach(std::uint32_t node, std::uint64_t distance) {
    if (distance_[node] == kUnreached) touched_.push_back(node);
    distance_[node] = distance;
  }

  ventaro_routing::MappedFile file_;
  std::uint32_t node_count_;
  std::uint32_t edge_count_;
  std::uint64_t node_record_size_;
  std::uint64_t edge_record_size_;
  std::uint64_t edges_at_ = 0;
  std::uint64_t long_lengths_at_ = 0;
  std::vector<std::uint64_t> distance_;
  std::vector<std::uint32_t> touched_;
};

struct BenchGraph {
  test_support::TempFile file;
  MappedGraph graph;
};

// One graph per mode, built on first use: restriction pairs select the edge-state
// search, triples alone the previous-node search, none the bidirectional search.
const BenchGraph& graph_for(Mode mode) {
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
  return *slot;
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

double seconds_since(Clock::time_point start) { return Clock::now() - start; }

void BM_RouteSearch(benchmark::State& state) {
  const auto mode = static_cast<Mode>(state.range(0));
  const auto span = static_cast<std::uint32_t>(state.range(1));
  const BenchGraph& bench_graph = graph_for(mode);
  const MappedGraph& graph = bench_graph.graph;
  BaselineDijkstra baseline(bench_graph.file.path(), graph);
  const ventaro_routing::RoutingProfile profile =
      ventaro_routing::EvProfile::from_config(ventaro_routing::EvConfig{});
  const auto pairs = queries(span);
  std::uint64_t steps = 0;
  std::uint64_t path_nodes = 0;
  std::uint64_t settled = 0;
  double search_s = 0.0;
  double baseline_s = 0.0;
  for (auto _ : state) {
    for (const auto& [start, end] : pairs) {
      try {
        const auto search_start = Clock::now();
        const RouteResult result =
            ventaro_routing::find_route_with_approach(graph, start, end, profile, kMaxSteps, std::nullopt);
        search_s += seconds_since(search_start);
        steps += result.steps;
        path_nodes += result.nodes.size();
      } catch (const RouteFindError& error) {
        state.SkipWithError(error.what());
        return;
      }
      const auto baseline_start = Clock::now();
      settled += baseline.settle(start, end);
      baseline_s += seconds_since(baseline_start);
    }
  }
  const double steps_per_s = static_cast<double>(steps) / search_s;
  const double settled_per_s = static_cast<double>(settled) / baseline_s;
  const double routes = static_cast<double>(state.iterations() * pairs.size());
  state.counters["steps/s"] = steps_per_s;
  state.counters["baseline_settled/s"] = settled_per_s;
  state.counters["ratio"] = steps_per_s / settled_per_s;
  state.counters["steps/route"] = static_cast<double>(steps) / routes;
  state.counters["nodes/route"] = static_cast<double>(path_nodes) / routes;
}

void register_modes(benchmark::internal::Benchmark* bench) {
  for (const int mode : {kEdgeState, kPreviousNode, kBidirectional}) {
    for (const int span : {100, 400}) bench->Args({mode, span});
  }
}

BENCHMARK(BM_RouteSearch)->Apply(register_modes)->ArgNames({"mode", "span"})->Unit(benchmark::kMillisecond);

}  // namespace
