/*
 * Tests the global spine route and its snapping helpers. The snapping tests cover the nearest
 * routable node within a radius, a charger snap to "local" nodes within a maximum radius, the rule
 * for what counts as local, and the nearest skeleton node within 150 km. `try_spine_global_route`
 * joins road searches from start to skeleton, along the macro cluster path and from skeleton to
 * end. It can remove loops under control of an environment variable and reports each failure with
 * a fixed text. Graphs are built with `GraphWriter`, mostly placing nodes north along the meridian
 * of 11 degrees with `lat_at`, so distances from (48, 11) are exact metres.
 */
#include "spine_overlay/spine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "network.hpp"
#include "ventaro_routing/router.hpp"

namespace spine_overlay {
namespace {

using ventaro_routing::RoutingProfile;

// Step budget large enough for every graph here; tests that want a budget failure pass 1 instead.
constexpr std::uint64_t kBudget = 1'000'000;
// `lat_at` divides by this constant, so a node at `lat_at(d)` lies d metres from (48, 11).
constexpr double kMetresPerDegreeLat = 111'194.92664455873;  // haversine along a meridian

// Latitude `metres` north of 48 degrees on the meridian of 11 degrees.
float lat_at(double metres) { return static_cast<float>(48.0 + metres / kMetresPerDegreeLat); }

// Runs `call` and returns the text of a `ventaro_routing::Error`, or "no error" if it returns
// normally; other exception types propagate.
std::string error_text(const auto& call) {
  try {
    call();
  } catch (const ventaro_routing::Error& error) {
    return error.to_string();
  }
  return "no error";
}

// Sets or clears TORVI_DISABLE_LOOP_REMOVAL for one test.
class LoopRemovalSwitch {
 public:
  // `setenv` with overwrite 1 replaces any value, and `nullopt` unsets the variable so the code's
  // default applies.
  explicit LoopRemovalSwitch(std::optional<std::string> value) {
    if (value) {
      setenv(kDisableLoopRemovalVariable, value->c_str(), 1);
    } else {
      unsetenv(kDisableLoopRemovalVariable);
    }
  }
  // The destructor always unsets the variable, so later tests start with it unset whatever it held
  // before. Copying is deleted so that only one object clears it.
  ~LoopRemovalSwitch() { unsetenv(kDisableLoopRemovalVariable); }
  LoopRemovalSwitch(const LoopRemovalSwitch&) = delete;
  LoopRemovalSwitch& operator=(const LoopRemovalSwitch&) = delete;
};

// ---- snapping ----

TEST(Snapping, GlobalSnapTakesTheNearestRoutableNodeWithinTheRadius) {
  test_support::GraphWriter writer;
  // Candidates north of the query are ordered by distance: this one at 100 m lies outside the main
  // component, one at 200 m has no edges, and `routable` at 1000 m has the only road.
  const auto outside_component = writer.add_node(lat_at(100.0), 11.0f);
  writer.add_node(lat_at(200.0), 11.0f);  // in the main component, but without edges
  const auto routable = writer.add_node(lat_at(1000.0), 11.0f);
  const auto neighbour = writer.add_node(lat_at(3000.0), 11.0f);
  testing::add_road(writer, routable, neighbour, 2000.0f);
  writer.add_edge(outside_component, routable, 900.0f);
  // One main-component flag per node, in the order the nodes were added.
  writer.main_component({false, true, true, true});
  const auto file = writer.write();
  const auto graph = ventaro_routing::graph::MappedGraph::open(file.path());

  // Both nearer nodes are skipped, so `routable` wins at a radius of 1001 m. At 999 m it is just
  // out of reach and nothing is returned.
  EXPECT_EQ(snap_global_routable(graph, 48.0, 11.0, 1001.0), routable);
  EXPECT_EQ(snap_global_routable(graph, 48.0, 11.0, 999.0), std::nullopt) << "even with one just outside";
}

// Nodes north of the query on one meridian; each is local unless said otherwise.
struct ChargerSnapCase {
  // Distance north of the query to the local node, the maximum radius searched, and whether a snap
  // is expected.
  double local_at_m;
  double max_radius_m;
  bool found;
};

TEST(Snapping, ChargerSnapSearchesGrowingRingsUpToTheMaximum) {
  // Each case sets the local node just inside or just outside the maximum, for small and large
  // radii alike. The node is expected exactly when it lies within the maximum radius.
  for (const ChargerSnapCase& c :
       {ChargerSnapCase{1600.0, 1500.0, false}, ChargerSnapCase{1600.0, 5000.0, true},
        ChargerSnapCase{1250.0, 1200.0, false}, ChargerSnapCase{1150.0, 1200.0, true},
        ChargerSnapCase{7000.0, 5000.0, false}, ChargerSnapCase{7000.0, 8000.0, true},
        ChargerSnapCase{100.0, 1500.0, true}}) {
    test_support::GraphWriter writer;
    writer.add_node(48.0f, 11.0f);  // keeps the query inside the grid; no out-edge, so not local
    const auto local = writer.add_node(lat_at(c.local_at_m), 11.0f);
    // `other` is also local but 50 m farther, so the snap must return the nearer `local`.
    const auto other = writer.add_node(lat_at(c.local_at_m + 50.0), 11.0f);
    testing::add_road(writer, local, other, 50.0f);
    const auto file = writer.write();
    const auto graph = ventaro_routing::graph::MappedGraph::open(file.path());
    const auto hit = snap_charger_local(graph, 48.0, 11.0, c.max_radius_m);
    EXPECT_EQ(hit, c.found ? std::optional(local) : std::nullopt)
        << c.local_at_m << " m, max " << c.max_radius_m;
  }
}

// A local node must lie in the main component and have out-edges, none of them trunk (class 2).
// Class 11 is residential, and the file's comment describes class 14 as no class at all.
TEST(Snapping, LocalNodesHaveOutEdgesAndNoFastRoadAmongThem) {
  test_support::GraphWriter writer;
  const auto on_trunk = writer.add_node(lat_at(10.0), 11.0f);
  const auto dead_end = writer.add_node(lat_at(20.0), 11.0f);
  const auto outside_component = writer.add_node(lat_at(30.0), 11.0f);
  const auto unclassified_only = writer.add_node(lat_at(40.0), 11.0f);
  const auto residential = writer.add_node(lat_at(50.0), 11.0f);
  const auto edge = [&](std::uint32_t from, std::uint32_t to, std::uint8_t road_class) {
    test_support::GraphEdge e;
    e.source = from;
    e.target = to;
    e.road_class = road_class;
    writer.add_edge(e);
  };
  edge(on_trunk, residential, 11);
  edge(on_trunk, residential, 2);  // a trunk edge excludes the node whatever the others are
  edge(residential, dead_end, 11);
  edge(outside_component, residential, 11);
  edge(unclassified_only, residential, 14);  // no class at all
  edge(residential, on_trunk, 11);
  writer.main_component({true, true, false, true, true});
  const auto file = writer.write();
  const auto graph = ventaro_routing::graph::MappedGraph::open(file.path());

  EXPECT_FALSE(is_local_node(graph, on_trunk));
  EXPECT_FALSE(is_local_node(graph, dead_end));
  EXPECT_FALSE(is_local_node(graph, outside_component));
  EXPECT_TRUE(is_local_node(graph, unclassified_only));
  EXPECT_TRUE(is_local_node(graph, residential));
  // The nodes at 10, 20 and 30 m are not local, so the nearest local node is `unclassified_only`
  // at 40 m, ahead of `residential` at 50 m.
  EXPECT_EQ(snap_charger_local(graph, 48.0, 11.0, 1500.0), unclassified_only);
}

TEST(Snapping, SkeletonNodesAreFoundUpTo150Kilometres) {
  // Distances straddle the 150 km limit that the error texts state: 149 km is found and 160 km is
  // not.
  for (const auto& [distance_m, found] : {std::pair{3'000.0, true}, std::pair{100'000.0, true},
                                          std::pair{149'000.0, true}, std::pair{160'000.0, false}}) {
    test_support::GraphWriter writer;
    const auto from = writer.add_node(48.0f, 11.0f);
    const auto skeleton = writer.add_node(lat_at(distance_m), 11.0f);
    // Cluster node lists are the skeleton nodes; `farther_skeleton` sits 500 m beyond `skeleton`
    // in the other cluster, so the nearer one must be chosen.
    const auto farther_skeleton = writer.add_node(lat_at(distance_m + 500.0), 11.0f);
    testing::add_road(writer, from, skeleton, 1000.0f);
    testing::add_road(writer, skeleton, farther_skeleton, 500.0f);
    test_support::OverlaySpec spec;
    spec.clusters = {{48.0f, 11.0f, {farther_skeleton}}, {48.0f, 11.0f, {skeleton}}};
    spec.adjacency = {{}, {}};
    const auto net = testing::Network::open(writer, spec);
    // The road to `skeleton` is always written as 1000 m, so the 160 km miss shows that the limit
    // applies to node positions, not to edge lengths.
    EXPECT_EQ(nearest_skeleton_node(net.graph, net.overlay, from),
              found ? std::optional(skeleton) : std::nullopt)
        << distance_m;
  }
}

// ---- the spine route ----

// Six nodes northwards on one meridian, 1 km apart, with roads both ways. Cluster 0 holds
// node 0 and cluster 1 node 5; the candidate leads from node 0 to node 4.
struct LineNetwork {
  // Parameters let a test choose each cluster's skeleton nodes and drop the arc 0 -> 1.
  static testing::Network make(std::vector<std::uint32_t> cluster0 = {0},
                               std::vector<std::uint32_t> cluster1 = {5}, bool adjacent = true) {
    test_support::GraphWriter writer;
    for (int i = 0; i < 6; ++i) writer.add_node(lat_at(1000.0 * i), 11.0f);
    for (std::uint32_t i = 0; i < 5; ++i) testing::add_road(writer, i, i + 1, 1000.0f);
    test_support::OverlaySpec spec;
    spec.clusters = {{lat_at(0.0), 11.0f, std::move(cluster0)}, {lat_at(5000.0), 11.0f, std::move(cluster1)}};
    // The only candidate, 0 in the adjacency, leaves from node 0 and enters at node 4.
    spec.candidates = {{.exit_node = 0, .entry_node = 4, .ev_cost = 1.0f}};
    spec.adjacency = {adjacent ? std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 0}}
                               : std::vector<std::pair<std::uint32_t, std::uint32_t>>{},
                      {}};
    return testing::Network::open(writer, spec);
  }
};

// Cost of one plain road search with an optional approach OSM id, used to rebuild the route cost
// that the spine route should report.
double search_cost(const testing::Network& net, const RoutingProfile& profile, std::uint32_t from,
                   std::uint32_t to, std::optional<std::int64_t> approach = std::nullopt) {
  return ventaro_routing::find_route_with_approach(net.graph, from, to, profile, kBudget, approach).cost;
}

TEST(SpineRoute, BothEndsInOneClusterIsOneSearch) {
  // Start 0 and end 2 are both skeleton nodes of cluster 0, so the route is a single road search
  // with no candidate.
  const auto net = LineNetwork::make({0, 1, 2}, {5});
  const RoutingProfile ev = testing::default_ev();
  const SpineRoute route = try_spine_global_route(net.graph, net.overlay, ev, 0, 2, kBudget);
  EXPECT_EQ(route.node_path, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(route.osm_ids, stitch::osm_ids_of(net.graph, route.node_path));
  EXPECT_EQ(route.cost, search_cost(net, ev, 0, 2));
  EXPECT_FLOAT_EQ(route.length_m, 2000.0);
}

// Start 2 reaches the skeleton at 0, and the candidate leads back over 1 and 2 to 4.
TEST(SpineRoute, LoopRemovalFollowsTheSwitchAndIsReportedOnStandardError) {
  // Without removal the path is prefix 2,1,0, then the candidate leg 0..4, then 4,5, which gives 8
  // nodes. Node 2 recurs four steps later, so the cut leaves 2,3,4,5.
  const std::string collapsed =
      "[spine-overlay] stitch::remove_path_loops collapsed 8 → 4 nodes (4 removed)\n";
  const std::string skipped =
      "[spine-overlay] stitch::remove_path_loops SKIPPED via TORVI_DISABLE_LOOP_REMOVAL (8 nodes "
      "preserved)\n";
  const std::vector<std::uint32_t> without_loop{2, 3, 4, 5};
  const std::vector<std::uint32_t> with_loop{2, 1, 0, 1, 2, 3, 4, 5};
  struct Case {
    std::optional<std::string> value;
    const std::string& line;
    const std::vector<std::uint32_t>& path;
  };
  // Unset, "0" and the third value keep loop removal. "1", "false" and even the empty string
  // disable it, so the variable is not read as a plain boolean.
  for (const Case& c : {Case{std::nullopt, collapsed, without_loop}, Case{"0", collapsed, without_loop},
                        Case{"\xFF", collapsed, without_loop}, Case{"1", skipped, with_loop},
                        Case{"false", skipped, with_loop}, Case{"", skipped, with_loop}}) {
    // Declared first so that the variable stays set through the route call and is cleared at the
    // end of each iteration.
    const LoopRemovalSwitch loop_switch(c.value);
    const auto net = LineNetwork::make();
    const RoutingProfile ev = testing::default_ev();
    ::testing::internal::CaptureStderr();
    const SpineRoute route = try_spine_global_route(net.graph, net.overlay, ev, 2, 5, kBudget);
    // Standard error must hold exactly the one report line.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << '"' << c.value.value_or("unset") << '"';
    EXPECT_EQ(route.node_path, c.path);
    EXPECT_EQ(route.osm_ids, stitch::osm_ids_of(net.graph, route.node_path));
    // Every step on this line is 1000 m, so the length follows the reported path: 3000 m after
    // removal, 7000 m with the loop kept.
    EXPECT_FLOAT_EQ(route.length_m, 1000.0f * static_cast<float>(c.path.size() - 1));
    // The cost is that of every search made, loop included.
    const double prefix = search_cost(net, ev, 2, 0);
    // The last leg is told its approach as the OSM id of node 3, the second-to-last node of the
    // candidate leg. The cost keeps the prefix even when its nodes are cut.
    const double middle = search_cost(net, ev, 0, 4) + search_cost(net, ev, 4, 5, net.graph.osm_id(3));
    EXPECT_EQ(route.cost, middle + prefix);
  }
}

TEST(SpineRoute, NothingIsWrittenWhenNoLoopIsRemoved) {
  const LoopRemovalSwitch loop_switch(std::nullopt);
  // Only node 1 is a skeleton node of cluster 0, while the candidate exit stays at node 0.
  const auto net = LineNetwork::make({1}, {5});
  const RoutingProfile ev = testing::default_ev();
  ::testing::internal::CaptureStderr();
  const SpineRoute route = try_spine_global_route(net.graph, net.overlay, ev, 0, 5, kBudget);
  // The path repeats 0 and 1 two steps apart, which is under the three-step loop threshold, so
  // nothing is cut and nothing is printed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Prefix 0 -> 1, back to the candidate's exit at 0, then on to 5: turn-backs over one
  // node are no loops.
  EXPECT_EQ(route.node_path, (std::vector<std::uint32_t>{0, 1, 0, 1, 2, 3, 4, 5}));
}

TEST(SpineRoute, ReportsEachFailureWithItsText) {
  const RoutingProfile ev = testing::default_ev();
  // The failure text of a road search under a budget of 1, which the spine route prefixes with the
  // name of the failing leg.
  const std::string budget_text =
      "Route search hit the step budget (1). The trip may be too long for "
      "this limit—try increasing MaxSteps or "
      "splitting into shorter legs.";
  {
    // No cluster has skeleton nodes, so snapping the start fails before any search runs.
    const auto net = LineNetwork::make({}, {});
    EXPECT_EQ(error_text([&] { try_spine_global_route(net.graph, net.overlay, ev, 2, 3, kBudget); }),
              "no skeleton node near start (searched up to 150 km)");
  }
  {
    const auto net = LineNetwork::make();
    // Start 2 is not a skeleton node, so the first road search, start to skeleton, runs out of
    // budget.
    EXPECT_EQ(error_text([&] { try_spine_global_route(net.graph, net.overlay, ev, 2, 5, 1); }),
              "A* start→skeleton: " + budget_text);
    // Start 0 is itself a skeleton node; end 3's nearest skeleton node is 5, 2 km away, and the
    // error names the skeleton-to-end search.
    EXPECT_EQ(error_text([&] { try_spine_global_route(net.graph, net.overlay, ev, 0, 3, 1); }),
              "A* skeleton→end: " + budget_text);
  }
  {
    // Both ends lie in cluster 0, so the single same-cluster search is the one that fails.
    const auto net = LineNetwork::make({0, 3}, {5});
    EXPECT_EQ(error_text([&] { try_spine_global_route(net.graph, net.overlay, ev, 0, 3, 1); }),
              "A* same-cluster: " + budget_text);
  }
  {
    // Without the arc 0 -> 1 the macro search finds no cluster path, and the error names both
    // clusters.
    const auto net = LineNetwork::make({0}, {5}, false);
    EXPECT_EQ(error_text([&] { try_spine_global_route(net.graph, net.overlay, ev, 0, 5, kBudget); }),
              "macro spine search could not connect clusters 0 -> 1");
  }
}

TEST(SpineRoute, FarEndsHaveNoSkeletonNodeAndTheStartIsReportedFirst) {
  test_support::GraphWriter writer;
  // Both ends lie 200 km from the only skeleton node, beyond the 150 km limit.
  const auto far_start = writer.add_node(lat_at(-200'000.0), 11.0f);
  const auto skeleton = writer.add_node(48.0f, 11.0f);
  const auto far_end = writer.add_node(lat_at(200'000.0), 11.0f);
  testing::add_road(writer, far_start, skeleton, 200'000.0f);
  testing::add_road(writer, skeleton, far_end, 200'000.0f);
  test_support::OverlaySpec spec;
  spec.clusters = {{48.0f, 11.0f, {skeleton}}};
  spec.adjacency = {{}};
  const auto net = testing::Network::open(writer, spec);
  const RoutingProfile ev = testing::default_ev();
  // Both ends fail, but the start is checked first.
  EXPECT_EQ(
      error_text([&] { try_spine_global_route(net.graph, net.overlay, ev, far_start, far_end, kBudget); }),
      "no skeleton node near start (searched up to 150 km)");
  // Starting on the skeleton itself leaves only the end to fail.
  EXPECT_EQ(
      error_text([&] { try_spine_global_route(net.graph, net.overlay, ev, skeleton, far_end, kBudget); }),
      "no skeleton node near end (searched up to 150 km)");
}

TEST(SpineRoute, JoinsAtTheSharedEndsOfItsPieces) {
  std::vector<std::uint32_t> path{1, 2};
  // The shared node 2 appears once in the result.
  concat_u32(path, std::vector<std::uint32_t>{2, 3});
  EXPECT_EQ(path, (std::vector<std::uint32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace spine_overlay
