// Random small graphs: every mode returns a path whose summed edge costs equal its
// reported cost, and on flat graphs whose edges are at least as long as the straight
// line (so the heuristic never overestimates) and where no restriction or U-turn
// penalty applies, all modes agree with a plain Dijkstra on the optimal cost.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "route_test_graph.hpp"
#include "synthetic_graph.hpp"
#include "ventaro_routing/geo.hpp"
#include "ventaro_routing/router.hpp"

namespace ventaro_routing {
namespace {

using route_tests::Mode;
using route_tests::OpenedGraph;

// Computes one edge's cost the way the router's profile does: an EV profile also takes the
// elevation at both ends of the edge, and any other profile goes through the car cost from class,
// posted speed, toll, country and length.
float edge_cost(const RoutingProfile& profile, const graph::EdgeView& edge) {
  if (const EvProfile* ev = profile.ev()) {
    return ev->compute_cost_inline(edge.road_class, posted_speed_limit(edge.speed_limit_kmh), edge.toll,
                                   edge.country, edge.length_m, edge.elev_from_m, edge.elev_to_m,
                                   edge.has_elevation);
  }
  return profile.car()->compute_cost_inline(edge.road_class, posted_speed_limit(edge.speed_limit_kmh),
                                            edge.toll, edge.country, edge.length_m);
}

// Textbook Dijkstra over the profile's string-keyed edge costs.
std::optional<double> dijkstra(const graph::MappedGraph& graph, const RoutingProfile& profile,
                               std::uint32_t start, std::uint32_t end) {
  std::vector<double> dist(graph.node_count(), std::numeric_limits<double>::infinity());
  using Item = std::pair<double, std::uint32_t>;
  // A min-heap on distance; with std::greater<> the smallest pair is on top, and equal distances
  // come out by lower node index.
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
  dist[start] = 0.0;
  queue.push({0.0, start});
  while (!queue.empty()) {
    const auto [d, u] = queue.top();
    queue.pop();
    // Lazy deletion: a cheaper entry for u was pushed after this one, so expanding this stale
    // entry again would only repeat work.
    if (d > dist[u]) continue;
    // The search returns when end is popped, not when it is first relaxed, because only then is
    // its distance final; with start == end this gives 0.
    if (u == end) return d;
    for (const std::uint32_t x : graph.out_edge_range(u)) {
      const graph::EdgeView edge = graph.edge(x);
      const double next = d + edge_cost(profile, edge);
      if (next < dist[edge.target]) {
        dist[edge.target] = next;
        queue.push({next, edge.target});
      }
    }
  }
  // The queue ran dry without popping end, so end is unreachable, and the caller then expects the
  // router to throw.
  return std::nullopt;
}

double path_cost(const graph::MappedGraph& graph, const RoutingProfile& profile,
                 const std::vector<std::uint32_t>& nodes) {
  double total = 0.0;
  // A path of a single node (start == end) has no steps and costs 0.
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
    // The random graphs have no parallel edges, so the edge between two consecutive nodes is the
    // only candidate.
    const auto edge = graph.find_edge(nodes[i], nodes[i + 1]);
    // A step that has no edge makes the sum NaN, and EXPECT_NEAR against NaN always fails, so an
    // invented step is caught.
    if (!edge) return std::numeric_limits<double>::quiet_NaN();
    total += edge_cost(profile, graph.edge(*edge));
  }
  return total;
}

// A random flat graph without loops or parallel edges; lengths exceed the straight line.
test_support::GraphWriter random_graph(std::mt19937_64& rng, std::uint32_t max_out_degree) {
  test_support::GraphWriter writer;
  // Between 2 and 30 nodes, placed inside a box of 0.01 degrees of latitude by 0.015 degrees of
  // longitude.
  const std::uint32_t node_count = std::uniform_int_distribution<std::uint32_t>(2, 30)(rng);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::uint32_t i = 0; i < node_count; ++i) {
    writer.add_node(static_cast<float>(48.0 + 0.01 * unit(rng)),
                    static_cast<float>(11.0 + 0.015 * unit(rng)));
  }
  // 0 is listed twice, so two draws in five give an edge a speed limit of 0.
  constexpr std::uint8_t kSpeedLimits[] = {0, 0, 30, 50, 130};
  for (std::uint32_t source = 0; source < node_count; ++source) {
    std::set<std::uint32_t> targets;
    const std::uint32_t degree = std::uniform_int_distribution<std::uint32_t>(0, max_out_degree)(rng);
    for (std::uint32_t k = 0; k < degree; ++k) {
      const std::uint32_t target = std::uniform_int_distribution<std::uint32_t>(0, node_count - 1)(rng);
      // Draws that hit the source or repeat a target are dropped. That keeps out loops and
      // parallel edges, and it leaves each node with at most max_out_degree out-edges, possibly
      // none.
      if (target == source || !targets.insert(target).second) continue;
      const auto& a = writer.node(source);
      const auto& b = writer.node(target);
      const double straight = haversine_m(a.lat, a.lon, b.lat, b.lon);
      test_support::GraphEdge edge;
      edge.source = source;
      edge.target = target;
      // The straight line is stretched by a factor in [1, 2), rounded up to 0.1 m, and then given
      // 0.1 m more, so the edge always exceeds the straight line. For example, 123.44 m with
      // factor 1.5 gives 1851.6, ceil 1852, which is 185.2 m, and then 185.3 m.
      edge.length_m = static_cast<float>(std::ceil(straight * 10.0 * (1.0 + unit(rng))) / 10.0 + 0.1);
      edge.road_class = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 14)(rng));
      edge.speed_limit_kmh = kSpeedLimits[std::uniform_int_distribution<int>(0, 4)(rng)];
      writer.add_edge(edge);
    }
  }
  return writer;
}

void check_modes_agree(std::uint64_t seed, std::uint32_t max_out_degree, std::initializer_list<Mode> modes) {
  std::mt19937_64 rng(seed);
  // Both an EV profile with a default config and the metres profile are checked against the same
  // Dijkstra.
  const RoutingProfile profiles[] = {EvProfile::from_config(EvConfig{}), route_tests::metres_profile()};
  for (int round = 0; round < 60; ++round) {
    const test_support::GraphWriter base = random_graph(rng, max_out_degree);
    // Rounds whose graph has no edges draw no queries, so the next round's random draws shift.
    if (base.edge_count() == 0) continue;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> queries;
    // Queries are drawn once per round, before the loop over modes, so every mode answers the same
    // five questions on the same base graph.
    for (int q = 0; q < 5; ++q) {
      std::uniform_int_distribution<std::uint32_t> node(0, base.node_count() - 1);
      queries.emplace_back(node(rng), node(rng));
    }
    for (const Mode mode : modes) {
      // select_mode changes the writer, so each mode gets its own copy of the base graph.
      test_support::GraphWriter writer = base;
      route_tests::select_mode(writer, mode);
      const OpenedGraph opened(writer);
      for (const RoutingProfile& profile : profiles) {
        for (const auto& [start, end] : queries) {
          const auto label = testing::Message() << route_tests::mode_name(mode) << " seed " << seed
                                                << " round " << round << " " << start << "->" << end;
          const std::optional<double> best = dijkstra(opened.graph, profile, start, end);
          if (!best) {
            // When Dijkstra finds no path, the router must fail with RouteFindError rather than
            // return a route.
            EXPECT_THROW(find_route_with_approach(opened.graph, start, end, profile, 1'000'000, std::nullopt),
                         RouteFindError)
                << label;
            continue;
          }
          const RouteResult result =
              find_route_with_approach(opened.graph, start, end, profile, 1'000'000, std::nullopt);
          // The tolerance is relative (1e-9); when best is 0, as for start == end, it demands
          // exactly 0.
          EXPECT_NEAR(result.cost, *best, 1e-9 * *best) << label;
          // Adding up the returned path's own edges must reproduce the reported cost, which ties
          // result.cost to result.nodes.
          EXPECT_NEAR(path_cost(opened.graph, profile, result.nodes), result.cost, 1e-9 * result.cost)
              << label;
          // ASSERT returns from check_modes_agree, ending all remaining rounds of this seed, so
          // front() and back() are never read from an empty vector.
          ASSERT_FALSE(result.nodes.empty()) << label;
          EXPECT_EQ(result.nodes.front(), start) << label;
          EXPECT_EQ(result.nodes.back(), end) << label;
        }
      }
    }
  }
}

// With at most two out-edges per node no U-turn penalty applies, so the edge-state
// search takes part too.
TEST(RouteSearchProperty, AllModesAgreeWithDijkstraOnSparseGraphs) {
  // The seed fixes every random graph and query, so the label on a failure (mode, seed, round,
  // query) reproduces it.
  for (const std::uint64_t seed : {1, 2, 3}) {
    check_modes_agree(seed, 2, {Mode::edge_state, Mode::previous_node, Mode::bidirectional});
  }
}

// With up to five out-edges, nodes can have three or more, where the edge-state search charges
// U-turn penalties, so only the other two modes are compared with Dijkstra.
TEST(RouteSearchProperty, PreviousNodeAndBidirectionalAgreeWithDijkstraOnDenserGraphs) {
  for (const std::uint64_t seed : {11, 12, 13})
    check_modes_agree(seed, 5, {Mode::previous_node, Mode::bidirectional});
}

// Searches reuse their thread's working state. A long run of searches on one thread,
// hopping between graphs of different sizes and modes, must give exactly what each search
// gives on a fresh thread, and the optimal cost where the Dijkstra comparison applies.
TEST(RouteSearchProperty, ReusedStateGivesTheResultsOfAFreshThread) {
  std::mt19937_64 rng(21);
  std::vector<std::unique_ptr<OpenedGraph>> graphs;
  std::vector<Mode> modes;
  std::vector<bool> dijkstra_applies;  // random flat graphs where no restriction or U-turn penalty applies
  // For each mode this builds two random graphs (out-degree caps 2 and 5) and one synthetic
  // lattice, each opened once and kept for all queries.
  for (const Mode mode : {Mode::edge_state, Mode::previous_node, Mode::bidirectional}) {
    for (const std::uint32_t max_out_degree : {2U, 5U}) {
      test_support::GraphWriter writer = random_graph(rng, max_out_degree);
      if (writer.edge_count() == 0) continue;
      route_tests::select_mode(writer, mode);
      graphs.push_back(std::make_unique<OpenedGraph>(writer));
      modes.push_back(mode);
      // The edge-state search matches Dijkstra only on the graph capped at two out-edges; the
      // other modes match on both random graphs.
      dijkstra_applies.push_back(mode != Mode::edge_state || max_out_degree == 2);
    }
    test_support::SyntheticGraphOptions lattice;
    // Rows grow by 10 with the mode's underlying value, so the three lattices differ in size and
    // successive searches switch between graph sizes.
    lattice.rows = 12 + 10 * static_cast<std::uint32_t>(mode);
    lattice.cols = 15;
    // Pairs only for edge_state, and triples for all but bidirectional, so each lattice's
    // restrictions select the mode it is listed under.
    lattice.restriction_pairs = mode == Mode::edge_state ? 30 : 0;
    lattice.restriction_triples = mode == Mode::bidirectional ? 0 : 30;
    graphs.push_back(std::make_unique<OpenedGraph>(test_support::synthetic_road_graph(lattice)));
    modes.push_back(mode);
    dijkstra_applies.push_back(false);
  }
  const RoutingProfile profiles[] = {EvProfile::from_config(EvConfig{}), route_tests::metres_profile()};

  struct Query {
    std::size_t graph;
    std::uint32_t start, end;
    std::uint64_t budget;
  };
  std::vector<Query> queries;
  for (int i = 0; i < 600; ++i) {
    // graphs always holds at least the three lattices, so this range is never empty.
    const std::size_t g = std::uniform_int_distribution<std::size_t>(0, graphs.size() - 1)(rng);
    std::uniform_int_distribution<std::uint32_t> node(0, graphs[g]->graph.node_count() - 1);
    // One query in five gets a budget of 0 to 40 steps, so many searches stop early with a
    // step-budget error and leave half-used working state for the next search on this thread.
    const std::uint64_t budget =
        i % 5 == 0 ? std::uniform_int_distribution<std::uint64_t>(0, 40)(rng) : 1'000'000;
    queries.push_back({g, node(rng), node(rng), budget});
  }

  // A result, or the failure's text, as one comparable line.
  const auto outcome = [&](const Query& q, const RoutingProfile& profile) {
    try {
      const RouteResult result =
          find_route_with_approach(graphs[q.graph]->graph, q.start, q.end, profile, q.budget, std::nullopt);
      // Cost and steps go through std::to_string, so two outcomes match when they agree in cost to
      // six decimals, in step count and node by node; a failure compares by its message.
      std::string line = std::to_string(result.cost) + " " + std::to_string(result.steps) + ":";
      for (const std::uint32_t node : result.nodes) {
        line += ' ';
        line += std::to_string(node);
      }
      return line;
    } catch (const RouteFindError& error) {
      return std::string(error.what());
    }
  };
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const Query& q = queries[i];
    // Alternates the EV and metres profiles from one query to the next.
    const RoutingProfile& profile = profiles[i % 2];
    const std::string reused = outcome(q, profile);
    std::string fresh;
    // The fresh thread starts with no working state, while this thread carries state from every
    // earlier query; join() finishes before fresh is read.
    std::thread([&] { fresh = outcome(q, profile); }).join();
    ASSERT_EQ(reused, fresh) << route_tests::mode_name(modes[q.graph]) << " query " << i << " " << q.start
                             << "->" << q.end;
    // Budget-limited queries, and graphs where the Dijkstra conditions fail, get only the
    // comparison between threads.
    if (q.budget < 1'000'000 || !dijkstra_applies[q.graph]) continue;
    const std::optional<double> best = dijkstra(graphs[q.graph]->graph, profile, q.start, q.end);
    if (!best) continue;
    const RouteResult result =
        find_route_with_approach(graphs[q.graph]->graph, q.start, q.end, profile, q.budget, std::nullopt);
    EXPECT_NEAR(result.cost, *best, 1e-9 * *best) << route_tests::mode_name(modes[q.graph]) << " query " << i;
  }
}

}  // namespace
}  // namespace ventaro_routing
