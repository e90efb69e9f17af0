/*
 * Tests SpineOverlay::open against overlay images written by the shared test writers for one fixed
 * six-node line graph. The graph is opened once per suite and held in static pointers, which are
 * freed in reverse order. A good spec is read back table by table. Layout cases cover the
 * eight-byte alignment before the adjacency, ignored trailing bytes, member and candidate indices
 * that are not checked, and a node listed in several clusters. A missing file and a parameterised
 * table of corrupt images check the exact error text each one produces.
 */
#include "spine_overlay/overlay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "graph_writer.hpp"
#include "overlay_writer.hpp"
#include "ventaro_routing/error.hpp"
#include "ventaro_routing/graph.hpp"

namespace spine_overlay {
namespace {

using test_support::OverlayImage;
using test_support::OverlaySpec;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using ventaro_routing::graph::MappedGraph;

// Three clusters; three members in all make the candidate table end at 4 mod 8.
OverlaySpec good_spec() {
  OverlaySpec spec;
  spec.graph_node_count = 6;
  spec.graph_edge_count = 5;
  // Each cluster is a centroid latitude, longitude and member list; cluster 1 has no members.
  spec.clusters = {{48.00F, 11.0F, {0, 1}}, {48.03F, 11.1F, {}}, {48.05F, 11.2F, {5}}};
  spec.portals = {{1, 2, 3, 4, 5}};
  // Candidate 0 fills every field; candidate 1 sets only its nodes and EV cost.
  spec.candidates = {
      {.exit_node = 1,
       .entry_node = 5,
       .car_distance_cost = 4000.0F,
       .car_time_cost = 160.0F,
       .ev_cost = 190.5F,
       .country_mask = 0x8000'0000'0000'0001ULL,
       .reserved = {7, 8},
       .reserved_costs = {1.5F, 2.5F}},
      {.exit_node = 5, .entry_node = 0, .ev_cost = 200.0F},
  };
  // Per cluster, (neighbour, candidate) pairs: cluster 0 reaches 2 through candidate 0 and 1
  // through candidate 1.
  spec.adjacency = {{{2, 0}, {1, 1}}, {}, {{0, 1}}};
  return spec;
}

// Copies the good spec and applies one change, so each broken case differs from it in one place
// only.
OverlaySpec spec_with(const std::function<void(OverlaySpec&)>& change) {
  auto spec = good_spec();
  change(spec);
  return spec;
}

OverlayImage good() { return test_support::build_overlay(good_spec()); }

// Six nodes on a line, five edges: the graph every overlay here was built for.
class OverlayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_support::GraphWriter writer(7);
    // Nodes 0.01° of latitude apart at one longitude; the overlay's node and edge counts must
    // match this graph.
    for (std::uint32_t i = 0; i < 6; ++i) writer.add_node(48.0F + 0.01F * static_cast<float>(i), 11.0F);
    // Edges run one way only, i→i+1, giving the five edges the overlay expects.
    for (std::uint32_t i = 0; i < 5; ++i) writer.add_edge(i, i + 1, 1000.0F);
    // Heap-allocated statics so that every test in the suite shares one graph; TearDownTestSuite
    // deletes the graph before its file.
    graph_file_ = new test_support::TempFile(writer.write());
    graph_ = new MappedGraph(MappedGraph::open(graph_file_->path()));
  }
  static void TearDownTestSuite() {
    delete graph_;
    delete graph_file_;
  }

  static SpineOverlay open_image(const OverlayImage& image) {
    return SpineOverlay::open(image.write().path(), *graph_);
  }

  // A successful open yields "(opened)", so a message comparison fails with a readable value
  // instead of passing silently.
  static std::string open_error(const OverlayImage& image) {
    try {
      open_image(image);
    } catch (const ventaro_routing::Error& error) {
      return error.to_string();
    }
    return "(opened)";
  }

  static inline test_support::TempFile* graph_file_ = nullptr;
  static inline MappedGraph* graph_ = nullptr;
};

TEST_F(OverlayTest, OpensEveryTable) {
  const auto image = good();
  const auto overlay = open_image(image);

  EXPECT_EQ(overlay.node_count(), 6U);
  EXPECT_EQ(overlay.edge_count(), 5U);
  ASSERT_EQ(overlay.cluster_count(), 3U);
  EXPECT_EQ(overlay.centroid(1).lat, 48.03F);
  EXPECT_EQ(overlay.centroid(2).lon, 11.2F);

  EXPECT_EQ(overlay.member_ranges()[0].begin, image.members_at);
  // Cluster 0's two 4-byte members span 8 bytes from members_at.
  EXPECT_EQ(overlay.member_ranges()[0].end, image.members_at + 8);
  EXPECT_THAT(overlay.members(0), ElementsAre(0U, 1U));
  EXPECT_TRUE(overlay.members(1).empty());
  EXPECT_THAT(overlay.members(2), ElementsAre(5U));

  ASSERT_EQ(overlay.portals().size(), 1U);
  EXPECT_THAT(overlay.portals()[0].values, ElementsAre(1U, 2U, 3U, 4U, 5U));

  ASSERT_EQ(overlay.candidate_count(), 2U);
  const auto& c = overlay.candidate(0);
  // The spec's two reserved values and two reserved costs come back as the numbered fields.
  EXPECT_EQ(c.reserved0, 7U);
  EXPECT_EQ(c.reserved1, 8U);
  EXPECT_EQ(c.exit_node, 1U);
  EXPECT_EQ(c.entry_node, 5U);
  EXPECT_EQ(c.car_distance_cost, 4000.0F);
  EXPECT_EQ(c.car_time_cost, 160.0F);
  EXPECT_EQ(c.ev_cost, 190.5F);
  EXPECT_EQ(c.reserved_cost0, 1.5F);
  EXPECT_EQ(c.reserved_cost1, 2.5F);
  EXPECT_EQ(c.country_mask, 0x8000'0000'0000'0001ULL);

  const auto arcs = [&](std::uint32_t cluster) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& arc : overlay.macro_adjacency(cluster)) out.emplace_back(arc.neighbour, arc.candidate);
    return out;
  };
  EXPECT_THAT(arcs(0), ElementsAre(Pair(2U, 0U), Pair(1U, 1U)));
  EXPECT_TRUE(arcs(1).empty());
  EXPECT_THAT(arcs(2), ElementsAre(Pair(0U, 1U)));

  // The map holds only member nodes; node 3 belongs to no cluster, so cluster_of returns nullopt
  // for it.
  EXPECT_THAT(overlay.node_to_cluster(), UnorderedElementsAre(Pair(0U, 0U), Pair(1U, 0U), Pair(5U, 2U)));
  EXPECT_EQ(overlay.cluster_of(5), 2U);
  EXPECT_EQ(overlay.cluster_of(3), std::nullopt);
  EXPECT_FALSE(overlay.is_skeleton(2));
}

TEST_F(OverlayTest, NodeInSeveralClustersBelongsToTheLast) {
  auto spec = good_spec();
  // Node 4 is listed twice in cluster 2 and again in cluster 5, and the map keeps 5; node 3
  // appears only in cluster 5.
  spec.clusters = {{}, {}, {0, 0, {4, 4}}, {}, {}, {0, 0, {4, 3}}};
  spec.adjacency.clear();
  const auto overlay = open_image(test_support::build_overlay(spec));
  EXPECT_THAT(overlay.node_to_cluster(), UnorderedElementsAre(Pair(4U, 5U), Pair(3U, 5U)));
}

TEST_F(OverlayTest, AdjacencyStartsAtTheNextMultipleOfEight) {
  // Three members in all leave a 4-byte gap before the adjacency, four leave none.
  for (const auto& members : {std::vector<std::uint32_t>{0, 1}, std::vector<std::uint32_t>{0, 1, 2}}) {
    auto spec = good_spec();
    spec.clusters[0].members = members;
    auto image = test_support::build_overlay(spec);
    // Candidate records are 48 bytes each and end where the adjacency would start without padding.
    const auto candidates_end = image.candidates_at + 48 * spec.candidates.size();
    SCOPED_TRACE(candidates_end);
    // Rounds up to a multiple of eight; for example, an end of 100 gives 104.
    ASSERT_EQ(image.adjacency_at, (candidates_end + 7) / 8 * 8);
    // Writes all ones into the gap to show that the reader skips it.
    if (image.adjacency_at != candidates_end) image.put_u32(candidates_end, 0xFFFF'FFFF);  // gap is not read
    EXPECT_EQ(open_image(image).macro_adjacency(0).size(), 2U);
  }
}

TEST_F(OverlayTest, TrailingBytesAreIgnored) {
  auto spec = good_spec();
  // Nine extra bytes after the last table do not change what is read.
  spec.trailing = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(open_image(test_support::build_overlay(spec)).cluster_count(), 3U);
}

TEST_F(OverlayTest, UncheckedIndicesStillOpen) {
  // Member nodes and adjacency candidate indices are looked up, never used as indices,
  // so the file may carry values that the graph or the candidate table lacks.
  auto spec = good_spec();
  spec.clusters[1].members = {99};
  spec.adjacency[1] = {{0, 77}};
  const auto overlay = open_image(test_support::build_overlay(spec));
  // Member 99 is beyond the six graph nodes, yet it maps to cluster 1.
  EXPECT_EQ(overlay.cluster_of(99), 1U);
  EXPECT_EQ(overlay.macro_adjacency(1)[0].candidate, 77U);
}

TEST_F(OverlayTest, MissingFileIsNamed) {
  // The parent directory does not exist either, so the open must fail.
  const auto path = std::filesystem::temp_directory_path() / "no-such-dir" / "overlay.spin";
  try {
    SpineOverlay::open(path, *graph_);
    FAIL() << "opened a missing file";
  } catch (const ventaro_routing::Error& error) {
    // The first link names the action and the path; the second holds the operating system's
    // message.
    ASSERT_EQ(error.chain().size(), 2U);
    EXPECT_EQ(error.chain()[0], "open spine overlay " + path.string());
    EXPECT_THAT(error.chain()[1], ::testing::HasSubstr("No such file or directory"));
  }
}

// One corrupt image: a test name, a builder for the bytes, and the exact expected error text.
struct BrokenOverlay {
  std::string name;
  std::function<OverlayImage()> image;
  std::string message;
};

// Test names show the case, not its bytes.
void PrintTo(const BrokenOverlay& value, std::ostream* out) { *out << value.name; }

// The helpers take the image by value and return a changed copy, so each case starts from fresh
// bytes.
OverlayImage truncated(OverlayImage image, std::uint64_t length) {
  image.bytes.resize(length);
  return image;
}

OverlayImage patched_u32(OverlayImage image, std::uint64_t offset, std::uint32_t value) {
  image.put_u32(offset, value);
  return image;
}

OverlayImage patched_u64(OverlayImage image, std::uint64_t offset, std::uint64_t value) {
  image.put_u64(offset, value);
  return image;
}

// The field patched by the members cases, 16 bytes into cluster 0's record.
constexpr std::uint64_t kFirstMembersOffset = OverlayImage::cluster_record_at(0) + 16;

class BrokenOverlays : public OverlayTest, public ::testing::WithParamInterface<BrokenOverlay> {};

TEST_P(BrokenOverlays, FailWithTheirMessage) {
  EXPECT_EQ(open_error(GetParam().image()), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Overlay, BrokenOverlays,
    ::testing::Values(
        BrokenOverlay{"Empty", [] { return truncated(good(), 0); }, "spine overlay file too small"},
        BrokenOverlay{"SixtyThreeBytes", [] { return truncated(good(), 63); },
                      "spine overlay file too small"},
        BrokenOverlay{"BadMagic", [] { return patched_u32(truncated(good(), 64), 0, 0x4E495054); },
                      "spine overlay: bad magic (expected SPIN)"},
        BrokenOverlay{"Version2", [] { return patched_u32(good(), 4, 2); },
                      "spine overlay: unsupported format version 2"},
        BrokenOverlay{"Version4", [] { return patched_u32(good(), 4, 4); },
                      "spine overlay: unsupported format version 4"},
        BrokenOverlay{"OtherNodeCount", [] { return patched_u32(good(), 8, 7); },
                      "spine overlay does not match loaded graph (overlay nodes 7 edges 5, graph 6 5)"},
        BrokenOverlay{"OtherEdgeCount", [] { return patched_u32(good(), 12, 4); },
                      "spine overlay does not match loaded graph (overlay nodes 6 edges 4, graph 6 5)"},
        BrokenOverlay{"ClusterTableBeyondFile", [] { return patched_u32(good(), 20, 1'000'000); },
                      "spine overlay: truncated cluster records"},
        BrokenOverlay{
            "NoClusters",
            [] { return test_support::build_overlay(spec_with([](auto& s) { s.clusters.clear(); })); },
            "spine overlay: invalid members section"},
        BrokenOverlay{"MembersOneBytePastTheEnd",
                      [] {
                        auto image = good();  // cluster 0's two members end one byte past the file
                        // Begin plus 8 bytes for the two members lands one byte past the file's
                        // end.
                        return patched_u64(image, kFirstMembersOffset, image.bytes.size() + 1 - 8);
                      },
                      "spine overlay: cluster members out of range"},
        BrokenOverlay{"MembersEndOverflows",
                      [] {
                        // Begin plus 8 wraps past the largest 64-bit value, and open rejects it
                        // instead of wrapping.
                        return patched_u64(good(), kFirstMembersOffset,
                                           std::numeric_limits<std::uint64_t>::max() - 4);
                      },
                      "spine overlay: cluster members out of range"},
        BrokenOverlay{"MembersInsideTheClusterTable",
                      [] {
                        auto image = good();
                        // Every cluster's members now start at offset 0, inside the header.
                        for (std::uint64_t c = 0; c < 3; ++c)
                          image.put_u64(OverlayImage::cluster_record_at(c) + 16, 0);
                        return image;
                      },
                      "spine overlay: invalid members section"},
        BrokenOverlay{"PortalsBeyondFile", [] { return patched_u32(good(), 24, 1'000'000); },
                      "spine overlay: truncated portals"},
        BrokenOverlay{"CandidatesBeyondFile", [] { return patched_u32(good(), 28, 1'000'000); },
                      "spine overlay: truncated candidate records"},
        BrokenOverlay{"NoAdjacencyCount",
                      [] {
                        auto image = good();
                        // Three bytes cannot hold the 4-byte adjacency cluster count.
                        return truncated(image, image.adjacency_at + 3);
                      },
                      "spine overlay: missing macro adjacency"},
        BrokenOverlay{"AdjacencyCountOneTooMany",
                      [] {
                        auto image = good();
                        // The count must equal the three clusters.
                        return patched_u32(image, image.adjacency_at, 4);
                      },
                      "spine overlay: macro adj cluster count mismatch 4 vs 3"},
        BrokenOverlay{"AdjacencyEndsAfterCount",
                      [] {
                        auto image = good();
                        // The count is present, but no list follows it.
                        return truncated(image, image.adjacency_at + 4);
                      },
                      "spine overlay: truncated macro adjacency"},
        BrokenOverlay{"AdjacencyPairsBeyondFile",
                      [] {
                        auto image = good();
                        // Cluster 0's pair count claims far more pairs than the file holds.
                        return patched_u32(image, image.adjacency_at + 4, 1'000'000);
                      },
                      "spine overlay: truncated macro adjacency pairs"},
        BrokenOverlay{"NeighbourNotACluster",
                      [] {
                        return test_support::build_overlay(spec_with([](auto& s) {
                          // Neighbour 3 does not exist among three clusters. Unlike a candidate
                          // index, the neighbour is checked when the file is opened.
                          s.adjacency[2] = {{0, 1}, {3, 0}};
                        }));
                      },
                      "spine overlay: macro adjacency of cluster 2 names cluster 3 of 3"},
        BrokenOverlay{"CandidateExitNotANode",
                      [] {
                        return test_support::build_overlay(
                            spec_with([](auto& s) { s.candidates[1].exit_node = 6; }));
                      },
                      "spine overlay: candidate 1 node out of range (exit 6, entry 0, graph nodes 6)"},
        BrokenOverlay{
            "CandidateEntryNotANode",
            [] {
              return test_support::build_overlay(
                  spec_with([](auto& s) { s.candidates[0].entry_node = 0xFFFF'FFFF; }));
            },
            "spine overlay: candidate 0 node out of range (exit 1, entry 4294967295, graph nodes 6)"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace spine_overlay
