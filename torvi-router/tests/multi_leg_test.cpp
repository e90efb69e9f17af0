/*
 * Tests multi-leg routing on a small test network: route_multi_leg plans each leg between
 * consecutive points through a spine-only service. It joins the legs into one node path with
 * cumulative leg end distances and summed totals, and logs two lines for each finished leg. At the
 * first failing leg it stops and throws that leg's error. append_segment is tested on its own for
 * how it joins the lists and the length. A six-node line graph with partly elevated, speed-limited
 * edges tests the elevation profile and the speed limits of a path.
 */
#include "torvi_router/multi_leg.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_writer.hpp"
#include "log_capture.hpp"
#include "small_network.hpp"
#include "torvi_router/grpc_service.hpp"
#include "ventaro_routing/error.hpp"

namespace torvi_router {
namespace {

using test_support::SmallNetwork;
using ventaro_routing::graph::MappedGraph;

constexpr const char* kTarget = "torvi_router::grpc_service";

// Puts a via point at the latitude of the network node with that index and at the shared
// longitude. The optional node is a hint that the log prints as Some(n) or None and compares with
// the end node of the leg's path.
ViaPoint at_node(int index, std::optional<std::uint32_t> node = std::nullopt) {
  return {SmallNetwork::node_lat(index), SmallNetwork::lon, node};
}

// Each test gets a freshly written small network and a spine-only service loaded from it with
// strict prechecks and idle telemetry.
class RouteMultiLegTest : public ::testing::Test {
 protected:
  SmallNetwork network_ = SmallNetwork::write();
  std::shared_ptr<TorviRouterGrpc> service_ = TorviRouterGrpc::spine_only(
      network_.load(), PrecheckSettings::strict(), test_support::default_ev_profile(),
      test_support::idle_telemetry(), VehicleChargeInfo{}, NavWatchdogConfig{}, 60.0);

  // Routes with the service's own profile, so the routes within a test use the same vehicle
  // figures and their totals can be compared exactly.
  MultiLegRoute route(const ViaPoint& start, const std::vector<ViaPoint>& via, const ViaPoint& end) const {
    return route_multi_leg(*service_, start, via, end, *service_->profile);
  }
};

TEST_F(RouteMultiLegTest, OneLegWithoutViaPoints) {
  const MultiLegRoute route = this->route(at_node(1), {}, at_node(4));
  EXPECT_EQ(route.node_path, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(route.osm_ids, (std::vector<std::int64_t>{1002, 1003, 1004, 1005}));
  // Three hops of about 1 km each, as the leg lines of 2.0 km for 1→3 and 1.0 km for 3→4 also
  // show.
  EXPECT_NEAR(route.length_m, 3000.0, 1.0);
  // A single leg ends where the route ends, so its one end distance is the whole length.
  EXPECT_EQ(route.leg_end_distances_m, std::vector<double>{route.length_m});
  EXPECT_GT(route.energy_wh, 0.0);
  EXPECT_GT(route.travel_time_s, 0.0);
  EXPECT_GT(route.cost, 0.0);
}

TEST_F(RouteMultiLegTest, LegsMeetingInOneNodeHoldItOnceAndSumTheirTotals) {
  const MultiLegRoute whole = route(at_node(0), {}, at_node(5));
  const MultiLegRoute first = route(at_node(0), {}, at_node(2));
  const MultiLegRoute second = route(at_node(2), {}, at_node(5));
  const MultiLegRoute joined = route(at_node(0), {at_node(2)}, at_node(5));
  // Node 2, where the legs meet, appears once, so the joined path equals the direct one.
  EXPECT_EQ(joined.node_path, whole.node_path);
  EXPECT_EQ(joined.osm_ids, whole.osm_ids);
  EXPECT_EQ(joined.leg_end_distances_m,
            (std::vector<double>{first.length_m, first.length_m + second.length_m}));
  // Exact equality holds because each joined total is the sum of the same per-leg figures that the
  // standalone routes give.
  EXPECT_EQ(joined.length_m, first.length_m + second.length_m);
  EXPECT_EQ(joined.energy_wh, first.energy_wh + second.energy_wh);
  EXPECT_EQ(joined.travel_time_s, first.travel_time_s + second.travel_time_s);
  EXPECT_EQ(joined.cost, first.cost + second.cost);
}

TEST_F(RouteMultiLegTest, LogsEachLegAndItsPathEnds) {
  const test_support::LogCapture capture;
  const MultiLegRoute route = this->route(at_node(1), {at_node(3, 3)}, at_node(4));
  // Reads node latitudes from the loaded graph, because the path lines print the coordinates of
  // the graph nodes, not those of the via points.
  const auto lat = [this](std::uint32_t node) { return service_->spine->graph.node_lat_lon(node).lat; };
  // Each leg is the only leg of a route of its own, which gives its figures.
  const MultiLegRoute first = this->route(at_node(1), {}, at_node(3, 3));
  const MultiLegRoute second = this->route(at_node(3, 3), {}, at_node(4));
  // Leg lines print the requested points to four decimals with their hints, then km, Wh and
  // seconds. Path lines print the node count and the end nodes to five decimals, with ✓match where
  // a hint equals the end node.
  const std::vector<std::string> expected{
      fmt::format("  leg 0: (48.0090,11.0000)[node=None]→(48.0270,11.0000)[node=Some(3)] = 2.0 km, {:.0f} "
                  "Wh, {:.0f}s",
                  first.energy_wh, first.travel_time_s),
      fmt::format("    path: 3 nodes, first=1 ({:.5f},11.00000) (no hint), last=3 ({:.5f},11.00000) ✓match",
                  lat(1), lat(3)),
      fmt::format("  leg 1: (48.0270,11.0000)[node=Some(3)]→(48.0360,11.0000)[node=None] = 1.0 km, {:.0f} "
                  "Wh, {:.0f}s",
                  second.energy_wh, second.travel_time_s),
      fmt::format("    path: 2 nodes, first=3 ({:.5f},11.00000) ✓match, last=4 ({:.5f},11.00000) (no hint)",
                  lat(3), lat(4)),
  };
  const auto messages = capture.messages(kTarget);
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 4), expected);
  EXPECT_EQ(route.node_path, (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

TEST_F(RouteMultiLegTest, FailingLegEndsTheRouteWithItsErrorAndPlansNoFurtherLeg) {
  const test_support::LogCapture capture;
  // Far from every network node, so the second leg cannot snap its end there.
  const ViaPoint far_away{10.0, 10.0, std::nullopt};
  try {
    (void)route(at_node(0), {at_node(2), far_away}, at_node(5));
    FAIL() << "expected the second leg to fail";
  } catch (const ventaro_routing::Error& error) {
    EXPECT_EQ(error.to_string(), "spine-first: no routable global-graph node within 5000 m of end");
    // A chain of one shows that the leg's error is thrown as it is, without wrapping.
    EXPECT_EQ(error.chain().size(), 1u);
  }
  const auto messages = capture.messages(kTarget);
  ASSERT_EQ(messages.size(), 2u);  // the first leg's two lines only
  EXPECT_TRUE(messages[0].starts_with("  leg 0: "));
}

// The piece's first node is dropped because it equals the list's last node, while the OSM list
// takes the piece whole because 9999 differs from 1003. The edges are always appended, and the
// length always grows by the piece's length.
TEST(AppendSegment, JoinsEachListByItsOwnJunctionAndAppendsEverySimEdge) {
  std::vector<std::uint32_t> nodes{1, 2};
  std::vector<std::int64_t> osm{1002, 1003};
  std::vector<soc_forecast::SimEdge> edges{{100, 1, 1}};
  double length = 100.0;

  MultiLegRoute piece;
  piece.node_path = {2, 3};
  piece.osm_ids = {9999, 1004};  // does not start where the OSM list ends
  piece.length_m = 50.0;
  const std::vector<soc_forecast::SimEdge> piece_edges{{50, 2, 2}};
  append_segment(nodes, osm, edges, length, piece, piece_edges);
  EXPECT_EQ(nodes, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(osm, (std::vector<std::int64_t>{1002, 1003, 9999, 1004}));
  EXPECT_EQ(edges.size(), 2u);
  EXPECT_EQ(length, 150.0);

  // The same edges again are appended again; an empty list takes the piece whole.
  std::vector<std::uint32_t> empty_nodes;
  std::vector<std::int64_t> empty_osm;
  append_segment(empty_nodes, empty_osm, edges, length, piece, piece_edges);
  EXPECT_EQ(empty_nodes, piece.node_path);
  EXPECT_EQ(empty_osm, piece.osm_ids);
  // Appending the same piece edges again grows the list from two to three.
  EXPECT_EQ(edges.size(), 3u);
  EXPECT_EQ(length, 200.0);
}

// A line of six nodes 0 → 5 with forward edges only:
//   0→1 100 m elevated 500→510, 50 km/h;  1→2 150 m;  2→3 100 m elevated 520→530;
//   3→4 200 m;  4→5 100 m elevated 540→550, 120 km/h.
struct ProfileLine {
  test_support::TempFile file;
  MappedGraph graph;

  // Node i lies at latitude 48 + 0.001·i. The lambda builds an edge to the next node that rises 10
  // m from the given start height.
  static ProfileLine make() {
    test_support::GraphWriter writer;
    for (int i = 0; i < 6; ++i) writer.add_node(48.0f + 0.001f * static_cast<float>(i), 11.0f);
    const auto elevated = [](std::uint32_t from, float length, float up_from, std::uint8_t limit) {
      test_support::GraphEdge edge;
      edge.source = from;
      edge.target = from + 1;
      edge.length_m = length;
      edge.speed_limit_kmh = limit;
      edge.has_elevation = true;
      edge.elev_from_m = up_from;
      edge.elev_to_m = up_from + 10.0f;
      return edge;
    };
    writer.add_edge(elevated(0, 100.0f, 500.0f, 50));
    writer.add_edge(1, 2, 150.0f);
    writer.add_edge(elevated(2, 100.0f, 520.0f, 0));
    writer.add_edge(3, 4, 200.0f);
    writer.add_edge(elevated(4, 100.0f, 540.0f, 120));
    auto file = writer.write();
    auto graph = MappedGraph::open(file.path());
    return {std::move(file), std::move(graph)};
  }
};

// Turns samples into (distance, elevation) pairs, so whole profiles can be compared with
// EXPECT_EQ.
std::vector<std::pair<double, double>> pairs(const std::vector<ElevationSample>& samples) {
  std::vector<std::pair<double, double>> out;
  for (const auto& s : samples) out.emplace_back(s.distance_m(), s.elevation_m());
  return out;
}

// Each elevated edge adds its end sample. Its start sample is added for the first elevated edge,
// or once 200 m have passed since the last sample: 540 at 550, 200 m after 350, is added, but 520
// at 250, 150 m after 100, is not.
TEST(BuildElevationProfile, StartSampleOnlyAfterTwoHundredMetresWithoutSamples) {
  const ProfileLine line = ProfileLine::make();
  using P = std::vector<std::pair<double, double>>;
  struct Case {
    std::vector<std::uint32_t> path;
    P expected;
  };
  const std::vector<Case> cases{
      // 150 m between the first two elevated edges, 200 m before the third.
      {{0, 1, 2, 3, 4, 5}, {{0, 500}, {100, 510}, {350, 530}, {550, 540}, {650, 550}}},
      // Only the second edge has elevation: both its ends.
      {{1, 2, 3}, {{150, 520}, {250, 530}}},
      // A pair without an edge adds no distance.
      {{2, 0, 1}, {{0, 500}, {100, 510}}},
      {{0}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pairs(build_elevation_profile(c.path, line.graph)), c.expected)
        << ::testing::PrintToString(c.path);
  }
}

// One speed for each consecutive node pair, taken from the edge that joins them. Edges written
// without a limit, the edge with limit 0 and the pair 5→0, which has no edge, all give 0. A single
// node has no pair, so the list is empty.
TEST(BuildSegmentSpeeds, LimitOfTheEdgeOfEachPairOrZero) {
  const ProfileLine line = ProfileLine::make();
  const std::vector<std::uint32_t> path{0, 1, 2, 3, 4, 5, 0};
  EXPECT_EQ(build_segment_speeds(path, line.graph), (std::vector<std::uint32_t>{50, 0, 0, 0, 120, 0}));
  const std::vector<std::uint32_t> one{3};
  EXPECT_TRUE(build_segment_speeds(one, line.graph).empty());
}

}  // namespace
}  // namespace torvi_router
