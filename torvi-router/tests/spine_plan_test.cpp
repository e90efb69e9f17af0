/*
 * Tests the road route planner, which combines a spine search over an overlay of clusters and
 * candidate links with a direct search on the graph. Planner writes a small graph and overlay to
 * temporary files, stamps the overlay with the graph's counts and loads the context. Its plan()
 * and error() then call plan_route_extras_with_hints with a distance-only car profile and a large
 * step budget. The cases pin down when the direct search runs (trips under 80 km by coordinates),
 * when its route wins (strictly cheaper), how hints replace snapping, which budget each search
 * gets, and which error is reported when searches fail.
 */
#include "torvi_router/spine_plan.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "graph_writer.hpp"
#include "overlay_writer.hpp"
#include "ventaro_routing/error.hpp"

namespace torvi_router {
namespace {

using ventaro_routing::CarProfile;
using ventaro_routing::RoutingProfile;

// Large enough that no search in these small graphs runs out; the budget test passes 1 instead.
constexpr std::uint64_t kBudget = 30'000'000;
constexpr double kMetresPerDegreeLat = 111'194.92664455873;  // haversine along a meridian

// Gives the latitude of a point the given number of metres north of 48 degrees, so node spacing
// and trip lengths can be set in metres. For example, 79'900 m gives about 48.7186.
double lat_at(double metres) { return 48.0 + metres / kMetresPerDegreeLat; }

// Costs in metres are exact in binary, so the strictly-cheaper rule is tested exactly.
RoutingProfile metres() {
  CarProfile car;
  car.distance_only = true;
  return car;
}

struct Planner {
  test_support::TempFile graph_file;
  test_support::TempFile overlay_file;
  std::shared_ptr<const SpineRoutingContext> context;

  // Takes the spec by value and fills in the writer's node and edge counts, so the load's match
  // check passes without each test counting by hand. The temporary files are kept in the Planner
  // beside the context.
  static Planner make(const test_support::GraphWriter& writer, test_support::OverlaySpec spec) {
    auto graph_file = writer.write();
    spec.graph_node_count = writer.node_count();
    spec.graph_edge_count = writer.edge_count();
    auto overlay_file = test_support::write_overlay(spec);
    auto context = SpineRoutingContext::load(graph_file.path(), overlay_file.path());
    return {std::move(graph_file), std::move(overlay_file), std::move(context)};
  }

  [[nodiscard]] DistanceRouteResult plan(std::optional<std::uint32_t> start_hint,
                                         std::optional<std::uint32_t> end_hint, double start_lat,
                                         double end_lat, std::uint64_t max_steps = kBudget,
                                         double spine_min_trip_km = 60.0,
                                         const RoutingProfile& profile = metres()) const {
    // Both endpoints use longitude 11, the same as every node, so only the latitudes vary.
    return plan_route_extras_with_hints(profile, max_steps, *context, start_hint, end_hint, start_lat, 11.0,
                                        end_lat, 11.0, spine_min_trip_km);
  }

  [[nodiscard]] std::string error(std::optional<std::uint32_t> start_hint,
                                  std::optional<std::uint32_t> end_hint, double start_lat, double end_lat,
                                  std::uint64_t max_steps = kBudget) const {
    // Returns the thrown error's text, or "no error" when planning succeeds, so an unexpected
    // success shows up as a plain string mismatch.
    try {
      (void)plan(start_hint, end_hint, start_lat, end_lat, max_steps);
    } catch (const ventaro_routing::Error& e) {
      return e.to_string();
    }
    return "no error";
  }
};

// Start a and end b lie in two clusters; the spine route must go a -> m -> n -> b over the
// candidate m -> n (3000 m) while a direct edge a -> b has the given length. The nodes
// sit `spread_m` apart on one meridian, which sets the great-circle trip length.
enum : std::uint32_t { a, m, n, b };

// A turn restriction (between nodes the graph lacks) switches every search to the mode
// that fails as soon as its budget runs out.
Planner crossing(float direct_m, double spread_m, bool with_turn_restriction = false) {
  // Nodes a, m, n and b are placed spread_m / 3 apart going north, so a to b spans exactly
  // spread_m.
  test_support::GraphWriter writer;
  writer.add_node(static_cast<float>(lat_at(0.0)), 11.0f);
  writer.add_node(static_cast<float>(lat_at(spread_m / 3.0)), 11.0f);
  writer.add_node(static_cast<float>(lat_at(2.0 * spread_m / 3.0)), 11.0f);
  writer.add_node(static_cast<float>(lat_at(spread_m)), 11.0f);
  // The spine path a -> m -> n -> b costs 3 × 1000 = 3000 m, and the direct edge costs direct_m.
  // Comparing direct_m with 3000 therefore decides which path is cheaper.
  writer.add_edge(a, m, 1000.0f);
  writer.add_edge(a, b, direct_m);
  writer.add_edge(m, n, 1000.0f);
  writer.add_edge(n, b, 1000.0f);
  if (with_turn_restriction) writer.add_restriction_triple(1, 2, 3);
  test_support::OverlaySpec spec;
  spec.clusters = {{48.0f, 11.0f, {a}}, {48.0f, 11.0f, {b}}};
  // The candidate's own cost is 1, yet the tests expect a spine route cost of 3000, the sum of the
  // road lengths.
  spec.candidates = {{.exit_node = m, .entry_node = n, .car_distance_cost = 1.0f}};
  spec.adjacency = {{{1, 0}}, {}};
  return Planner::make(writer, spec);
}

const std::vector<std::uint32_t> kSpinePath{a, m, n, b};
const std::vector<std::uint32_t> kDirectPath{a, b};

TEST(RoadRoutePlanner, ShortTripTakesTheDirectRouteOnlyWhenStrictlyCheaper) {
  struct Case {
    float direct_m;
    std::vector<std::uint32_t> expected;
  };
  // A direct edge of 3000 ties with the spine, and the spine is kept. At 2999.5 the direct edge is
  // half a metre cheaper and wins, a difference distance-only costs can show exactly.
  for (const Case& c : {Case{3000.0f, kSpinePath}, Case{2999.5f, kDirectPath}, Case{2000.0f, kDirectPath}}) {
    const Planner planner = crossing(c.direct_m, 79'900.0);
    const DistanceRouteResult route = planner.plan(std::nullopt, std::nullopt, lat_at(0.0), lat_at(79'900.0));
    EXPECT_EQ(route.node_path, c.expected) << c.direct_m;
    // The cost is the chosen path's length in metres: 3000 for the spine, or direct_m for the
    // direct edge.
    EXPECT_EQ(route.cost, c.expected == kSpinePath ? 3000.0 : c.direct_m);
    EXPECT_EQ(route.length_m, route.cost);
    ASSERT_EQ(route.osm_ids.size(), route.node_path.size());
    // Each end's OSM id is expected to be 1000 plus its node index: 1000 for a and 1003 for b.
    EXPECT_EQ(route.osm_ids.front(), 1000 + a);
    EXPECT_EQ(route.osm_ids.back(), 1000 + b);
    EXPECT_EQ(route.energy_wh, 0.0) << "a car profile uses no energy";
    EXPECT_GT(route.travel_time_s, 0.0);
  }
}

TEST(RoadRoutePlanner, TripsOf80KilometresOrMoreNeverSearchDirectly) {
  // At 80'001 m the trip is just over 80 km. So even though the 2000 m direct edge is cheaper than
  // 3000, the spine path is returned.
  const Planner planner = crossing(2000.0f, 80'001.0);
  EXPECT_EQ(planner.plan(std::nullopt, std::nullopt, lat_at(0.0), lat_at(80'001.0)).node_path, kSpinePath);
  // The distance is taken from the coordinates, even when hints name the nodes.
  EXPECT_EQ(planner.plan(a, b, lat_at(0.0), lat_at(80'001.0)).node_path, kSpinePath);
  // The hinted nodes are the same, but the coordinates are only 1 km apart, so the direct search
  // runs and its cheaper route wins.
  EXPECT_EQ(planner.plan(a, b, lat_at(0.0), lat_at(1'000.0)).node_path, kDirectPath);
}

TEST(RoadRoutePlanner, TheSpineBudgetIsPassedOnAndTheDirectSearchHasItsOwn) {
  // With every search failing on budget exhaustion and a budget of 1, the long trip's spine search
  // fails, and the message echoes the budget.
  const Planner planner = crossing(2000.0f, 80'001.0, true);
  const std::string budget_text =
      "Route search hit the step budget (1). The trip may be too long for this limit—try increasing MaxSteps "
      "or "
      "splitting into shorter legs.";
  EXPECT_EQ(planner.error(a, b, lat_at(0.0), lat_at(80'001.0), 1), budget_text);
  // The short trip still returns the direct path under a budget of 1, so the direct search does
  // not run on the passed budget.
  EXPECT_EQ(planner.plan(a, b, lat_at(0.0), lat_at(1'000.0), 1).node_path, kDirectPath);
}

TEST(RoadRoutePlanner, HintsReplaceSnapping) {
  const Planner planner = crossing(2000.0f, 79'900.0);
  // Coordinates far from every node; the hints are used unchanged by both searches.
  const double nowhere = lat_at(-50'000.0);
  // Both coordinates are the same point, so the trip is short and the direct search runs from the
  // hinted nodes.
  EXPECT_EQ(planner.plan(a, b, nowhere, nowhere).node_path, kDirectPath);
  // An end 150 km from the start makes the trip long, so the spine route is used, still starting
  // and ending at the hinted nodes.
  EXPECT_EQ(planner.plan(a, b, nowhere, lat_at(100'000.0)).node_path, kSpinePath);
  // Without a start hint the start is snapped, and no node lies within 5000 m of a point 50 km
  // south of the graph.
  EXPECT_EQ(planner.error(std::nullopt, b, nowhere, nowhere),
            "spine-first: no routable global-graph node within 5000 m of start");
  // A hinted node is checked against the graph, and the graph has only four nodes, so node 7 is
  // refused.
  EXPECT_EQ(planner.error(a, 7, nowhere, nowhere), "spine-first: end node 7 is not in the graph");
}

TEST(RoadRoutePlanner, EndsBeyondTheSnappingRadiusFailEvenForShortTrips) {
  test_support::GraphWriter writer;
  writer.add_node(48.0f, 11.0f);  // outside the main component: keeps the queries inside the grid
  const auto first = writer.add_node(static_cast<float>(lat_at(6'000.0)), 11.0f);
  const auto second = writer.add_node(static_cast<float>(lat_at(6'100.0)), 11.0f);
  writer.add_edge(first, second, 100.0f);
  writer.add_edge(second, first, 100.0f);
  // One flag per node in order: node 0 is left out of the main component, so only first and second
  // can be snapped to.
  writer.main_component({false, true, true});
  test_support::OverlaySpec spec;
  spec.clusters = {{48.0f, 11.0f, {first, second}}};
  spec.adjacency = {{}};
  const Planner planner = Planner::make(writer, spec);

  // A start at 48.0 lies at least 6000 m from first and second, beyond the 5000 m radius, so
  // snapping fails even though the trip is short. Node 0 sits at that point but is outside the
  // main component.
  EXPECT_EQ(planner.error(std::nullopt, std::nullopt, 48.0, lat_at(6'050.0)),
            "spine-first: no routable global-graph node within 5000 m of start");
  EXPECT_EQ(planner.error(std::nullopt, std::nullopt, lat_at(6'050.0), 48.0),
            "spine-first: no routable global-graph node within 5000 m of end");
  // With both ends 50 m from a node, the short trip snaps to them and returns the single edge.
  EXPECT_EQ(planner.plan(std::nullopt, std::nullopt, lat_at(6'050.0), lat_at(6'150.0)).node_path,
            (std::vector<std::uint32_t>{first, second}));
}

TEST(RoadRoutePlanner, ShortTripFallsBackOnTheDirectRouteWhenTheSpineFails) {
  test_support::GraphWriter writer;
  writer.add_node(48.0f, 11.0f);
  writer.add_node(static_cast<float>(lat_at(1'000.0)), 11.0f);
  writer.add_edge(0, 1, 1000.0f);
  test_support::OverlaySpec spec;
  spec.clusters = {{48.0f, 11.0f, {}}};  // no skeleton node at all
  spec.adjacency = {{}};
  const Planner planner = Planner::make(writer, spec);

  // The spine finds no skeleton node, but the trip is only 1 km, so the direct result is returned.
  EXPECT_EQ(planner.plan(0, 1, 48.0, lat_at(1'000.0)).node_path, (std::vector<std::uint32_t>{0, 1}));
  // At 100 km the trip is long and only the spine runs, so its error is reported.
  EXPECT_EQ(planner.error(0, 1, 48.0, lat_at(100'000.0)),
            "no skeleton node near start (searched up to 150 km)");
  // The only edge runs from 0 to 1, so the direct search from 1 to 0 fails as well.
  EXPECT_EQ(planner.error(1, 0, 48.0, lat_at(1'000.0)), "no skeleton node near start (searched up to 150 km)")
      << "with both failing, the spine's reason is reported";
}

// The candidate crosses a road of access class 4 that only a search starting or ending
// beside it may use: the spine's leg across the candidate can, the direct search cannot.
TEST(RoadRoutePlanner, ShortTripKeepsTheSpineRouteWhenTheDirectSearchFails) {
  test_support::GraphWriter writer;
  // Four nodes lie 1 km apart with no direct edge from a to b, so every road path crosses the
  // restricted edge m -> n.
  for (int i = 0; i < 4; ++i) writer.add_node(static_cast<float>(lat_at(1000.0 * i)), 11.0f);
  writer.add_edge(a, m, 1000.0f);
  test_support::GraphEdge restricted;
  restricted.source = m;
  restricted.target = n;
  restricted.length_m = 1000.0f;
  restricted.access = 4;
  writer.add_edge(restricted);
  writer.add_edge(n, b, 1000.0f);
  test_support::OverlaySpec spec;
  spec.clusters = {{48.0f, 11.0f, {a}}, {48.0f, 11.0f, {b}}};
  spec.candidates = {{.exit_node = m, .entry_node = n, .car_distance_cost = 1.0f}};
  spec.adjacency = {{{1, 0}}, {}};
  const Planner planner = Planner::make(writer, spec);

  // The 3 km trip is short, so the direct search is tried; it fails on the restricted edge, and
  // the spine route is kept.
  const DistanceRouteResult route = planner.plan(a, b, 48.0, lat_at(3'000.0));
  EXPECT_EQ(route.node_path, kSpinePath);
  EXPECT_EQ(route.cost, 3000.0);
}

TEST(RoadRoutePlanner, TheMinimumTripSettingChangesNothing) {
  // A 2999.5 m direct edge on a 79.9 km trip is chosen under each setting of 0, 60 and 1000 km, so
  // this setting does not move the 80 km threshold.
  const Planner planner = crossing(2999.5f, 79'900.0);
  for (const double spine_min_trip_km : {0.0, 60.0, 1000.0}) {
    EXPECT_EQ(planner.plan(a, b, lat_at(0.0), lat_at(79'900.0), kBudget, spine_min_trip_km).node_path,
              kDirectPath);
  }
}

}  // namespace
}  // namespace torvi_router
