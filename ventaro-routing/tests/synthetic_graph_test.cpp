#include "synthetic_graph.hpp"

#include <gtest/gtest.h>

#include "ventaro_routing/graph.hpp"

namespace {

using ventaro_routing::graph::MappedGraph;

// The benchmarks embed an MCCM block flagging every node: that is only true if the
// generated network really is strongly connected, which the computed component shows.
TEST(SyntheticGraph, IsStronglyConnectedWithValidRestrictions) {
  test_support::SyntheticGraphOptions options;
  options.rows = 24;
  options.cols = 30;
  options.restriction_pairs = 40;
  options.restriction_triples = 25;
  options.trailing_blocks = false;
  test_support::GraphWriter writer = test_support::synthetic_road_graph(options);
  const auto file = writer.write();
  const MappedGraph graph = MappedGraph::open(file.path());
  EXPECT_GT(graph.node_count(), 24u * 30u);
  EXPECT_EQ(graph.restriction_pairs().size(), 40u);
  EXPECT_EQ(graph.restriction_triples().size(), 25u);
  for (std::uint32_t node = 0; node < graph.node_count(); ++node) {
    ASSERT_TRUE(graph.is_in_main_component(node)) << node;
  }
  for (const auto& [in_edge, out_edge] : graph.restriction_pairs()) {
    EXPECT_EQ(graph.edge(in_edge).target, graph.edge_source(out_edge));
  }

  const auto with_blocks = writer.trailing_blocks(true).write();
  const MappedGraph embedded = MappedGraph::open(with_blocks.path());
  EXPECT_TRUE(embedded.main_component().is_mapped());
  const auto first = embedded.edge(0);  // along column 0, a motorway
  EXPECT_EQ(first.road_class, "motorway");
  EXPECT_EQ(embedded.ref_label_utf8(first.ref_label), "A 0");
  EXPECT_EQ(embedded.name_label_utf8(first.name_label), "Stra\u00dfe 0");
}

}  // namespace
