/*
 * Tests opening a graph file with MappedGraph::open: a missing path, an unmappable path, malformed
 * headers, the info lines logged on success, and turn restrictions in version 3 files. Each graph
 * image comes from a GraphWriter and is written to a TempFile before it is opened. Broken cases
 * patch header bytes in place with put_u32 or put_u64. Errors are compared by their full text
 * through open_error. Logs are read back through a LogCapture, which must exist before open is
 * called so that it sees every event.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "graph_test_helpers.hpp"
#include "graph_writer.hpp"
#include "log_capture.hpp"
#include "ventaro_routing/error.hpp"
#include "ventaro_routing/graph.hpp"

namespace {

using test_support::GraphWriter;
using test_support::LogCapture;
using test_support::TempFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ventaro_routing::Error;
using ventaro_routing::graph::MappedGraph;

// Logger target that opening writes under; messages(kTarget) keeps only the captured events for
// it.
constexpr const char* kTarget = "ventaro_routing::graph";

// Three nodes in a directed triangle with a back edge: 0->1, 1->2, 2->0, 1->0.
GraphWriter triangle(std::uint32_t version) {
  // Node ids are 0, 1 and 2 in the order they are added. The third arguments (501 to 503) are the
  // numbers that restricted_triangle uses in its restriction triples.
  GraphWriter writer(version);
  writer.add_node(48.100f, 11.500f, 501);
  writer.add_node(48.101f, 11.500f, 502);
  writer.add_node(48.100f, 11.501f, 503);
  // Every node reaches every other node, so the main SCC covers 100% of the graph, and the counts
  // logged are 3 nodes and 4 edges.
  writer.add_edge(0, 1, 100.0f);
  writer.add_edge(1, 2, 120.0f);
  writer.add_edge(1, 0, 100.0f);
  writer.add_edge(2, 0, 80.0f);
  return writer;
}

using graph_test::open_error;

// Overload for raw bytes: writes them to a temporary file that stays alive until the error text is
// returned, then delegates to the path overload from graph_test.
std::string open_error(const std::vector<std::uint8_t>& bytes) {
  const TempFile file = TempFile::with_bytes(bytes);
  return open_error(file.path());
}

// Builds an image of `size` zero bytes with the magic at offset 0 and the version at offset 4,
// leaving every count zero. For example, header_with(1, 68) is an empty version 1 graph that needs
// exactly 68 bytes.
std::vector<std::uint8_t> header_with(std::uint32_t version, std::size_t size = 64) {
  std::vector<std::uint8_t> bytes(size, 0);
  test_support::GraphImage image{bytes};
  image.put_u32(0, 0x47525456);
  image.put_u32(4, version);
  return image.bytes;
}

TEST(GraphOpen, MissingFileNamesThePathWithTheSystemError) {
  // A path the test expects not to exist, so open must throw rather than return.
  const std::filesystem::path missing = std::filesystem::temp_directory_path() / "torvi-no-such-graph.vtrg";
  try {
    (void)MappedGraph::open(missing);
    FAIL() << "opened a missing file";
  } catch (const Error& error) {
    // The error holds two messages: its own text naming the path, and the system error as the
    // second entry.
    ASSERT_EQ(error.chain().size(), 2u);
    EXPECT_EQ(error.message(), "Failed to open graph file: " + missing.string());
    EXPECT_THAT(error.chain()[1], HasSubstr("No such file or directory"));
  }
}

TEST(GraphOpen, UnmappableFileIsAMappingError) {
  // A directory gets past opening but cannot be mapped, so the failure is reported at the mapping
  // step.
  EXPECT_THAT(open_error(std::filesystem::temp_directory_path()),
              StartsWith("Failed to memory-map graph file: "));
}

// One malformed input: a name that becomes the generated test name, the file bytes, and the exact
// error text expected.
struct HeaderCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::string error;
};

class GraphOpenHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(GraphOpenHeader, FailsWithItsError) { EXPECT_EQ(open_error(GetParam().bytes), GetParam().error); }

// A version 2 header with the u32 fields at offsets 8, 12, 28 and 32 set to their maximum. The
// size required by these fields exceeds 64 bits and is reported as 18446744073709551615. A
// wrapped-around small number would have let the 64-byte file pass.
std::vector<std::uint8_t> overflowing_header() {
  auto bytes = header_with(2);
  test_support::GraphImage image{bytes};
  image.put_u32(8, 0xFFFFFFFF);
  image.put_u32(12, 0xFFFFFFFF);
  image.put_u32(28, 0xFFFFFFFF);
  image.put_u32(32, 0xFFFFFFFF);
  return image.bytes;
}

// A complete version 2 triangle cut one byte short of base_file_end. For example, with
// base_file_end 200 the file has 199 bytes, and the message reads "199 bytes, expected at least
// 200".
HeaderCase triangle_cut_by_one() {
  auto image = triangle(2).build();
  image.bytes.resize(image.base_file_end - 1);
  return {"FixedPartCut", image.bytes,
          "Graph file truncated: " + std::to_string(image.base_file_end - 1) + " bytes, expected at least " +
              std::to_string(image.base_file_end)};
}

// The cases follow the order of the checks. A file under 64 bytes is rejected before the magic,
// and all-zero magic is reported before its version 0. A version outside 1 to 7 comes next, and
// the length required by the header counts is checked last.
INSTANTIATE_TEST_SUITE_P(
    Errors, GraphOpenHeader,
    ::testing::Values(
        HeaderCase{"Empty", {}, "Graph file too small for header (0 bytes)"},
        HeaderCase{"ShortHeader", std::vector<std::uint8_t>(63, 0),
                   "Graph file too small for header (63 bytes)"},
        HeaderCase{"ZeroMagic", std::vector<std::uint8_t>(64, 0), "Invalid magic bytes: [0, 0, 0, 0]"},
        HeaderCase{"Version0", header_with(0), "Unsupported graph format version: 0 (expected 1\u20137)"},
        HeaderCase{"Version8", header_with(8), "Unsupported graph format version: 8 (expected 1\u20137)"},
        HeaderCase{"EmptyGraphOneByteShort", header_with(1, 67),
                   "Graph file truncated: 67 bytes, expected at least 68"},
        triangle_cut_by_one(),
        HeaderCase{"SizesOverflow64Bits", overflowing_header(),
                   "Graph file truncated: 64 bytes, expected at least 18446744073709551615"}),
    [](const auto& info) { return std::string(info.param.name); });

// A version 1 header with all counts zero needs 68 bytes. Opening it still logs five lines,
// including the main-SCC summary for zero nodes.
TEST(GraphOpen, SmallestCompleteFileOpensWithAnEmptyMainComponent) {
  LogCapture logs;
  const TempFile file = TempFile::with_bytes(header_with(1, 68));
  const MappedGraph graph = MappedGraph::open(file.path());
  EXPECT_EQ(graph.node_count(), 0u);
  EXPECT_EQ(graph.edge_count(), 0u);
  const auto lines = logs.messages(kTarget);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Opened graph: 0 nodes, 0 edges, 0x0 grid, 0 restriction pairs, 0 OSM triples, 0.0 MB");
  EXPECT_THAT(lines[4], StartsWith("Main SCC: 0 nodes (0.0%), fwd-reach=0, bwd-reach=0, computed in "));
}

TEST(GraphOpen, Version2LogsOpeningReverseBuildAndComponentOnly) {
  LogCapture logs;
  // For version 2 the five lines are the open summary, then the start and end of the reverse
  // adjacency build, then the start and end of the SCC computation. Timings are matched by regex
  // because they vary from run to run.
  const TempFile file = triangle(2).write();
  const MappedGraph graph = MappedGraph::open(file.path());
  const auto lines = logs.messages(kTarget);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Opened graph: 3 nodes, 4 edges, 3x3 grid, 0 restriction pairs, 0 OSM triples, 0.0 MB");
  EXPECT_EQ(lines[1], "Building reverse adjacency (4 edges)...");
  EXPECT_THAT(lines[2], ::testing::MatchesRegex("Reverse adjacency built in [0-9]+\\.[0-9]ms"));
  EXPECT_EQ(lines[3], "Computing main strongly connected component...");
  EXPECT_THAT(
      lines[4],
      ::testing::MatchesRegex(
          "Main SCC: 3 nodes \\(100\\.0%\\), fwd-reach=3, bwd-reach=3, computed in [0-9]+\\.[0-9]ms"));
  // Every captured event, from any target, must be at info level, so a warning anywhere fails the
  // test.
  for (const auto& event : logs.events()) EXPECT_EQ(event.level, spdlog::level::info);
}

// ---- turn restrictions ----

struct Restrictions {
  // Collected from one open: both loaded lists, every warning, the temp path for matching warning
  // text, and the "Opened graph" line.
  std::vector<ventaro_routing::graph::RestrictionPair> pairs;
  std::vector<ventaro_routing::graph::RestrictionTriple> triples;
  std::vector<std::string> warnings;
  std::string path;
  std::string opened_line;
};

// The file and the graph live only inside this function, so the lists are stored into vectors
// before both are destroyed. Warnings are gathered by level across all targets.
Restrictions open_restrictions(const test_support::GraphImage& image) {
  LogCapture logs;
  const TempFile file = image.write();
  const MappedGraph graph = MappedGraph::open(file.path());
  Restrictions seen{graph.restriction_pairs(), graph.restriction_triples(), {}, file.path().string(), {}};
  for (const auto& event : logs.events()) {
    if (event.level == spdlog::level::warn) seen.warnings.push_back(event.message);
    if (event.message.starts_with("Opened graph: ")) seen.opened_line = event.message;
  }
  return seen;
}

GraphWriter restricted_triangle() {
  GraphWriter writer = triangle(3);
  // Pairs and triples are added unsorted. The triple that starts at -7 matches no node number, yet
  // it is expected to load without a warning.
  writer.add_restriction_pair(3, 0).add_restriction_pair(0, 1).add_restriction_pair(0, 2);
  writer.add_restriction_triple(503, 501, 502)
      .add_restriction_triple(-7, 1, 2)
      .add_restriction_triple(501, 502, 503);
  return writer;
}

TEST(GraphRestrictions, AreLoadedAndSortedWithoutWarnings) {
  const auto seen = open_restrictions(restricted_triangle().build());
  using Pair = ventaro_routing::graph::RestrictionPair;
  using Triple = ventaro_routing::graph::RestrictionTriple;
  // Both lists come back sorted element by element; for example, the pairs (3,0),(0,1),(0,2)
  // become (0,1),(0,2),(3,0).
  EXPECT_THAT(seen.pairs, ElementsAre(Pair{0, 1}, Pair{0, 2}, Pair{3, 0}));
  EXPECT_THAT(seen.triples, ElementsAre(Triple{-7, 1, 2}, Triple{501, 502, 503}, Triple{503, 501, 502}));
  EXPECT_TRUE(seen.warnings.empty());
  EXPECT_EQ(seen.opened_line,
            "Opened graph: 3 nodes, 4 edges, 3x3 grid, 3 restriction pairs, 3 OSM triples, 0.0 MB");
}

TEST(GraphRestrictions, InvalidOffsetLoadsNothing) {
  for (const bool at_file_length : {false, true}) {
    GraphWriter writer = restricted_triangle();
    auto image = writer.build();
    // Offset 0 lies inside the header, and an offset equal to the file length leaves no payload.
    // Each is rejected with a single warning, and nothing is loaded.
    const std::uint64_t offset = at_file_length ? image.bytes.size() : 0;
    // Offset 40 holds the 64-bit restriction payload offset in version 3 headers.
    image.put_u64(40, offset);
    const auto seen = open_restrictions(image);
    EXPECT_TRUE(seen.pairs.empty());
    EXPECT_TRUE(seen.triples.empty());
    EXPECT_THAT(
        seen.warnings,
        ElementsAre("V3 graph " + seen.path + ": restriction_payload_offset " + std::to_string(offset) +
                    " invalid (base_file_end=" + std::to_string(image.base_file_end) +
                    ", len=" + std::to_string(image.bytes.size()) +
                    "); header lists 3 pairs + 3 triples \u2014 turn restrictions were NOT loaded "
                    "(routing behaves like unrestricted)"));
  }
}

TEST(GraphRestrictions, PayloadAtBaseFileEndIsAccepted) {
  const auto image = restricted_triangle().build();
  // The writer places the payload exactly at base_file_end, the lowest offset that must be
  // accepted.
  ASSERT_EQ(image.payload_at, image.base_file_end);
  EXPECT_EQ(open_restrictions(image).pairs.size(), 3u);
}

TEST(GraphRestrictions, TruncatedPairListLoadsNeitherList) {
  GraphWriter writer = restricted_triangle();
  // A stored pair count of 1000 needs 8000 bytes (8 per pair) after the 4-byte count, so reading
  // stops at payload_at + 4. The triples are then not read, and a second warning compares the
  // loaded totals with the header.
  writer.restriction_payload().stored_pair_count = 1000;
  const auto image = writer.build();
  const auto seen = open_restrictions(image);
  EXPECT_TRUE(seen.pairs.empty());
  EXPECT_TRUE(seen.triples.empty());
  ASSERT_EQ(seen.warnings.size(), 2u);
  EXPECT_THAT(seen.warnings[0], ::testing::EndsWith(": restriction pairs truncated at offset " +
                                                    std::to_string(image.payload_at + 4) +
                                                    " (expected 8000 bytes past count)"));
  EXPECT_THAT(seen.warnings[1],
              ::testing::EndsWith(
                  ": restriction payload/header mismatch \u2014 loaded 0 pairs + 0 triples vs header 3 "
                  "+ 3 (file may be corrupt or from an incompatible writer)"));
}

TEST(GraphRestrictions, TruncatedTripleListKeepsThePairs) {
  GraphWriter writer = restricted_triangle();
  // Four triples need 96 bytes (24 each). The triple list starts at payload_at + 32: after the
  // 4-byte pair count, three 8-byte pairs and the 4-byte triple count.
  writer.restriction_payload().stored_triple_count = 4;
  const auto image = writer.build();
  const auto seen = open_restrictions(image);
  EXPECT_EQ(seen.pairs.size(), 3u);
  EXPECT_TRUE(seen.triples.empty());
  ASSERT_EQ(seen.warnings.size(), 2u);
  EXPECT_THAT(seen.warnings[0], ::testing::EndsWith(": restriction triples truncated at offset " +
                                                    std::to_string(image.payload_at + 8 + 24) +
                                                    " (expected 96 bytes past count)"));
  EXPECT_THAT(seen.warnings[1], HasSubstr("loaded 3 pairs + 0 triples vs header 3 + 3"));
}

TEST(GraphRestrictions, MissingTripleCountKeepsThePairs) {
  GraphWriter writer = restricted_triangle();
  // The payload ends after the pairs, so no truncation warning is raised, only the mismatch
  // warning.
  writer.restriction_payload().omit_triple_count = true;
  const auto seen = open_restrictions(writer.build());
  EXPECT_EQ(seen.pairs.size(), 3u);
  EXPECT_TRUE(seen.triples.empty());
  ASSERT_EQ(seen.warnings.size(), 1u);
  EXPECT_THAT(seen.warnings[0], HasSubstr("loaded 3 pairs + 0 triples vs header 3 + 3"));
}

TEST(GraphRestrictions, HeaderCountsDifferingFromThePayloadKeepWhatWasLoaded) {
  GraphWriter writer = restricted_triangle();
  // When the payload reads fully but disagrees with the header, what was read is kept and only the
  // mismatch is warned about.
  writer.restriction_payload().header_pairs = 5;
  writer.restriction_payload().header_triples = 0;
  const auto seen = open_restrictions(writer.build());
  EXPECT_EQ(seen.pairs.size(), 3u);
  EXPECT_EQ(seen.triples.size(), 3u);
  ASSERT_EQ(seen.warnings.size(), 1u);
  EXPECT_THAT(seen.warnings[0], HasSubstr("loaded 3 pairs + 3 triples vs header 5 + 0"));
}

TEST(GraphRestrictions, VersionsBefore3IgnoreHeaderBytes40To63) {
  GraphWriter writer = triangle(2);
  auto image = writer.build();
  // Version 2 files get nonzero bytes at offsets 40, 48 and 56; open must neither read
  // restrictions from them nor warn.
  image.put_u64(40, 9999);
  image.put_u32(48, 7);
  image.put_u64(56, 12345);
  const auto seen = open_restrictions(image);
  EXPECT_TRUE(seen.pairs.empty());
  EXPECT_TRUE(seen.warnings.empty());
}

}  // namespace
