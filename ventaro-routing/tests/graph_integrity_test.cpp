/*
 * Damages one field of a valid version-5 image with four nodes and five edges, then expects
 * opening to fail with "Corrupt graph file <path>: " followed by a fault that names the bad index
 * and values. The parameterized suite covers coordinates, edge targets, first_out, the cell index
 * and the embedded reverse index. Cell-start order and restriction pairs have their own tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "graph_test_helpers.hpp"
#include "graph_writer.hpp"

namespace {

using test_support::GraphImage;
using test_support::GraphWriter;

GraphWriter four_nodes() { return graph_test::four_nodes(5); }

struct Damage {
  const char* name;
  std::function<void(GraphImage&)> apply;
  std::string fault;  // the error's text after the file name
};

// Node records hold latitude at +0, longitude at +4 and first_out at +8.
std::uint64_t first_out_at(const GraphImage& image, std::uint32_t node) {
  return image.nodes_at + node * image.node_record_size + 8;
}

// The cell starts end right before the cell node list, so the last start is the 4 bytes before it.
std::uint64_t last_cell_start_at(const GraphImage& image) { return image.cell_nodes_at - 4; }

class GraphIntegrity : public ::testing::TestWithParam<Damage> {};

// Each case damages a fresh image, writes it and compares the whole open error.
TEST_P(GraphIntegrity, CorruptFileIsRejectedNamingFileAndFault) {
  GraphImage image = four_nodes().build();
  GetParam().apply(image);
  const auto file = image.write();
  EXPECT_EQ(graph_test::open_error(file.path()),
            "Corrupt graph file " + file.path().string() + ": " + GetParam().fault);
}

// Test names come from each Damage's name. rcsr_at + 12 + 4 is first_in of node 1, and 8-byte
// reverse entries begin at +32, each with its source first and its edge at +4.
INSTANTIATE_TEST_SUITE_P(
    Faults, GraphIntegrity,
    ::testing::Values(
        Damage{"LatitudeNaN", [](GraphImage& i) { i.put_f32(i.nodes_at + 2 * i.node_record_size, NAN); },
               "node 2 has a non-finite coordinate (latitude nan, longitude 11.501)"},
        Damage{"LongitudeInfinite",
               [](GraphImage& i) { i.put_f32(i.nodes_at + 3 * i.node_record_size + 4, -INFINITY); },
               "node 3 has a non-finite coordinate (latitude 48.102, longitude -inf)"},
        Damage{"TargetBeyondNodes", [](GraphImage& i) { i.put_u32(i.edges_at + 2 * i.edge_record_size, 4); },
               "edge 2 targets node 4, beyond the node count 4"},
        Damage{"FirstOutNotStartingAtZero", [](GraphImage& i) { i.put_u32(first_out_at(i, 0), 1); },
               "first_out of node 0 is 1, not 0"},
        Damage{"FirstOutDecreasing", [](GraphImage& i) { i.put_u32(first_out_at(i, 2), 0); },
               "first_out of node 2 (0) is below that of node 1 (1)"},
        Damage{"FirstOutBeyondEdges", [](GraphImage& i) { i.put_u32(first_out_at(i, 3), 6); },
               "first_out of node 3 (6) is beyond the edge count 5"},
        Damage{"CellStartBeyondList", [](GraphImage& i) { i.put_u32(i.cell_starts_at, 5); },
               "cell start 0 (5) is beyond the cell node list (4 entries)"},
        Damage{"CellNodeBeyondNodes", [](GraphImage& i) { i.put_u32(i.cell_nodes_at + 2 * 4, 9); },
               "cell node list entry 2 is node 9, beyond the node count 4"},
        Damage{"ReverseFirstInDecreasing", [](GraphImage& i) { i.put_u32(i.rcsr_at + 12 + 4, 4); },
               "embedded reverse CSR: first_in of node 2 (3) is below that of node 1 (4)"},
        Damage{"ReverseSourceBeyondNodes", [](GraphImage& i) { i.put_u32(i.rcsr_at + 32 + 3 * 8, 7); },
               "embedded reverse CSR entry 3 has source node 7, beyond the node count 4"},
        Damage{"ReverseEdgeBeyondEdges", [](GraphImage& i) { i.put_u32(i.rcsr_at + 32 + 4, 5); },
               "embedded reverse CSR entry 0 names edge 5, beyond the edge count 5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GraphIntegrityCells, DecreasingCellStartIsRejected) {
  GraphImage image = four_nodes().build();
  const std::uint64_t last = last_cell_start_at(image);
  // The entry index of the last start is found from its byte offset. The message names it and the
  // start before it, whose value is 4.
  const std::uint64_t entry = (last - image.cell_starts_at) / 4;
  image.put_u32(last, 0);
  const auto file = image.write();
  EXPECT_EQ(graph_test::open_error(file.path()),
            "Corrupt graph file " + file.path().string() + ": cell start " + std::to_string(entry) +
                " (0) is below cell start " + std::to_string(entry - 1) + " (4)");
}

TEST(GraphIntegrityRestrictions, PairNamingAnEdgeBeyondTheCountIsRejected) {
  GraphWriter writer = four_nodes();
  // Edge indices run from 0 to 4, so edge 5 is the first one out of range.
  writer.add_restriction_pair(1, 5);
  const auto file = writer.write();
  EXPECT_EQ(graph_test::open_error(file.path()),
            "Corrupt graph file " + file.path().string() +
                ": restriction pair (1, 5) names an edge beyond the edge count 5");
}

}  // namespace
