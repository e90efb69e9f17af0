/*
 * Tests reach_by_road, which gives the energy and length of the road a route takes from a start
 * node to each target within an energy budget. It also tests trip_left_by_road, which gives for
 * each target how much of the trip is left by road after the car returns to a path within a given
 * stretch. Each test writes a small graph to a temporary file with GraphWriter and maps it back.
 * Expected energies come from soc_forecast::build_sim_edges along the same node paths, so the
 * tests check agreement with the forecast rather than fixed figures.
 */
#include "torvi_router/road_reach.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "graph_writer.hpp"
#include "torvi_router/soc_forecast.hpp"

namespace torvi_router {
namespace {

using ventaro_routing::EvProfile;
using ventaro_routing::RoutingProfile;
using ventaro_routing::graph::MappedGraph;

// Nodes 0 - 1 - 2 - 3 on a road, 1000 m apart, both ways; node 4 hangs off node 1 by a private
// road (access class 5), which no route may take.
struct SmallRoad {
  // The mapped graph reads this file, so the file is declared first: it is built before the graph
  // and destroyed after it.
  test_support::TempFile file;
  MappedGraph graph;

  static SmallRoad make() {
    test_support::GraphWriter writer;
    // A step of 0.009 degrees of latitude is about 1000 m, which matches the edge lengths.
    for (int i = 0; i < 4; ++i) writer.add_node(48.0f + 0.009f * static_cast<float>(i), 11.0f);
    writer.add_node(48.009f, 11.01f);
    for (std::uint32_t i = 0; i < 3; ++i) {
      writer.add_edge(i, i + 1, 1000.0f);
      writer.add_edge(i + 1, i, 1000.0f);
    }
    test_support::GraphEdge private_road;
    private_road.source = 1;
    private_road.target = 4;
    private_road.length_m = 750.0f;
    // Access class 5 is the private road that the struct comment says no route may take.
    private_road.access = 5;
    writer.add_edge(private_road);
    auto file = writer.write();
    auto graph = MappedGraph::open(file.path());
    return {std::move(file), std::move(graph)};
  }
};

double energy_along(const MappedGraph& graph, const EvProfile& profile, std::vector<std::uint32_t> path) {
  double energy_wh = 0.0;
  // Energy is summed over the same simulated edges the forecast builds for this path.
  for (const auto& edge : soc_forecast::build_sim_edges(graph, path, profile)) energy_wh += edge.energy_wh;
  return energy_wh;
}

TEST(RoadReach, GivesTheEnergyAndTheLengthOfTheRoadWithinTheBudget) {
  const SmallRoad road = SmallRoad::make();
  const EvProfile profile = EvProfile::from_config({});
  const RoutingProfile search_profile(profile);
  const double to_2 = energy_along(road.graph, profile, {0, 1, 2});
  const double to_3 = energy_along(road.graph, profile, {0, 1, 2, 3});
  // Node 99 is outside the graph's five nodes, and node 4 can be reached only over the private
  // road, so neither should appear.
  const std::vector<std::uint32_t> targets{2, 3, 4, 99};

  const auto all = reach_by_road(road.graph, search_profile, profile, 0, 1e9, targets);
  ASSERT_EQ(all.size(), 2u);  // not the private road's end, nor a node the graph lacks
  EXPECT_DOUBLE_EQ(all.at(2).energy_wh, to_2);
  EXPECT_DOUBLE_EQ(all.at(2).length_m, 2000.0);
  EXPECT_DOUBLE_EQ(all.at(3).energy_wh, to_3);
  EXPECT_DOUBLE_EQ(all.at(3).length_m, 3000.0);

  // The largest double below to_3 is one step short of node 3's energy, so node 3 drops out while
  // node 2 stays.
  const auto short_of_3 =
      reach_by_road(road.graph, search_profile, profile, 0, std::nextafter(to_3, 0.0), targets);
  EXPECT_EQ(short_of_3.size(), 1u);
  EXPECT_TRUE(short_of_3.contains(2));
}

TEST(RoadReach, ABudgetThatIsNoAmountOrAStartOffTheGraphReachesNothing) {
  const SmallRoad road = SmallRoad::make();
  const EvProfile profile = EvProfile::from_config({});
  const RoutingProfile search_profile(profile);
  const std::vector<std::uint32_t> targets{1, 2};
  // A NaN budget, a negative budget and a start node beyond the graph each give an empty map.
  EXPECT_TRUE(
      reach_by_road(road.graph, search_profile, profile, 0, std::numeric_limits<double>::quiet_NaN(), targets)
          .empty());
  EXPECT_TRUE(reach_by_road(road.graph, search_profile, profile, 0, -1.0, targets).empty());
  EXPECT_TRUE(reach_by_road(road.graph, search_profile, profile, 99, 1e9, targets).empty());
}

// Node 0 to node 1, 10 km north, by a motorway through node 2, or by a living street through
// node 3, 12 km: slower, and spending less energy.
TEST(RoadReach, FollowsTheRoadARouteTakesNotTheOneSpendingTheLeastEnergy) {
  // Node 1 is about 10 km north of node 0; node 2 lies halfway between them, and node 3 lies at
  // the same latitude but farther east.
  test_support::GraphWriter writer;
  writer.add_node(48.0f, 11.0f);
  writer.add_node(48.0899f, 11.0f);
  writer.add_node(48.045f, 11.0f);
  writer.add_node(48.045f, 11.045f);
  const auto road = [&](std::uint32_t a, std::uint32_t b, float length_m, std::uint8_t road_class) {
    test_support::GraphEdge edge;
    edge.source = a;
    edge.target = b;
    edge.length_m = length_m;
    edge.road_class = road_class;
    writer.add_edge(edge);
  };
  road(0, 2, 5000.0f, 0);
  road(2, 1, 5000.0f, 0);
  road(0, 3, 6000.0f, 13);
  road(3, 1, 6000.0f, 13);
  const auto file = writer.write();
  const auto graph = MappedGraph::open(file.path());
  const EvProfile profile = EvProfile::from_config({});
  const double motorway_wh = energy_along(graph, profile, {0, 2, 1});
  // The test needs the motorway to cost more energy; otherwise choosing it would not show that the
  // search follows the route instead of the cheapest energy.
  ASSERT_GT(motorway_wh, energy_along(graph, profile, {0, 3, 1}));

  const std::vector<std::uint32_t> targets{1};
  const auto reached = reach_by_road(graph, RoutingProfile(profile), profile, 0, 1e9, targets);
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_DOUBLE_EQ(reached.at(1).energy_wh, motorway_wh);
  EXPECT_DOUBLE_EQ(reached.at(1).length_m, 10000.0);
  // Beyond the budget on that road, though the living street would do.
  EXPECT_TRUE(
      reach_by_road(graph, RoutingProfile(profile), profile, 0, std::nextafter(motorway_wh, 0.0), targets)
          .empty());
}

// Nodes 0 - 1 - 2 - 3 on a road, 1000 m apart, both ways; a street of 400 m both ways from
// node 2 to node 4; a one-way street of 600 m from node 5 to node 1.
TEST(TripLeftByRoad, GoesBackToTheRouteWithinTheStretchGivenAndOnToItsEnd) {
  test_support::GraphWriter writer;
  for (int i = 0; i < 4; ++i) writer.add_node(48.0f + 0.009f * static_cast<float>(i), 11.0f);
  // Node 4 sits beside node 2 and node 5 beside node 1, matching their street lengths.
  writer.add_node(48.018f, 11.005f);
  writer.add_node(48.009f, 11.008f);
  for (std::uint32_t i = 0; i < 3; ++i) {
    writer.add_edge(i, i + 1, 1000.0f);
    writer.add_edge(i + 1, i, 1000.0f);
  }
  writer.add_edge(2, 4, 400.0f);
  writer.add_edge(4, 2, 400.0f);
  writer.add_edge(5, 1, 600.0f);
  const auto file = writer.write();
  const auto graph = MappedGraph::open(file.path());
  const RoutingProfile search_profile(EvProfile::from_config({}));
  const std::vector<std::uint32_t> path{0, 1, 2, 3};
  const std::vector<std::uint32_t> targets{0, 2, 4, 5, 99};

  // The stretch from 0 to 3000 m covers the whole path, and a way back may be at most 1000 m long.
  const auto all = trip_left_by_road(graph, search_profile, path, 0.0, 3000.0, 1000.0, targets);
  ASSERT_EQ(all.size(), 4u);  // not a node the graph lacks
  // Node 0 is the path's start, so all 3000 m are left; node 2 is 2000 m along, which leaves 1000
  // m.
  EXPECT_DOUBLE_EQ(all.at(0), 3000.0);
  EXPECT_DOUBLE_EQ(all.at(2), 1000.0);
  EXPECT_DOUBLE_EQ(all.at(4), 1400.0);  // its way back out, then on from node 2
  // Node 5 takes the 600 m one-way street to node 1 and then goes 2000 m on to node 3.
  EXPECT_DOUBLE_EQ(all.at(5), 2600.0);

  struct Case {
    const char* name;
    double from_m;
    double to_m;
    double max_way_back_m;
    std::vector<std::uint32_t> reached;
  };
  // Node 5 rejoins at node 1, which is 1000 m along, before a stretch starting at 1500 m; node 0
  // is excluded the same way. A limit of 300 m is too short for node 4's 400 m and node 5's 600 m.
  // A NaN stretch start reaches nothing. A NaN limit leaves only the nodes on the path, which need
  // no way back.
  const std::vector<Case> cases{
      {"the way back of node 5 ends before the stretch", 1500.0, 3000.0, 1000.0, {2, 4}},
      {"a way back longer than allowed", 0.0, 3000.0, 300.0, {0, 2}},
      {"a stretch that is no number", std::numeric_limits<double>::quiet_NaN(), 3000.0, 1000.0, {}},
      {"a way back that is no number", 0.0, 3000.0, std::numeric_limits<double>::quiet_NaN(), {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reached =
        trip_left_by_road(graph, search_profile, path, c.from_m, c.to_m, c.max_way_back_m, targets);
    std::vector<std::uint32_t> nodes;
    // Only the set of reached nodes is compared, and sorting removes any dependence on the map's
    // order.
    for (const auto& [node, left_m] : reached) nodes.push_back(node);
    std::ranges::sort(nodes);
    EXPECT_EQ(nodes, c.reached);
  }
  // A path through a node the graph lacks reaches nothing.
  EXPECT_TRUE(trip_left_by_road(graph, search_profile, std::vector<std::uint32_t>{0, 99}, 0.0, 3000.0, 1000.0,
                                targets)
                  .empty());
}

}  // namespace
}  // namespace torvi_router
