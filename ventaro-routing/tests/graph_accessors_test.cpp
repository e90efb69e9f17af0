/*
 * Checks MappedGraph's read accessors on small graph files built with GraphWriter, written to a
 * temporary file and opened. Edge decoding is checked per format version, covering slope lengths,
 * the long-length table and the road-class and country vocabularies. Node, range, source and
 * in-edge lookups run on one five-node graph with two empty ranges and a parallel edge. Later
 * cases fix which component becomes the main one, when a node is routable and which nodes carry
 * restriction marks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_writer.hpp"
#include "ventaro_routing/graph.hpp"

namespace {

using test_support::GraphEdge;
using test_support::GraphWriter;
using test_support::TempFile;
using ::testing::ElementsAre;
using ::testing::Optional;
using ventaro_routing::graph::country_code_to_bit;
using ventaro_routing::graph::EdgeView;
using ventaro_routing::graph::InEdge;
using ventaro_routing::graph::MappedGraph;

// The graph is opened from the file, which must outlive it; members are destroyed in reverse
// order, so the graph goes first.
struct OpenedGraph {
  TempFile file;
  MappedGraph graph;
};

OpenedGraph open(const GraphWriter& writer) {
  TempFile file = writer.write();
  MappedGraph graph = MappedGraph::open(file.path());
  return {std::move(file), std::move(graph)};
}

// One edge 0 -> 1 with the given fields, in the given version.
EdgeView decode(std::uint32_t version, const GraphEdge& fields, const std::vector<float>& long_lengths = {}) {
  GraphWriter writer(version);
  writer.add_node(48.0f, 11.0f);
  writer.add_node(48.001f, 11.0f);
  // Table entries are indexed from 0 in the order added, so {7000, 9000.25} puts 9000.25 at index
  // 1.
  for (const float length : long_lengths) writer.add_long_length(length);
  GraphEdge edge = fields;
  edge.source = 0;
  edge.target = 1;
  writer.add_edge(edge);
  return open(writer).graph.edge(0);
}

GraphEdge sloped(float length_m, float from_m, float to_m) {
  GraphEdge edge;
  edge.length_m = length_m;
  edge.has_elevation = true;
  edge.elev_from_m = from_m;
  edge.elev_to_m = to_m;
  return edge;
}

// A run of 30 m rising 40 m (10 to 50) becomes √(30² + 40²) = 50 m only in version 1. Later
// versions keep 30 m, and so does version 1 when the elevation flag is off.
TEST(GraphEdgeDecoding, SlopeLengthOnlyInVersion1) {
  EXPECT_FLOAT_EQ(decode(1, sloped(30.0f, 10.0f, 50.0f)).length_m, 50.0f);
  for (const std::uint32_t version : {2u, 3u, 5u, 7u}) {
    EXPECT_FLOAT_EQ(decode(version, sloped(30.0f, 10.0f, 50.0f)).length_m, 30.0f) << version;
  }
  GraphEdge flat = sloped(30.0f, 10.0f, 50.0f);
  flat.has_elevation = false;
  const EdgeView view = decode(1, flat);
  EXPECT_FLOAT_EQ(view.length_m, 30.0f);
  EXPECT_FLOAT_EQ(view.elev_from_m, 10.0f);  // decoded whatever the flag says
  EXPECT_FLOAT_EQ(view.elev_to_m, 50.0f);
  EXPECT_FALSE(view.has_elevation);
}

// 12345.5 m decodes as stored, and version 1 turns 8000 m rising 6000 m into √(8000² + 6000²) =
// 10000 m. An index equal to the table's length, here 2, or any index into an empty table, gives
// 0.
TEST(GraphEdgeDecoding, LongLengthsComeFromTheTable) {
  GraphEdge long_edge;
  long_edge.length_m = 12345.5f;
  EXPECT_FLOAT_EQ(decode(7, long_edge).length_m, 12345.5f);
  // The slope rule of version 1 applies to long lengths too.
  EXPECT_FLOAT_EQ(decode(1, sloped(8000.0f, 0.0f, 6000.0f)).length_m, 10000.0f);

  GraphEdge indexed;
  indexed.long_length_index = 1;
  EXPECT_FLOAT_EQ(decode(7, indexed, {7000.0f, 9000.25f}).length_m, 9000.25f);
  indexed.long_length_index = 2;  // = L
  EXPECT_FLOAT_EQ(decode(7, indexed, {7000.0f, 9000.25f}).length_m, 0.0f);
  EXPECT_FLOAT_EQ(decode(7, indexed).length_m, 0.0f);
}

// Codes 0 to 13 name road classes, and 14 and 255 name none; country values 1 to 46 name codes,
// and 0 and 47 name none. AT and DE are values 1 and 5 here but bits 0 and 4 in
// country_code_to_bit, one less each.
TEST(GraphEdgeDecoding, ClassAndCountryVocabularies) {
  struct Case {
    std::uint8_t code;
    std::optional<std::string_view> road_class;
    std::uint8_t country;
    std::optional<std::string_view> country_code;
  };
  for (const Case& c : {Case{0, "motorway", 1, "AT"}, Case{13, "living_street", 46, "TR"},
                        Case{14, {}, 0, {}}, Case{255, {}, 47, {}}, Case{10, "unclassified", 5, "DE"}}) {
    GraphEdge fields;
    fields.road_class = c.code;
    fields.country = c.country;
    const EdgeView view = decode(7, fields);
    EXPECT_EQ(view.road_class, c.road_class) << int{c.code};
    EXPECT_EQ(view.country, c.country_code) << int{c.country};
  }
}

// Version 7 returns every field set here unchanged. The second decode starts from defaults, so
// only flag_bit1 and access are set, and toll and the labels stay off.
TEST(GraphEdgeDecoding, FlagsAndPassThroughFields) {
  GraphEdge fields;
  fields.length_m = 6553.5f;
  fields.speed_limit_kmh = 130;
  fields.toll = true;
  fields.flag_bit2 = true;
  fields.access = 7;
  fields.lanes = 4;
  fields.ref_label = 9;
  fields.name_label = 10;
  fields.dest_label = 11;
  fields.dest_ref_label = 12;
  const EdgeView view = decode(7, fields);
  EXPECT_EQ(view.target, 1u);
  EXPECT_FLOAT_EQ(view.length_m, 6553.5f);
  EXPECT_EQ(view.speed_limit_kmh, 130);
  EXPECT_TRUE(view.toll);
  EXPECT_FALSE(view.flag_bit1);
  EXPECT_TRUE(view.flag_bit2);
  EXPECT_EQ(view.access, 7);
  EXPECT_EQ(view.lanes, 4);
  EXPECT_EQ(view.ref_label, 9u);
  EXPECT_EQ(view.name_label, 10u);
  EXPECT_EQ(view.dest_label, 11u);
  EXPECT_EQ(view.dest_ref_label, 12u);

  fields = {};
  fields.flag_bit1 = true;
  fields.access = 2;
  const EdgeView other = decode(5, fields);
  EXPECT_TRUE(other.flag_bit1);
  EXPECT_FALSE(other.toll);
  EXPECT_EQ(other.access, 2);
  EXPECT_EQ(other.ref_label, 0u);
}

// Matching is exact: lowercase, short, long, empty, unknown and space-padded codes give no bit.
TEST(GraphVocabulary, CountryCodeToBit) {
  EXPECT_THAT(country_code_to_bit("AT"), Optional(0u));
  EXPECT_THAT(country_code_to_bit("DE"), Optional(4u));
  EXPECT_THAT(country_code_to_bit("TR"), Optional(45u));
  for (const std::string_view none : {"at", "A", "ATX", "", "ZZ", "DE "}) {
    EXPECT_EQ(country_code_to_bit(none), std::nullopt) << none;
  }
}

// Nodes 1 and 2 have no out-edges; node 3's range follows them.
GraphWriter empty_ranges() {
  // Edges are added in source order: 0 and 1 leave node 0, 2 and 3 leave node 3, and 4 and 5 leave
  // node 4. OSM ids are 900 plus the node index.
  GraphWriter writer(7);
  for (int i = 0; i < 5; ++i) writer.add_node(48.0f + 0.001f * static_cast<float>(i), 11.0f, 900 + i);
  writer.node(3).kind = 6;
  writer.add_edge(0, 3);
  writer.add_edge(0, 4);
  writer.add_edge(3, 4);
  writer.add_edge(3, 0);
  writer.add_edge(4, 0);
  writer.add_edge(4, 0);  // parallel
  return writer;
}

std::vector<std::uint32_t> as_vector(ventaro_routing::graph::EdgeRange range) {
  return {range.begin(), range.end()};
}

TEST(GraphAccessors, NodesAndRanges) {
  const auto opened = open(empty_ranges());
  const MappedGraph& graph = opened.graph;
  EXPECT_EQ(graph.osm_id(3), 903);
  const auto [lat, lon] = graph.node_lat_lon(4);
  EXPECT_FLOAT_EQ(lat, 48.004f);
  EXPECT_FLOAT_EQ(lon, 11.0f);
  EXPECT_THAT(as_vector(graph.out_edge_range(0)), ElementsAre(0u, 1u));
  EXPECT_TRUE(graph.out_edge_range(1).empty());
  EXPECT_EQ(graph.out_degree(2), 0u);
  EXPECT_THAT(as_vector(graph.out_edge_range(4)), ElementsAre(4u, 5u));  // the last node's range ends at E
  EXPECT_EQ(graph.node_kind(3), 6);
  EXPECT_EQ(graph.node_kind(2), 0);
}

// Nodes 1, 2 and 3 all have ranges starting at edge 2, so edges 2 and 3 must go to node 3, the one
// whose range is not empty.
TEST(GraphAccessors, EdgeSourceSkipsEmptyRanges) {
  const auto opened = open(empty_ranges());
  const std::vector<std::uint32_t> expected = {0, 0, 3, 3, 4, 4};
  for (std::uint32_t edge = 0; edge < expected.size(); ++edge) {
    EXPECT_EQ(opened.graph.edge_source(edge), expected[edge]) << edge;
  }
  GraphWriter single(7);
  single.add_node(48.0f, 11.0f);
  single.add_edge(0, 0);
  EXPECT_EQ(open(single).graph.edge_source(0), 0u);
}

// Parallel edges 4 and 5 both run from 4 to 0, and the lower one is returned; node 1 has no
// out-edges at all.
TEST(GraphAccessors, FindEdgeTakesTheFirstStored) {
  const auto opened = open(empty_ranges());
  EXPECT_THAT(opened.graph.find_edge(4, 0), Optional(4u));
  EXPECT_THAT(opened.graph.find_edge(3, 0), Optional(3u));
  EXPECT_EQ(opened.graph.find_edge(0, 2), std::nullopt);
  EXPECT_EQ(opened.graph.find_edge(1, 0), std::nullopt);
}

// trailing_blocks(false) leaves out the embedded reverse index, so these in-edges come from the
// one built at open. Each InEdge holds a source node and then an edge index. Node 4 is entered by
// edges 1 and 2, giving in-degree 2.
TEST(GraphAccessors, InEdgesComeInAscendingEdgeOrder) {
  const auto opened = open(empty_ranges().trailing_blocks(false));
  const auto in = opened.graph.in_edges(0);
  EXPECT_THAT(std::vector<InEdge>(in.begin(), in.end()),
              ElementsAre(InEdge{3, 3}, InEdge{4, 4}, InEdge{4, 5}));
  EXPECT_TRUE(opened.graph.in_edges(1).empty());
  EXPECT_EQ(opened.graph.in_degree(1), 0u);
  EXPECT_EQ(opened.graph.in_degree(4), 2u);
}

// Runs with and without the embedded index. Id 904 is node 4, whose first edge into node 0 is edge
// 4 of the parallel pair; 903 is node 3 with edge 3; 901 is node 1, which has no such edge.
TEST(GraphAccessors, ApproachLookupTakesTheFirstInEdgeFromThatSource) {
  for (const bool embedded : {true, false}) {
    const auto opened = open(empty_ranges().trailing_blocks(embedded));
    EXPECT_THAT(opened.graph.incoming_edge_idx_from_source_osm(0, 904), Optional(4u));
    EXPECT_THAT(opened.graph.incoming_edge_idx_from_source_osm(0, 903), Optional(3u));
    EXPECT_EQ(opened.graph.incoming_edge_idx_from_source_osm(0, 901), std::nullopt);
  }
}

TEST(GraphAccessors, RoutableNeedsTheComponentAndAnEdge) {
  GraphWriter writer = empty_ranges();
  writer.main_component({true, true, false, true, true});
  const auto opened = open(writer);
  EXPECT_TRUE(opened.graph.is_routable(0));
  EXPECT_FALSE(opened.graph.is_routable(1));  // no edges at all
  EXPECT_FALSE(opened.graph.is_routable(2));  // outside the component
  EXPECT_TRUE(opened.graph.is_routable(3));
}

// Node 5 equals the node count, the first index out of range, and either accessor ends the
// process.
TEST(GraphAccessorsDeathTest, NodeBeyondTheCountIsFatal) {
  const auto opened = open(empty_ranges());
  EXPECT_DEATH((void)opened.graph.in_edges(5), "node index 5 out of range");
  EXPECT_DEATH((void)opened.graph.is_in_main_component(7), "out of range");
}

// ---- main component ----

std::vector<bool> component_of(const MappedGraph& graph) {
  std::vector<bool> flags;
  for (std::uint32_t node = 0; node < graph.node_count(); ++node)
    flags.push_back(graph.is_in_main_component(node));
  return flags;
}

GraphWriter nodes(std::uint32_t count) {
  GraphWriter writer(3);
  for (std::uint32_t i = 0; i < count; ++i) writer.add_node(48.0f, 11.0f + 0.001f * static_cast<float>(i));
  return writer;
}

TEST(GraphMainComponent, TieOnDegreeGoesToTheHigherIndex) {
  // Two separate cycles, 0<->1 and 2<->3; nodes 1 and 3 both have out-degree 2.
  GraphWriter writer = nodes(5);
  writer.add_edge(0, 1);
  writer.add_edge(1, 0);
  writer.add_edge(1, 4);
  writer.add_edge(2, 3);
  writer.add_edge(3, 2);
  writer.add_edge(3, 4);
  // Node 3 wins the tie, so only 2 and 3 are marked; node 4 only receives edges and cannot return.
  EXPECT_THAT(component_of(open(writer).graph), ElementsAre(false, false, true, true, false));
}

TEST(GraphMainComponent, IsTheStartNodesComponentEvenWhenSmall) {
  // A large cycle 0..4 and a small pair 5<->6 whose node 6 has the highest degree.
  GraphWriter writer = nodes(7);
  for (std::uint32_t i = 0; i < 5; ++i) writer.add_edge(i, (i + 1) % 5);
  writer.add_edge(5, 6);
  writer.add_edge(6, 5);
  // Node 6 has out-degree 3 against 1 for every other node, so it is the start, and its edges into
  // the cycle are one-way.
  writer.add_edge(6, 0);
  writer.add_edge(6, 1);
  EXPECT_THAT(component_of(open(writer).graph), ElementsAre(false, false, false, false, false, true, true));
}

TEST(GraphMainComponent, WithoutEdgesItIsTheLastNode) {
  // With no edges all nodes tie at degree 0, so the last index, 2, is the start and forms the
  // component alone.
  EXPECT_THAT(component_of(open(nodes(3)).graph), ElementsAre(false, false, true));
}

TEST(GraphMainComponent, OneWayReachIsNotEnough) {
  // 0 <-> 1 -> 2: node 2 is reached forward from the start but cannot come back.
  GraphWriter writer = nodes(3);
  writer.add_edge(0, 1);
  writer.add_edge(1, 0);
  writer.add_edge(1, 2);
  // Node 1, the only one with out-degree 2, is the start, so the component is nodes 0 and 1.
  EXPECT_THAT(component_of(open(writer).graph), ElementsAre(true, true, false));
}

// The searches skip the restriction lists at unmarked nodes, so the marks must cover every
// node a list concerns: the target of each pair's first edge, and every node whose OSM id
// is a triple's middle one, several nodes sharing that id included.
TEST(GraphAccessors, RestrictionMarksCoverEveryNodeTheListsConcern) {
  GraphWriter writer;
  const auto a = writer.add_node(48.000f, 11.0f, 100);
  const auto b = writer.add_node(48.001f, 11.0f, 200);
  const auto c = writer.add_node(48.002f, 11.0f, 300);
  const auto d = writer.add_node(48.003f, 11.0f, 200);  // shares b's OSM id
  const auto e = writer.add_node(48.004f, 11.0f, 500);
  const auto ab = writer.add_edge(a, b);
  const auto bc = writer.add_edge(b, c);
  writer.add_edge(c, d);
  writer.add_edge(d, e);
  writer.add_restriction_pair(ab, bc);
  writer.add_restriction_triple(100, 200, 300);
  const OpenedGraph opened = open(writer);
  const MappedGraph& graph = opened.graph;

  // With a to e at indices 0 to 4, the pair marks index 1 and the via mark covers 1 and 3.
  const std::vector<bool> pair_marks{false, true, false, false, false};
  const std::vector<bool> via_marks{false, true, false, true, false};
  for (std::uint32_t node = 0; node < graph.node_count(); ++node) {
    EXPECT_EQ(graph.has_pairs_after_edges_into(node), pair_marks[node]) << node;
    EXPECT_EQ(graph.is_triple_via(node), via_marks[node]) << node;
  }
  // An index equal to the node count reads as unmarked, instead of ending the process as in_edges
  // does.
  EXPECT_FALSE(graph.has_pairs_after_edges_into(graph.node_count()));
  EXPECT_FALSE(graph.is_triple_via(graph.node_count()));
}

}  // namespace
