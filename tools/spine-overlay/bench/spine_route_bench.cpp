// A long route over the spine overlay against one direct search over the same road graph:
// a synthetic lattice of about 1.1 million nodes, 120 m between intersections, cut into
// clusters of 64 x 64 intersections whose skeleton is every 16th street line (the primary
// roads and motorways). Without turn restrictions every search is bidirectional; with
// them (argument 1) every search runs over (node, incoming edge) states.

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "spine_overlay/route.hpp"
#include "spine_overlay/spine.hpp"
#include "synthetic_graph.hpp"
#include "synthetic_overlay.hpp"
#include "ventaro_routing/log.hpp"
#include "ventaro_routing/router.hpp"

namespace {

using ventaro_routing::RoutingProfile;
using ventaro_routing::graph::MappedGraph;

constexpr std::uint32_t kSide = 1000;  // intersections per row and column
constexpr double kSpacingM = 120.0;
constexpr std::uint64_t kBudget = 30'000'000;  // what the service gives every search
constexpr std::uint32_t kFrom = 20 * kSide + 20;
constexpr std::uint32_t kTo = 980 * kSide + 980;  // about 160 km away, diagonally

struct Network {
  test_support::TempFile graph_file;
  test_support::TempFile overlay_file;
  MappedGraph graph;
  spine_overlay::SpineOverlay overlay;
  RoutingProfile profile;
};

Network* build_network(bool with_turn_restrictions) {
  ventaro_routing::log::set_sink(std::make_shared<spdlog::sinks::null_sink_mt>());
  test_support::SyntheticGraphOptions options;
  options.rows = kSide;
  options.cols = kSide;
  options.spacing_m = kSpacingM;
  if (with_turn_restrictions) {
    options.restriction_pairs = 20'000;
    options.restriction_triples = 5'000;
  }
  test_support::GraphWriter writer = test_support::synthetic_road_graph(options);
  auto graph_file = writer.write();
  auto overlay_file = test_support::write_overlay(
      test_support::synthetic_spine_overlay(writer, {.side = kSide, .spacing_m = kSpacingM}));
  auto graph = MappedGraph::open(graph_file.path());
  auto overlay = spine_overlay::SpineOverlay::open(overlay_file.path(), graph);
  return new Network{std::move(graph_file), std::move(overlay_file), std::move(graph), std::move(overlay),
                     ventaro_routing::EvProfile::from_config({})};
}

// Built once per kind, on first use, and kept for the whole run.
const Network& network(bool with_turn_restrictions) {
  static Network* plain = nullptr;
  static Network* restricted = nullptr;
  Network*& built = with_turn_restrictions ? restricted : plain;
  if (built == nullptr) built = build_network(with_turn_restrictions);
  return *built;
}

// The search steps of the spine route's road searches, made again one by one: the two
// access searches and, per hop of the cluster path, the search to the exit and the one
// across the candidate, then the one to the end.
std::uint64_t spine_route_steps(const Network& net) {
  const auto search = [&](std::uint32_t from, std::uint32_t to, std::optional<std::int64_t> approach) {
    return ventaro_routing::find_route_with_approach(net.graph, from, to, net.profile, kBudget, approach);
  };
  const auto arrival = [&](const ventaro_routing::RouteResult& leg) -> std::optional<std::int64_t> {
    if (leg.nodes.size() < 2) return std::nullopt;
    return net.graph.osm_id(leg.nodes[leg.nodes.size() - 2]);
  };
  const auto start = *spine_overlay::nearest_skeleton_node(net.graph, net.overlay, kFrom);
  const auto end = *spine_overlay::nearest_skeleton_node(net.graph, net.overlay, kTo);
  std::uint64_t steps = search(kFrom, start, std::nullopt).steps + search(end, kTo, std::nullopt).steps;
  const auto path = spine_overlay::route::macro_dijkstra(
      net.overlay, net.graph, net.profile, *net.overlay.cluster_of(start), *net.overlay.cluster_of(end));
  std::uint32_t current = start;
  std::optional<std::int64_t> approach;
  for (const std::uint32_t index : path->candidates) {
    const auto& candidate = net.overlay.candidate(index);
    const auto to_exit = search(current, candidate.exit_node, approach);
    const auto across = search(candidate.exit_node, candidate.entry_node, arrival(to_exit));
    steps += to_exit.steps + across.steps;
    current = candidate.entry_node;
    approach = arrival(across);
  }
  return steps + search(current, end, approach).steps;
}

void BM_SpineRoute(benchmark::State& state) {
  const Network& net = network(state.range(0) != 0);
  spine_overlay::SpineRoute route;
  for (auto _ : state) {
    route = spine_overlay::try_spine_global_route(net.graph, net.overlay, net.profile, kFrom, kTo, kBudget);
    benchmark::DoNotOptimize(route);
  }
  state.counters["path_nodes"] = static_cast<double>(route.node_path.size());
  state.counters["cost"] = route.cost;
  state.counters["length_km"] = route.length_m / 1000.0;
  state.counters["search_steps"] = static_cast<double>(spine_route_steps(net));
  state.counters["graph_nodes"] = net.graph.node_count();
}
BENCHMARK(BM_SpineRoute)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DirectSearch(benchmark::State& state) {
  const Network& net = network(state.range(0) != 0);
  ventaro_routing::RouteResult result;
  for (auto _ : state) {
    result =
        ventaro_routing::find_route_with_approach(net.graph, kFrom, kTo, net.profile, kBudget, std::nullopt);
    benchmark::DoNotOptimize(result);
  }
  state.counters["path_nodes"] = static_cast<double>(result.nodes.size());
  state.counters["cost"] = result.cost;
  state.counters["length_km"] =
      spine_overlay::stitch::graph_path_length_m_pub(net.graph, result.nodes) / 1000.0;
  state.counters["search_steps"] = static_cast<double>(result.steps);
  state.counters["graph_nodes"] = net.graph.node_count();
}
BENCHMARK(BM_DirectSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
