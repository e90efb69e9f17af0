/*
 * Checks how opening a graph treats the blocks after its core data: the embedded reverse index,
 * the main-component bitset and the label pools. Each test builds an image, often damages one
 * field in place with GraphImage's put helpers, and opens it. It then checks whether each block is
 * mapped from the file or recomputed, what in-edges and component result, and which lines are
 * logged under kTarget. Pools are read only when the blocks before them are valid.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_test_helpers.hpp"
#include "graph_writer.hpp"
#include "log_capture.hpp"
#include "ventaro_routing/graph.hpp"

namespace {

using test_support::GraphImage;
using test_support::GraphWriter;
using test_support::LabelPoolKind;
using test_support::LogCapture;
using test_support::TempFile;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::Optional;
using ventaro_routing::graph::InEdge;
using ventaro_routing::graph::MappedGraph;

constexpr const char* kTarget = "ventaro_routing::graph";

using graph_test::four_nodes;

struct Opened {
  TempFile file;
  MappedGraph graph;
  std::vector<std::string> lines;
};

// The capture starts before the file is opened so that the open's log lines are caught, and they
// are read out before it is destroyed at return.
Opened open_logged(const GraphImage& image) {
  LogCapture logs;
  TempFile file = image.write();
  MappedGraph graph = MappedGraph::open(file.path());
  return {std::move(file), std::move(graph), logs.messages(kTarget)};
}

std::vector<InEdge> in_edges_of(const MappedGraph& graph, std::uint32_t node) {
  const auto range = graph.in_edges(node);
  return {range.begin(), range.end()};
}

std::vector<bool> component_of(const MappedGraph& graph) {
  std::vector<bool> flags;
  for (std::uint32_t node = 0; node < graph.node_count(); ++node)
    flags.push_back(graph.is_in_main_component(node));
  return flags;
}

// Two of four nodes flagged gives 50.0%. The bits start 12 bytes into the component block, after
// its magic and two 32-bit fields.
TEST(GraphBlocks, Version5WithValidBlocksMapsBothInPlace) {
  GraphWriter writer = four_nodes(5);
  writer.main_component({true, false, true, false});
  const auto image = writer.build();
  const auto opened = open_logged(image);
  EXPECT_TRUE(opened.graph.reverse().is_mapped());
  EXPECT_TRUE(opened.graph.main_component().is_mapped());
  EXPECT_THAT(component_of(opened.graph), ElementsAre(true, false, true, false));
  EXPECT_THAT(in_edges_of(opened.graph, 0), ElementsAre(InEdge{1, 1}, InEdge{2, 3}));
  ASSERT_EQ(opened.lines.size(), 3u);
  EXPECT_EQ(opened.lines[1],
            "Reverse CSR: mmap-backed at offset " + std::to_string(image.rcsr_at) + " (zero-copy, 5 edges)");
  EXPECT_EQ(opened.lines[2], "Main SCC: mmap-backed bitset at offset " + std::to_string(image.mccm_at + 12) +
                                 " \u2014 2 nodes (50.0%)");
}

// Version 4 maps the reverse index but computes the component: 3 of 4 nodes, 75.0%, with 4 nodes
// reached forward and 3 backward.
TEST(GraphBlocks, Version4MapsTheIndexAndComputesTheComponent) {
  const auto opened = open_logged(four_nodes(4).build());
  EXPECT_TRUE(opened.graph.reverse().is_mapped());
  EXPECT_FALSE(opened.graph.main_component().is_mapped());
  ASSERT_EQ(opened.lines.size(), 4u);
  EXPECT_THAT(opened.lines[1], MatchesRegex("Reverse CSR: mmap-backed .*"));
  EXPECT_EQ(opened.lines[2], "Computing main strongly connected component...");
  EXPECT_THAT(opened.lines[3], MatchesRegex("Main SCC: 3 nodes \\(75\\.0%\\), fwd-reach=4, bwd-reach=3, .*"));
}

// The head claims 6 edges for a 5-edge graph, so the index is rebuilt. The component block after
// it is still found and mapped.
TEST(GraphBlocks, InvalidReverseBlockIsRebuiltAndTheComponentBlockStillFound) {
  GraphWriter writer = four_nodes(5);
  auto image = writer.build();
  image.put_u32(image.rcsr_at + 8, 6);  // wrong edge count
  const auto opened = open_logged(image);
  EXPECT_FALSE(opened.graph.reverse().is_mapped());
  EXPECT_TRUE(opened.graph.main_component().is_mapped());
  ASSERT_EQ(opened.lines.size(), 5u);
  EXPECT_EQ(opened.lines[1], "V4+ graph: embedded reverse CSR at offset " + std::to_string(image.rcsr_at) +
                                 " invalid; rebuilding from forward CSR");
  EXPECT_EQ(opened.lines[2], "Building reverse adjacency (5 edges)...");
  EXPECT_THAT(opened.lines[4], MatchesRegex("Main SCC: mmap-backed bitset .*"));
}

// Damaging the component block's magic leaves the component computed, here over the mapped reverse
// index, and it yields the same three nodes that version 4 computes.
TEST(GraphBlocks, InvalidComponentBlockIsComputedOverTheMappedIndex) {
  auto image = four_nodes(5).build();
  image.put_u8(image.mccm_at, 'X');
  const auto opened = open_logged(image);
  EXPECT_TRUE(opened.graph.reverse().is_mapped());
  EXPECT_FALSE(opened.graph.main_component().is_mapped());
  EXPECT_THAT(component_of(opened.graph), ElementsAre(true, true, true, false));
  ASSERT_EQ(opened.lines.size(), 5u);
  EXPECT_EQ(opened.lines[2], "V5 graph " + opened.file.path().string() + ": embedded main SCC at offset " +
                                 std::to_string(image.mccm_at) + " invalid; computing at open");
  EXPECT_EQ(opened.lines[3], "Computing main strongly connected component...");
}

// Each way a block head can fail its validity rule.
TEST(GraphBlocks, ReverseBlockValidityRules) {
  // The reverse block holds a 4-byte magic, the node count at +4, the edge count at +8 and
  // first_in from +12, with one 32-bit entry per node plus one. So first_in[4] sits at +28 and
  // must equal the 5 edges. The header's 64-bit field at offset 56 holds the block offset;
  // pointing it 11 bytes before the file's end leaves less than the 12-byte head.
  const auto image = four_nodes(4).build();
  const std::uint64_t at = image.rcsr_at;
  const std::vector<std::pair<const char*, std::function<void(GraphImage&)>>> damages = {
      {"magic", [at](GraphImage& i) { i.put_u8(at + 3, 'X'); }},
      {"node count", [at](GraphImage& i) { i.put_u32(at + 4, 5); }},
      {"first_in[N] differs from E", [at](GraphImage& i) { i.put_u32(at + 12 + 4 * 4, 4); }},
      {"block cut short", [](GraphImage& i) { i.bytes.pop_back(); }},
      {"head outside the file", [](GraphImage& i) { i.put_u64(56, i.bytes.size() - 11); }},
  };
  // Each case damages its own copy, and the rebuilt index must still give node 0's in-edges.
  for (const auto& [name, damage] : damages) {
    GraphImage damaged = image;
    damage(damaged);
    const auto opened = open_logged(damaged);
    EXPECT_FALSE(opened.graph.reverse().is_mapped()) << name;
    EXPECT_THAT(in_edges_of(opened.graph, 0), ElementsAre(InEdge{1, 1}, InEdge{2, 3})) << name;
  }
}

// A bitset length of 2 does not fit four nodes, so the component is computed.
TEST(GraphBlocks, ComponentBlockWithWrongBitsetLengthIsComputed) {
  auto image = four_nodes(5).build();
  image.put_u32(image.mccm_at + 8, 2);
  EXPECT_FALSE(open_logged(image).graph.main_component().is_mapped());
}

TEST(GraphBlocks, Version4NeverReadsAComponentBlock) {
  auto image = four_nodes(4).build();
  // A well-formed MCCM block right after the RCSR block is ignored in version 4.
  const std::vector<std::uint8_t> block = {'M', 'C', 'C', 'M', 4, 0, 0, 0, 1, 0, 0, 0, 0x0F};
  image.bytes.insert(image.bytes.end(), block.begin(), block.end());
  const auto opened = open_logged(image);
  EXPECT_FALSE(opened.graph.main_component().is_mapped());
}

// Zeroing the block offset at 56 leaves both blocks computed. It also hides the ref pool written
// after them, so ref label 1 is none.
TEST(GraphBlocks, ZeroBlockOffsetComputesBothWhateverFollows) {
  GraphWriter writer = four_nodes(7);
  writer.label_pool(LabelPoolKind::ref, {"A9"});
  auto image = writer.build();
  image.put_u64(56, 0);
  const auto opened = open_logged(image);
  EXPECT_FALSE(opened.graph.reverse().is_mapped());
  EXPECT_FALSE(opened.graph.main_component().is_mapped());
  EXPECT_FALSE(opened.graph.ref_pool().present);
  EXPECT_EQ(opened.graph.ref_label_utf8(1), std::nullopt);
}

// Adds edges 3→2 and 0→2, then writes the same graph with and without the blocks; the embedded and
// built indices must agree node by node.
TEST(GraphBlocks, EmbeddedAndBuiltIndexAgree) {
  GraphWriter writer = four_nodes(5);
  writer.add_edge(3, 2);
  writer.add_edge(0, 2);
  const auto embedded = open_logged(writer.build());
  writer.trailing_blocks(false);
  const auto built = open_logged(writer.build());
  ASSERT_FALSE(built.graph.reverse().is_mapped());
  for (std::uint32_t node = 0; node < 4; ++node) {
    EXPECT_EQ(in_edges_of(embedded.graph, node), in_edges_of(built.graph, node)) << node;
    EXPECT_EQ(embedded.graph.in_degree(node), built.graph.in_degree(node)) << node;
  }
  EXPECT_TRUE(built.graph.in_edges(3).size() == 1);
}

// ---- label pools ----

GraphWriter labelled(std::uint32_t version) {
  // Edge 0 gets index 1 or 2 in each pool, and node 1 gets exit ref 1. Labels are indexed from 1,
  // so index 1 is each pool's first string.
  GraphWriter writer = four_nodes(version);
  writer.edge(0).ref_label = 1;
  writer.edge(0).name_label = 2;
  writer.edge(0).dest_label = 1;
  writer.edge(0).dest_ref_label = 2;
  writer.edge(0).lanes = 3;
  writer.node(1).exit_ref_label = 1;
  writer.label_pool(LabelPoolKind::ref, {"A9", "E45"});
  writer.label_pool(LabelPoolKind::name, {"", "Leopoldstra\u00dfe"});
  writer.label_pool(LabelPoolKind::dest, {"M\u00fcnchen", "Nord"});
  writer.label_pool(LabelPoolKind::exit_ref, {"12a"});
  return writer;
}

// The empty first name comes back as a present empty string, distinct from none.
TEST(GraphLabels, Version7FindsAllFourPools) {
  const auto opened = open_logged(labelled(7).build());
  const MappedGraph& graph = opened.graph;
  const auto edge = graph.edge(0);
  EXPECT_THAT(graph.ref_label_utf8(edge.ref_label), Optional(std::string_view("A9")));
  EXPECT_THAT(graph.name_label_utf8(edge.name_label), Optional(std::string_view("Leopoldstra\u00dfe")));
  EXPECT_THAT(graph.name_label_utf8(1), Optional(std::string_view("")));
  EXPECT_THAT(graph.dest_label_utf8(edge.dest_label), Optional(std::string_view("M\u00fcnchen")));
  EXPECT_THAT(graph.dest_ref_label_utf8(edge.dest_ref_label), Optional(std::string_view("Nord")));
  EXPECT_THAT(graph.node_exit_ref_label_utf8(1), Optional(std::string_view("12a")));
  EXPECT_EQ(graph.node_exit_ref_label_utf8(0), std::nullopt);
  EXPECT_EQ(edge.lanes, 3);
  // Index 0 and indices past the count are none.
  EXPECT_EQ(graph.ref_label_utf8(0), std::nullopt);
  EXPECT_EQ(graph.ref_label_utf8(3), std::nullopt);
  EXPECT_EQ(graph.ref_label_utf8(0xFFFFFFFF), std::nullopt);
}

// Version 6 reads only the road-ref pool. The other label indices and lanes decode as 0 although
// the writer set them, and no node has an exit ref.
TEST(GraphLabels, Version6HasOnlyRoadRefs) {
  const auto opened = open_logged(labelled(6).build());
  EXPECT_THAT(opened.graph.ref_label_utf8(2), Optional(std::string_view("E45")));
  EXPECT_FALSE(opened.graph.name_pool().present);
  EXPECT_FALSE(opened.graph.dest_pool().present);
  for (std::uint32_t node = 0; node < 4; ++node)
    EXPECT_EQ(opened.graph.node_exit_ref_label_utf8(node), std::nullopt);
  const auto edge = opened.graph.edge(0);
  EXPECT_EQ(edge.ref_label, 1u);
  EXPECT_EQ(edge.name_label, 0u);
  EXPECT_EQ(edge.dest_label, 0u);
  EXPECT_EQ(edge.dest_ref_label, 0u);
  EXPECT_EQ(edge.lanes, 0);
}

TEST(GraphLabels, MissingStreetNamesHideNothingAfterThem) {
  // The same file with its TNAM block cut out.
  GraphImage cut = labelled(7).build();
  // pool_at[1] to pool_at[2] spans the street-name pool; erasing it shifts the later pools, and
  // they are still found.
  cut.bytes.erase(cut.bytes.begin() + static_cast<std::ptrdiff_t>(cut.pool_at[1]),
                  cut.bytes.begin() + static_cast<std::ptrdiff_t>(cut.pool_at[2]));
  const auto opened = open_logged(cut);
  EXPECT_FALSE(opened.graph.name_pool().present);
  EXPECT_EQ(opened.graph.name_label_utf8(2), std::nullopt);
  EXPECT_THAT(opened.graph.dest_label_utf8(1), Optional(std::string_view("M\u00fcnchen")));
  EXPECT_THAT(opened.graph.node_exit_ref_label_utf8(1), Optional(std::string_view("12a")));
}

TEST(GraphLabels, InvalidRoadRefPoolHidesEveryPool) {
  auto image = labelled(7).build();
  // Overwrites the first byte of the road-ref pool's magic.
  image.put_u8(image.pool_at[0], 'X');
  const auto opened = open_logged(image);
  EXPECT_FALSE(opened.graph.ref_pool().present);
  EXPECT_FALSE(opened.graph.name_pool().present);
  EXPECT_FALSE(opened.graph.dest_pool().present);
  EXPECT_FALSE(opened.graph.exit_ref_pool().present);
}

TEST(GraphLabels, PoolsNeedAValidComponentBlock) {
  auto image = labelled(7).build();
  // Setting the component block's field at +4 to 9 makes the block invalid, and then no pool is
  // read.
  image.put_u32(image.mccm_at + 4, 9);
  EXPECT_FALSE(open_logged(image).graph.ref_pool().present);
}

TEST(GraphLabels, PoolWhoseDataRunsPastTheFileIsAbsent) {
  auto image = labelled(6).build();
  // Offsets start 8 bytes into a pool, and offsets[i] ends entry i, so offsets[2] ends the last of
  // the two refs; 1000 points past the file.
  image.put_u32(image.pool_at[0] + 8 + 2 * 4, 1000);
  EXPECT_FALSE(open_logged(image).graph.ref_pool().present);
}

TEST(GraphLabels, MalformedLabelsAreNone) {
  GraphWriter writer = four_nodes(6);
  // These are entries 1 to 8 in order. Entries 2 to 6 are not valid UTF-8 and must be none, while
  // the four-byte sequence at 7 is returned unchanged.
  writer.label_pool(LabelPoolKind::ref, {"ok", "\xC0\xAF", "\xED\xA0\x80", "\x80", "\xF4\x90\x80\x80",
                                         "caf\xC3", "\xF0\x9F\x9A\x97", "backwards"});
  auto image = writer.build();
  // Make entry 8's end (offsets[8]) precede its start.
  const std::uint64_t offsets_at = image.pool_at[0] + 8;
  image.put_u32(offsets_at + 8 * 4, 0);
  const auto opened = open_logged(image);
  const auto& graph = opened.graph;
  EXPECT_THAT(graph.ref_label_utf8(1), Optional(std::string_view("ok")));
  for (const std::uint32_t bad : {2u, 3u, 4u, 5u, 6u, 8u})
    EXPECT_EQ(graph.ref_label_utf8(bad), std::nullopt) << bad;
  EXPECT_THAT(graph.ref_label_utf8(7), Optional(std::string_view("\xF0\x9F\x9A\x97")));
}

}  // namespace
