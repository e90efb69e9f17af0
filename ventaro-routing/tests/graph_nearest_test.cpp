/*
 * Checks find_nearest, which returns the index and distance of the closest node that passes a
 * filter within a radius. Each test adds nodes to a 4 × 4 grid of 0.01-degree cells, and the graph
 * is written and opened on first use. Cases cover queries off the grid, the inclusive radius,
 * ties, when neighbour cells are searched, and filters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "graph_writer.hpp"
#include "ventaro_routing/geo.hpp"
#include "ventaro_routing/graph.hpp"

namespace {

using test_support::GraphWriter;
using test_support::TempFile;
using ventaro_routing::haversine_m;
using ventaro_routing::graph::MappedGraph;
using ventaro_routing::graph::NearestHit;

constexpr auto kAny = [](std::uint32_t) { return true; };

// A 4 x 4 grid of 0.01-degree cells from (48.00, 11.00).
class NearestSearch : public ::testing::Test {
 protected:
  NearestSearch() { writer_.grid(0.01f, 48.0f, 11.0f, 4, 4); }

  std::uint32_t add(float lat, float lon) { return writer_.add_node(lat, lon); }

  // Writes and opens only once, so nodes added after the first call are not in the opened graph.
  const MappedGraph& graph() {
    if (!graph_) {
      file_.emplace(writer_.write());
      graph_.emplace(MappedGraph::open(file_->path()));
    }
    return *graph_;
  }

  std::optional<std::uint32_t> nearest(double lat, double lon, double max_m) {
    const auto hit = graph().find_nearest(kAny, lat, lon, max_m);
    if (!hit) return std::nullopt;
    return hit->node;
  }

  GraphWriter writer_{7};
  std::optional<TempFile> file_;
  std::optional<MappedGraph> graph_;
};

TEST_F(NearestSearch, QueryOutsideTheGridFindsNothing) {
  const auto node = add(48.00001f, 11.005f);
  EXPECT_EQ(nearest(48.00001, 11.005, 100.0), node);
  // The grid spans 48.00 to 48.04 and 11.00 to 11.04, so queries just south or east of it find
  // nothing.
  EXPECT_EQ(nearest(47.99999, 11.005, 100.0), std::nullopt);  // about 2 m from the node
  EXPECT_EQ(nearest(48.02, 11.04001, 1e7), std::nullopt);
  EXPECT_EQ(nearest(std::nan(""), 11.005, 1e7), std::nullopt);
}

TEST_F(NearestSearch, NodeAtExactlyTheRadiusQualifies) {
  const auto node = add(48.015f, 11.015f);
  const double lat = 48.012;
  const double lon = 11.013;
  // The float literals match the stored coordinates, so this distance is met exactly as a radius;
  // the next smaller double excludes the node.
  const double distance = haversine_m(lat, lon, 48.015f, 11.015f);
  const auto hit = graph().find_nearest(kAny, lat, lon, distance);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->node, node);
  EXPECT_DOUBLE_EQ(hit->distance_m, distance);
  EXPECT_EQ(nearest(lat, lon, std::nextafter(distance, 0.0)), std::nullopt);
  // A radius of 0 takes only a node at the query's exact position.
  EXPECT_EQ(nearest(48.015f, 11.015f, 0.0), node);
  EXPECT_EQ(nearest(48.0151, 11.015, 0.0), std::nullopt);
}

TEST_F(NearestSearch, EquallyDistantNodesInOneCellKeepTheListOrder) {
  const auto first = add(48.015f, 11.015f);
  const auto second = add(48.015f, 11.015f);
  // Both nodes lie at the same spot; the list order puts second first, and that order decides the
  // tie.
  writer_.cell_order({second, first});
  EXPECT_EQ(nearest(48.014, 11.014, 500.0), second);
}

TEST_F(NearestSearch, NearerNodeInTheNeighbourCellWins) {
  add(48.011f, 11.015f);                      // own cell, about 950 m south
  const auto north = add(48.0205f, 11.015f);  // next cell north, about 110 m
  // At about 111 m per 0.001 degree, the query is 0.0005 degrees (about 56 m) from its cell's
  // north edge. That is nearer than its own-cell node, so the north cell is searched too.
  EXPECT_EQ(nearest(48.0195, 11.015, 5000.0), north);
}

TEST_F(NearestSearch, OwnCellNodeNearerThanItsBoundaryEndsTheSearch) {
  const auto own = add(48.0150f, 11.0150f);
  add(48.0201f, 11.0150f);
  // The own node is 0.0001 degrees (about 11 m) away and the cell's north edge 0.0049 degrees
  // (about 545 m) away, so the search stops before the north cell.
  EXPECT_EQ(nearest(48.0151, 11.0150, 5000.0), own);
}

TEST_F(NearestSearch, DiagonalCellIsReachedThroughASideNeighbour) {
  const auto diagonal = add(48.0202f, 11.0202f);
  add(48.0005f, 11.0005f);  // far corner of another cell
  // The offset is 0.0004 degrees each way: about 44 m north and 30 m east at this latitude, about
  // 54 m in all.
  EXPECT_EQ(nearest(48.0198, 11.0198, 5000.0), diagonal);
  EXPECT_EQ(nearest(48.0198, 11.0198, 60.0), diagonal);  // about 54 m away
  EXPECT_EQ(nearest(48.0198, 11.0198, 50.0), std::nullopt);
}

TEST_F(NearestSearch, FilterDecidesWhichNodesQualify) {
  const auto near = add(48.015f, 11.015f);
  const auto far = add(48.035f, 11.035f);
  EXPECT_EQ(graph().find_nearest([](std::uint32_t) { return false; }, 48.015, 11.015, 1e7), std::nullopt);
  const auto hit =
      graph().find_nearest([near](std::uint32_t node) { return node != near; }, 48.015, 11.015, 1e7);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->node, far);
}

TEST_F(NearestSearch, RoutableFilterSkipsNodesOutsideTheComponent) {
  const auto a = add(48.015f, 11.015f);
  const auto b = add(48.016f, 11.015f);
  const auto c = add(48.017f, 11.015f);
  writer_.add_edge(a, b);
  writer_.add_edge(b, c);
  writer_.add_edge(c, b);
  writer_.trailing_blocks(false);  // computed: the component of c, the last of the equal degrees
  const MappedGraph& g = graph();
  // a, b and c each have out-degree 1, so c starts the component. b and c reach each other while a
  // has no way back, so the query at a's position returns b.
  const auto hit =
      g.find_nearest([&g](std::uint32_t node) { return g.is_routable(node); }, 48.015, 11.015, 1e4);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->node, b);
}

}  // namespace
