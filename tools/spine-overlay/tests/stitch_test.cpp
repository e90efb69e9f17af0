/*
 * Tests the stitching helpers behind the spine route. They cover joining node and OSM-id paths at
 * a shared end and removing loops, checked against a plain rescanning reference on random paths.
 * They also cover `stitch_spine_route`, which runs one road search per leg of a given cluster and
 * candidate path, telling each search its approach from the path built so far, and its input
 * validation. Last come the per-path totals of length, energy and travel time.
 */
#include "spine_overlay/stitch.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "network.hpp"
#include "ventaro_routing/router.hpp"

namespace spine_overlay::stitch {
namespace {

using Path = std::vector<std::uint32_t>;

TEST(Junction, JoinsAtASharedEndOrAppendsWhole) {
  struct Case {
    // `concat_indices` drops the tail's first node only when it equals the head's last node, and
    // an empty side leaves the other side as it is.
    Path head, tail, expected;
  };
  for (const Case& c :
       {Case{{1, 2, 3}, {3, 4}, {1, 2, 3, 4}}, Case{{1, 2, 3}, {5, 6}, {1, 2, 3, 5, 6}},
        Case{{}, {5, 6}, {5, 6}}, Case{{1, 2}, {}, {1, 2}}, Case{{1, 2, 1}, {1, 2}, {1, 2, 1, 2}}}) {
    Path joined = c.head;
    concat_indices(joined, c.tail);
    EXPECT_EQ(joined, c.expected);
  }
  std::vector<std::int64_t> osm{10, 20};
  // `concat_osm` applies the same shared-end rule to OSM ids.
  concat_osm(osm, std::vector<std::int64_t>{20, 30});
  EXPECT_EQ(osm, (std::vector<std::int64_t>{10, 20, 30}));
}

TEST(LoopRemoval, CutsLoopsOfThreeOrMoreSteps) {
  struct Case {
    Path path, expected;
  };
  // A loop is a repeat at least three steps after the node's previous occurrence. Repeats one or
  // two steps apart, such as 7,7 or 1,2,1 or 4,4,4, stay. In 1,2,3,4,2,5,6,7,5 the first cut gives
  // 1,2,5,6,7,5 and the second gives 1,2,5.
  for (const Case& c :
       {Case{{1, 2, 3, 1, 5}, {1, 5}}, Case{{1, 2, 1, 3}, {1, 2, 1, 3}}, Case{{7, 7, 8, 9}, {7, 7, 8, 9}},
        Case{{1, 2, 1}, {1, 2, 1}}, Case{{4, 4, 4}, {4, 4, 4}}, Case{{1, 2, 3, 4, 2, 5, 6, 7, 5}, {1, 2, 5}},
        Case{{}, {}}}) {
    Path path = c.path;
    // The return value is the number of nodes removed.
    EXPECT_EQ(remove_path_loops(path), c.path.size() - c.expected.size());
    EXPECT_EQ(path, c.expected);
  }
}

// The rule as stated: scan from the front, cut the first loop, start again from the front.
Path remove_loops_by_rescanning(Path path) {
  // A repeat three steps apart needs at least four nodes, so shorter paths cannot hold a loop.
  if (path.size() <= 3) return path;
  for (bool cut = true; cut;) {
    cut = false;
    // Maps each node to its latest index in the scanned prefix. The erase keeps that earlier
    // occurrence and drops everything after it up to index i.
    std::map<std::uint32_t, std::size_t> last_seen;
    for (std::size_t i = 0; i < path.size(); ++i) {
      const auto seen = last_seen.find(path[i]);
      // Only the latest earlier occurrence is compared, so 1,2,1,3,1 is left whole: the last 1 is
      // just two steps after the middle one.
      if (seen != last_seen.end() && i - seen->second >= 3) {
        path.erase(path.begin() + static_cast<std::ptrdiff_t>(seen->second) + 1,
                   path.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        cut = true;
        // Erasing shifts every later index, so the scan restarts from the front.
        break;
      }
      last_seen[path[i]] = i;
    }
  }
  return path;
}

TEST(LoopRemoval, MatchesRescanningFromTheFrontOnRandomPaths) {
  // The fixed seed makes failures reproducible. Alphabets of 2 to 10 values and lengths of 4 to 26
  // vary by round, so repeats occur at many distances.
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::uniform_int_distribution<std::uint32_t> node(0, 1 + round % 9);
    Path path(4 + round % 23);
    for (auto& n : path) n = node(random);
    Path fast = path;
    remove_path_loops(fast);
    ASSERT_EQ(fast, remove_loops_by_rescanning(path)) << "round " << round;
  }
}

}  // namespace
}  // namespace spine_overlay::stitch

namespace spine_overlay::stitch {
namespace {

using ventaro_routing::CarProfile;
using ventaro_routing::EvProfile;
using ventaro_routing::RoutingProfile;

constexpr std::uint64_t kBudget = 1'000'000;
// Text of the road search's no-route error, which a failed leg must pass on unchanged.
constexpr const char* kNoRouteText =
    "No drivable route found between these points on the loaded map (disconnected network or impassable "
    "roads).";

// Clusters {s, x1}, {e1, x2}, {e2, t} on a one-way line s -> x1 -> e1 -> x2 -> e2 -> t with
// candidates x1 -> e1 and x2 -> e2. Each step i -> i+1 also has a longer detour through d_i,
// and a restriction forbids the direct step when arriving from the node that the previous
// leg ends with. Only searches told their approach therefore take the detours.
struct TwoHopNetwork {
  // Enumerators are node indices: the line is nodes 0 to 5 and the detour nodes are 6 to 9.
  enum : std::uint32_t { s, x1, e1, x2, e2, t, d1, d2, d3, d4 };
  testing::Network net;

  static TwoHopNetwork make() {
    test_support::GraphWriter writer;
    // Line nodes sit on latitude 48 at 0.001-degree steps, and the detour nodes sit off the line.
    for (std::uint32_t i = 0; i <= t; ++i) writer.add_node(48.0f, 11.0f + 0.001f * static_cast<float>(i));
    for (std::uint32_t i = 1; i <= 4; ++i)
      writer.add_node(48.0005f, 11.0005f + 0.001f * static_cast<float>(i));
    // Direct one-way steps are 100 m, and each detour is 80 + 80 = 160 m, so an unrestricted
    // search always takes the direct step.
    for (std::uint32_t i = s; i < t; ++i) writer.add_edge(i, i + 1, 100.0f);
    const std::uint32_t detour[] = {d1, d2, d3, d4};
    // Detours exist for every step but s -> x1: d1 for x1 -> e1, d2 for e1 -> x2, d3 for x2 -> e2
    // and d4 for e2 -> t.
    for (std::uint32_t i = x1; i < t; ++i) {
      writer.add_edge(i, detour[i - x1], 80.0f);
      writer.add_edge(detour[i - x1], i + 1, 80.0f);
    }
    const auto osm = [&](std::uint32_t node) { return writer.node(node).osm_id; };
    // Each triple forbids the direct step from its middle node when arriving from its first node.
    // For example, x1 -> e1 is barred after s, so a search from x1 told it came from s must detour
    // through d1.
    writer.add_restriction_triple(osm(s), osm(x1), osm(e1));
    writer.add_restriction_triple(osm(d1), osm(e1), osm(x2));
    writer.add_restriction_triple(osm(d2), osm(x2), osm(e2));
    writer.add_restriction_triple(osm(d3), osm(e2), osm(t));

    test_support::OverlaySpec spec;
    spec.clusters = {{48.0f, 11.0f, {s, x1}}, {48.0f, 11.002f, {e1, x2}}, {48.0f, 11.004f, {e2, t}}};
    spec.candidates = {{.exit_node = x1, .entry_node = e1, .ev_cost = 1.0f},
                       {.exit_node = x2, .entry_node = e2, .ev_cost = 1.0f}};
    // Cluster 0 reaches 1 through candidate 0, and 1 reaches 2 through candidate 1.
    spec.adjacency = {{{1, 0}}, {{2, 1}}, {}};
    return {testing::Network::open(writer, spec)};
  }
};

TEST(Stitching, TwoHopsRunFiveSearchesEachToldItsApproach) {
  const auto two_hop = TwoHopNetwork::make();
  const auto& graph = two_hop.net.graph;
  const RoutingProfile ev = testing::default_ev();
  using N = TwoHopNetwork;

  const SpineRoute route =
      stitch_spine_route(graph, two_hop.net.overlay, ev, N::s, N::t, std::vector<std::uint32_t>{0, 1, 2},
                         std::vector<std::uint32_t>{0, 1}, kBudget);

  // Only s -> x1 goes direct; every later leg is told an approach that bars its direct step,
  // giving 100 + 4 × 160 m.
  const std::vector<std::uint32_t> expected{N::s,  N::x1, N::d1, N::e1, N::d2,
                                            N::x2, N::d3, N::e2, N::d4, N::t};
  EXPECT_EQ(route.node_path, expected);
  EXPECT_EQ(route.osm_ids, osm_ids_of(graph, expected));
  EXPECT_FLOAT_EQ(route.length_m, 100.0 + 4 * 160.0);

  // The five searches: A1 without approach, then each from the second-to-last node before.
  double cost = 0.0;
  // The five legs are start to the first exit, candidate 0, the crossing of cluster 1, candidate
  // 1, and the last entry to the end. Each later leg's approach is the node before the previous
  // leg's last node.
  const struct {
    std::uint32_t from, to;
    std::optional<std::uint32_t> after;
  } searches[] = {{N::s, N::x1, std::nullopt},
                  {N::x1, N::e1, N::s},
                  {N::e1, N::x2, N::d1},
                  {N::x2, N::e2, N::d2},
                  {N::e2, N::t, N::d3}};
  for (const auto& search : searches) {
    const auto approach = search.after ? std::optional(graph.osm_id(*search.after)) : std::nullopt;
    cost +=
        ventaro_routing::find_route_with_approach(graph, search.from, search.to, ev, kBudget, approach).cost;
  }
  // The route cost must equal the exact sum of the five searches.
  EXPECT_EQ(route.cost, cost);
  // Energy and time are computed over the whole stitched path, not summed per leg.
  EXPECT_DOUBLE_EQ(route.energy_wh, leg_energy_pub(graph, ev, expected));
  EXPECT_DOUBLE_EQ(route.travel_time_s, leg_travel_time_pub(graph, ev, expected));
}

TEST(Stitching, OneClusterIsOneSearchWithoutApproach) {
  const auto two_hop = TwoHopNetwork::make();
  using N = TwoHopNetwork;
  const RoutingProfile ev = testing::default_ev();
  // With one cluster and no candidates, the single search gets no approach. The restriction on x1
  // -> e1 only applies after arriving from s, so the direct steps x1, e1, x2 are taken.
  const SpineRoute route = stitch_spine_route(two_hop.net.graph, two_hop.net.overlay, ev, N::x1, N::x2,
                                              std::vector<std::uint32_t>{1}, {}, kBudget);
  EXPECT_EQ(route.node_path, (std::vector<std::uint32_t>{N::x1, N::e1, N::x2}));
  EXPECT_EQ(route.cost, ventaro_routing::find_route_with_approach(two_hop.net.graph, N::x1, N::x2, ev,
                                                                  kBudget, std::nullopt)
                            .cost);
}

TEST(Stitching, RejectsPathsThatDoNotFitTheirHopsAndUnknownCandidates) {
  const auto two_hop = TwoHopNetwork::make();
  const RoutingProfile ev = testing::default_ev();
  struct Case {
    std::vector<std::uint32_t> clusters, candidates;
    std::string message;
  };
  // A cluster path must hold exactly one entry more than the candidate list, it cannot be empty,
  // and each candidate index must lie inside the table of two.
  for (const Case& c :
       {Case{{}, {}, "empty cluster path"}, Case{{4, 9}, {}, "cluster path length 2 does not match 0 hops"},
        Case{{0, 1, 2}, {0}, "cluster path length 3 does not match 1 hops"},
        Case{{0, 1}, {7}, "invalid candidate index 7"}}) {
    try {
      stitch_spine_route(two_hop.net.graph, two_hop.net.overlay, ev, 0, 5, c.clusters, c.candidates, kBudget);
      // Reached only if no error is thrown.
      ADD_FAILURE() << c.message;
    } catch (const ventaro_routing::Error& error) {
      EXPECT_EQ(error.to_string(), c.message);
    }
  }
}

TEST(Stitching, AFailedLegReportsTheSearchTextAlone) {
  const auto two_hop = TwoHopNetwork::make();
  using N = TwoHopNetwork;
  const RoutingProfile ev = testing::default_ev();
  try {
    // The line is one-way, so nothing leads back from e1 to x1.
    stitch_spine_route(two_hop.net.graph, two_hop.net.overlay, ev, N::e1, N::t,
                       std::vector<std::uint32_t>{1, 0}, std::vector<std::uint32_t>{0}, kBudget);
    FAIL();
  } catch (const ventaro_routing::Error& error) {
    EXPECT_EQ(error.to_string(), kNoRouteText);
  }
}

// Three edges from node 0: residential 1000 m to 1, primary with a 120 km/h limit 1000 m
// to 2, primary 1000 m to 3 and unclassified 1000 m from 3 to 4. Nodes 3 and 4 have three
// out-edges, 1 and 2 none.
struct TimingNetwork {
  // Enumerators are node indices; `spare` only adds out-edges so that the junctions reach three.
  enum : std::uint32_t { hub, residential_end, fast_end, junction, far_junction, spare };
  test_support::TempFile file;
  ventaro_routing::graph::MappedGraph graph;

  static TimingNetwork make() {
    test_support::GraphWriter writer;
    // Nodes sit 0.01 degrees apart, but every edge is written as 1000 m, which the tests use.
    for (std::uint32_t i = 0; i <= spare; ++i) writer.add_node(48.0f + 0.01f * static_cast<float>(i), 11.0f);
    const auto road = [&](std::uint32_t from, std::uint32_t to, std::uint8_t road_class, std::uint8_t limit) {
      test_support::GraphEdge edge;
      edge.source = from;
      edge.target = to;
      edge.length_m = 1000.0f;
      edge.road_class = road_class;
      edge.speed_limit_kmh = limit;
      writer.add_edge(edge);
    };
    // Classes 11, 4 and 10 are residential, primary and unclassified; a limit of 0 leaves the
    // class's table speed in force, as the junction case shows.
    road(hub, residential_end, 11, 0);
    road(hub, fast_end, 4, 120);
    road(hub, junction, 4, 0);
    // Junction and far_junction get three out-edges each, so arriving at either adds a junction
    // delay. Residential_end and fast_end get none, so arriving there adds nothing.
    road(junction, far_junction, 10, 0);
    road(junction, hub, 10, 0);
    road(junction, spare, 10, 0);
    road(far_junction, spare, 10, 0);
    road(far_junction, hub, 10, 0);
    road(far_junction, junction, 10, 0);
    auto file = writer.write();
    auto graph = ventaro_routing::graph::MappedGraph::open(file.path());
    return {std::move(file), std::move(graph)};
  }
};

TEST(LegTotals, TravelTimeBandsAndJunctionDelays) {
  const auto net = TimingNetwork::make();
  using N = TimingNetwork;
  const RoutingProfile ev = testing::default_ev();  // drive-speed factor 0.88, 3.0 s at 3 out-edges
  // For example, residential runs at 0.88 × 30 × 0.72 = 19.008 km/h, which is 5.28 m/s, so 1000 m
  // take about 189.39 s.
  const auto time = [&](std::vector<std::uint32_t> path) { return leg_travel_time_pub(net.graph, ev, path); };
  // Residential at the table's 30 km/h keeps 0.72 of it.
  EXPECT_NEAR(time({N::hub, N::residential_end}), 1000.0 / (0.88 * 30.0 * 0.72 / 3.6), 1e-3);
  // The 120 km/h limit beats the table's 80 km/h for primary, and keeps all of it.
  EXPECT_NEAR(time({N::hub, N::fast_end}), 1000.0 / (0.88 * 120.0 / 3.6), 1e-3);
  // Into a junction of three out-edges: 1.5 s at 80 km/h, 5.4 s at 40 km/h.
  EXPECT_NEAR(time({N::hub, N::junction}), 1000.0 / (0.88 * 80.0 * 0.95 / 3.6) + 1.5, 1e-3);
  // Unclassified runs at 0.88 × 40 × 0.72 = 25.344 km/h, which is 7.04 m/s, so the 1000 m take
  // about 142.05 s, plus the 5.4 s delay at far_junction.
  EXPECT_NEAR(time({N::junction, N::far_junction}), 1000.0 / (0.88 * 40.0 * 0.72 / 3.6) + 5.4, 1e-3);
  // A path's time is the sum of its steps: the delay is charged at each node entered, never at the
  // start.
  EXPECT_NEAR(time({N::hub, N::junction, N::far_junction}),
              time({N::hub, N::junction}) + time({N::junction, N::far_junction}), 1e-9);
}

TEST(LegTotals, CarTimeHasNoBandsOrDelaysAndNoEnergy) {
  const auto net = TimingNetwork::make();
  using N = TimingNetwork;
  CarProfile car;
  // The table names primary alone, at 90 km/h.
  car.speed_table = {{"primary", 90.0f}};
  const RoutingProfile profile = car;
  // 1000 m at 90 km/h take exactly 40 s, with no 0.88 factor, band or junction delay.
  EXPECT_NEAR(leg_travel_time_pub(net.graph, profile, std::vector<std::uint32_t>{N::hub, N::junction}), 40.0,
              1e-4);
  EXPECT_NEAR(
      leg_travel_time_pub(net.graph, profile, std::vector<std::uint32_t>{N::junction, N::far_junction}),
      120.0, 1e-4)
      << "a class the table lacks runs at 30 km/h";
  // A car profile yields no energy.
  EXPECT_EQ(leg_energy_pub(net.graph, profile, std::vector<std::uint32_t>{N::hub, N::junction}), 0.0);
}

TEST(LegTotals, PairsWithoutAnEdgeAndSingleNodesAddNothing) {
  const auto net = TimingNetwork::make();
  using N = TimingNetwork;
  const RoutingProfile ev = testing::default_ev();
  // No edge leads from residential_end to junction, so that pair adds nothing: the length is 2000
  // m and the totals equal those of the two edged parts.
  const std::vector<std::uint32_t> with_gap{N::hub, N::residential_end, N::junction, N::far_junction};
  const std::vector<std::uint32_t> edges_only{N::junction, N::far_junction};
  const std::vector<std::uint32_t> first_edge{N::hub, N::residential_end};
  EXPECT_FLOAT_EQ(graph_path_length_m_pub(net.graph, with_gap), 2000.0);
  EXPECT_DOUBLE_EQ(leg_energy_pub(net.graph, ev, with_gap),
                   leg_energy_pub(net.graph, ev, first_edge) + leg_energy_pub(net.graph, ev, edges_only));
  EXPECT_DOUBLE_EQ(
      leg_travel_time_pub(net.graph, ev, with_gap),
      leg_travel_time_pub(net.graph, ev, first_edge) + leg_travel_time_pub(net.graph, ev, edges_only));
  // A single node has no steps, so all three totals are zero.
  const std::vector<std::uint32_t> single{N::hub};
  EXPECT_EQ(graph_path_length_m_pub(net.graph, single), 0.0);
  EXPECT_EQ(leg_energy_pub(net.graph, ev, single), 0.0);
  EXPECT_EQ(leg_travel_time_pub(net.graph, ev, single), 0.0);
}

}  // namespace
}  // namespace spine_overlay::stitch
