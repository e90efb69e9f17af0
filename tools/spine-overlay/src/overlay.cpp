/*
 * Maps a spine overlay file and checks and copies its sections into a SpineOverlay. open maps the
 * file and hands its bytes, with the graph's node and edge counts, to OverlayReader. The reader
 * walks the header, cluster records, member lists, portals, candidates and adjacency in file
 * order, each section's end giving the next one's start, then builds the node-to-cluster map.
 * Member lists are not copied: only their byte ranges are kept, and members() decodes them from
 * the mapping on each call, so the overlay holds the mapping through map_. The first failed check
 * throws Error, and no overlay is returned.
 */
#include "spine_overlay/overlay.hpp"

#include <algorithm>
#include <string>

#include "ventaro_routing/byte_reader.hpp"
#include "ventaro_routing/error.hpp"
#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/mapped_file.hpp"

namespace spine_overlay {

using ventaro_routing::Error;
using ventaro_routing::read_le;
using ventaro_routing::saturating_add;

namespace {

constexpr std::uint32_t kMagic = 0x4E495053;  // "SPIN"
constexpr std::uint32_t kVersion = 3;
// Header fields read here: magic at 0, version at 4, node count at 8, edge count at 12, and the
// cluster, portal and candidate counts at 20, 24 and 28.
constexpr std::uint64_t kHeaderSize = 64;
// Cluster record: latitude at 0, longitude at 4, member count at 8 and the 64-bit byte offset of
// its member list at 16.
constexpr std::uint64_t kClusterRecordSize = 32;
// Only the first 20 bytes of each portal record, five 32-bit values, are read.
constexpr std::uint64_t kPortalRecordSize = 24;
// Candidate record: the two reserved words at 0 and 4, exit and entry nodes at 8 and 12, five
// float costs from 16 to 32, and the 64-bit country mask at 40.
constexpr std::uint64_t kCandidateRecordSize = 48;

// A failure to open names the file; a failure to size or map it is the system's error
// alone, which the mapping helper hands over under an empty context line.
ventaro_routing::MappedFile map_file(const std::filesystem::path& path) {
  try {
    return ventaro_routing::MappedFile::map(path, "open spine overlay " + path.string(), "");
  } catch (const Error& error) {
    // Only an error with an empty message and at least two chain entries is rewritten: the system
    // error under the empty context. It is rethrown as that second entry alone; every other error
    // passes through unchanged.
    if (!error.message().empty() || error.chain().size() < 2) throw;
    throw Error(error.chain()[1]);
  }
}

}  // namespace

// Checks the file in the order of its sections and copies the tables; the first failed
// check throws. Every read is preceded by a check that it lies inside the file.
class OverlayReader {
 public:
  OverlayReader(std::span<const std::byte> file, std::uint32_t graph_nodes, std::uint32_t graph_edges)
      : file_(file), graph_nodes_(graph_nodes), graph_edges_(graph_edges) {}

  void read_into(SpineOverlay& overlay) {
    check_header(overlay);
    // check_header has already made sure the 64-byte header is present, so these reads at 20 to 28
    // stay inside the file.
    const auto cluster_count = read_le<std::uint32_t>(file_, 20);
    const auto portal_count = read_le<std::uint32_t>(file_, 24);
    const auto candidate_count = read_le<std::uint32_t>(file_, 28);
    // Each reader returns where the next section starts: member end to portals, portals to
    // candidates, and candidate end to the 8-aligned adjacency.
    const auto members_end = read_clusters(overlay, cluster_count);
    const auto candidates_at = read_portals(overlay, members_end, portal_count);
    const auto candidates_end = read_candidates(overlay, candidates_at, candidate_count);
    read_adjacency(overlay, candidates_end, cluster_count);
    build_node_to_cluster(overlay);
  }

 private:
  // An offset equal to the file size still fits, since a section may end exactly at the end of the
  // file.
  [[nodiscard]] bool ends_before(std::uint64_t offset) const { return file_.size() < offset; }

  void check_header(SpineOverlay& overlay) const {
    if (file_.size() < kHeaderSize) throw Error("spine overlay file too small");
    if (read_le<std::uint32_t>(file_, 0) != kMagic) throw Error("spine overlay: bad magic (expected SPIN)");
    const auto version = read_le<std::uint32_t>(file_, 4);
    if (version != kVersion)
      throw Error("spine overlay: unsupported format version " + std::to_string(version));
    overlay.node_count_ = read_le<std::uint32_t>(file_, 8);
    overlay.edge_count_ = read_le<std::uint32_t>(file_, 12);
    if (overlay.node_count_ != graph_nodes_ || overlay.edge_count_ != graph_edges_) {
      throw Error("spine overlay does not match loaded graph (overlay nodes " +
                  std::to_string(overlay.node_count_) + " edges " + std::to_string(overlay.edge_count_) +
                  ", graph " + std::to_string(graph_nodes_) + " " + std::to_string(graph_edges_) + ")");
    }
  }

  // Returns the end of the member section: the largest end of any member list.
  std::uint64_t read_clusters(SpineOverlay& overlay, std::uint32_t cluster_count) const {
    // This cannot overflow: 64 + 32·(2^32−1) fits in 64 bits. For example, 3 clusters put the
    // table end at 160.
    const auto table_end = kHeaderSize + kClusterRecordSize * cluster_count;
    if (ends_before(table_end)) throw Error("spine overlay: truncated cluster records");
    overlay.centroids_.reserve(cluster_count);
    overlay.member_ranges_.reserve(cluster_count);
    std::uint64_t members_end = 0;
    for (std::uint64_t cluster = 0; cluster < cluster_count; ++cluster) {
      const auto at = kHeaderSize + kClusterRecordSize * cluster;
      overlay.centroids_.push_back({read_le<float>(file_, at), read_le<float>(file_, at + 4)});
      const auto member_count = read_le<std::uint32_t>(file_, at + 8);
      const auto begin = read_le<std::uint64_t>(file_, at + 16);
      // Saturating, so a huge begin cannot wrap to a small end that would pass the range check; a
      // saturated end fails ends_before. For example, begin 160 with 2 members gives end 168.
      const auto end = saturating_add(begin, 4 * std::uint64_t{member_count});
      overlay.member_ranges_.push_back({begin, end});
      // Lists may come in any order, overlap or leave gaps, so the section's end is the largest
      // end of any list.
      members_end = std::max(members_end, end);
    }
    // Every end is at most members_end, so once this passes, each member read later by members()
    // or build_node_to_cluster lies inside the file.
    if (ends_before(members_end)) throw Error("spine overlay: cluster members out of range");
    // With zero clusters, members_end stays 0 while table_end is 64, so a file without clusters is
    // rejected here.
    if (members_end < table_end) throw Error("spine overlay: invalid members section");
    return members_end;
  }

  // Returns the start of the candidate table.
  std::uint64_t read_portals(SpineOverlay& overlay, std::uint64_t at, std::uint32_t portal_count) const {
    // at is at most the file size, so adding 24·(2^32−1) cannot wrap.
    const auto end = at + kPortalRecordSize * portal_count;
    if (ends_before(end)) throw Error("spine overlay: truncated portals");
    overlay.portals_.resize(portal_count);
    for (auto& portal : overlay.portals_) {
      for (std::uint64_t i = 0; i < portal.values.size(); ++i)
        portal.values[i] = read_le<std::uint32_t>(file_, at + 4 * i);
      at += kPortalRecordSize;
    }
    return end;
  }

  // Returns the end of the candidate table.
  std::uint64_t read_candidates(SpineOverlay& overlay, std::uint64_t at,
                                std::uint32_t candidate_count) const {
    // Candidates start right where the portal table ends, with no padding.
    const auto end = at + kCandidateRecordSize * candidate_count;
    if (ends_before(end)) throw Error("spine overlay: truncated candidate records");
    overlay.candidates_.resize(candidate_count);
    for (std::uint32_t index = 0; index < candidate_count; ++index) {
      auto& candidate = overlay.candidates_[index];
      candidate.reserved0 = read_le<std::uint32_t>(file_, at);
      candidate.reserved1 = read_le<std::uint32_t>(file_, at + 4);
      candidate.exit_node = read_le<std::uint32_t>(file_, at + 8);
      candidate.entry_node = read_le<std::uint32_t>(file_, at + 12);
      candidate.car_distance_cost = read_le<float>(file_, at + 16);
      candidate.car_time_cost = read_le<float>(file_, at + 20);
      candidate.ev_cost = read_le<float>(file_, at + 24);
      candidate.reserved_cost0 = read_le<float>(file_, at + 28);
      candidate.reserved_cost1 = read_le<float>(file_, at + 32);
      candidate.country_mask = read_le<std::uint64_t>(file_, at + 40);
      // Each record is checked as it is read, so the error names the first bad index.
      check_candidate_nodes(index, candidate);
      at += kCandidateRecordSize;
    }
    return end;
  }

  // Stitching routes to and from these nodes, so they must be nodes of the graph.
  void check_candidate_nodes(std::uint32_t index, const SpineCandidate& candidate) const {
    if (candidate.exit_node >= graph_nodes_ || candidate.entry_node >= graph_nodes_) {
      throw Error("spine overlay: candidate " + std::to_string(index) + " node out of range (exit " +
                  std::to_string(candidate.exit_node) + ", entry " + std::to_string(candidate.entry_node) +
                  ", graph nodes " + std::to_string(graph_nodes_) + ")");
    }
  }

  void read_adjacency(SpineOverlay& overlay, std::uint64_t candidates_end,
                      std::uint32_t cluster_count) const {
    // Rounds up to the next multiple of 8: candidates ending at 205 put the adjacency at 208,
    // while an end of 208 stays 208.
    const auto at = (candidates_end + 7) / 8 * 8;
    if (ends_before(at + 4)) throw Error("spine overlay: missing macro adjacency");
    const auto list_count = read_le<std::uint32_t>(file_, at);
    // The adjacency section repeats the cluster count, and it must match the header's count.
    if (list_count != cluster_count) {
      throw Error("spine overlay: macro adj cluster count mismatch " + std::to_string(list_count) + " vs " +
                  std::to_string(cluster_count));
    }
    // There are cluster_count + 1 starts, so macro_adjacency can read the start at c + 1 for the
    // last cluster as well.
    overlay.adjacency_start_.reserve(std::uint64_t{cluster_count} + 1);
    overlay.adjacency_start_.push_back(0);
    auto cursor = at + 4;
    for (std::uint32_t cluster = 0; cluster < cluster_count; ++cluster) {
      if (ends_before(cursor + 4)) throw Error("spine overlay: truncated macro adjacency");
      const auto arc_count = read_le<std::uint32_t>(file_, cursor);
      // The whole run of 8-byte pairs (neighbour, then candidate) is checked before any pair is
      // read. The arithmetic is 64-bit, so an arc count up to 2^32−1 cannot wrap.
      if (ends_before(cursor + 4 + 8 * std::uint64_t{arc_count})) {
        throw Error("spine overlay: truncated macro adjacency pairs");
      }
      for (std::uint64_t arc = 0; arc < arc_count; ++arc) {
        const auto pair_at = cursor + 4 + 8 * arc;
        const AdjacencyEntry entry{read_le<std::uint32_t>(file_, pair_at),
                                   read_le<std::uint32_t>(file_, pair_at + 4)};
        // Candidate indices are not checked here; the cluster search treats an index outside the
        // table as unusable.
        check_neighbour(cluster, entry, cluster_count);
        overlay.adjacency_.push_back(entry);
      }
      // Running totals, so cluster c's arcs start at the count of all arcs of earlier clusters.
      overlay.adjacency_start_.push_back(overlay.adjacency_.size());
      cursor += 4 + 8 * std::uint64_t{arc_count};
    }
  }

  // The cluster search indexes its per-cluster arrays with neighbour indices.
  static void check_neighbour(std::uint32_t cluster, const AdjacencyEntry& entry,
                              std::uint32_t cluster_count) {
    if (entry.neighbour >= cluster_count) {
      throw Error("spine overlay: macro adjacency of cluster " + std::to_string(cluster) + " names cluster " +
                  std::to_string(entry.neighbour) + " of " + std::to_string(cluster_count));
    }
  }

  void build_node_to_cluster(SpineOverlay& overlay) const {
    // Lists may overlap, so their total length only bounds the number of distinct nodes;
    // the file length bounds it too, and keeps the reservation in proportion to the input.
    std::uint64_t listed = 0;
    for (const auto& [begin, end] : overlay.member_ranges_) listed += (end - begin) / 4;
    // For example, lists of 1 and 3 nodes give listed 4. A 40-byte file caps the reservation at
    // 10, however large the member counts claim to be.
    overlay.node_to_cluster_.reserve(std::min<std::uint64_t>(listed, file_.size() / 4));
    for (std::uint32_t cluster = 0; cluster < overlay.member_ranges_.size(); ++cluster) {
      const auto [begin, end] = overlay.member_ranges_[cluster];
      for (auto at = begin; at < end; at += 4) {
        // Clusters are visited in increasing order and insert_or_assign overwrites, so the last
        // cluster that lists a node wins. A repeat inside one list changes nothing.
        overlay.node_to_cluster_.insert_or_assign(read_le<std::uint32_t>(file_, at), cluster);
      }
    }
  }

  std::span<const std::byte> file_;
  std::uint32_t graph_nodes_;
  std::uint32_t graph_edges_;
};

SpineOverlay SpineOverlay::open(const std::filesystem::path& path,
                                const ventaro_routing::graph::MappedGraph& graph) {
  // Held by a shared pointer, so every copy of the returned overlay shares the mapping that file_
  // points into.
  auto mapped = std::make_shared<const ventaro_routing::MappedFile>(map_file(path));
  SpineOverlay overlay;
  // The reader fills the overlay before file_ and map_ are set. If a check throws, the mapping is
  // released as the exception leaves.
  OverlayReader(mapped->bytes(), graph.node_count(), graph.edge_count()).read_into(overlay);
  // file_ spans the same bytes that the reader checked, so the stored member ranges are valid in
  // it.
  overlay.file_ = mapped->bytes();
  overlay.map_ = std::move(mapped);
  return overlay;
}

std::vector<std::uint32_t> SpineOverlay::members(std::uint32_t cluster) const {
  // at() throws std::out_of_range for a cluster index at or above cluster_count.
  const auto [begin, end] = member_ranges_.at(cluster);
  std::vector<std::uint32_t> nodes;
  nodes.reserve((end - begin) / 4);
  // Each list's range was checked at open to lie inside the file.
  for (auto at = begin; at < end; at += 4) nodes.push_back(read_le<std::uint32_t>(file_, at));
  return nodes;
}

std::span<const AdjacencyEntry> SpineOverlay::macro_adjacency(std::uint32_t cluster) const {
  // Both bounds go through at(), so a cluster index at or above cluster_count throws rather than
  // reading past the starts.
  const auto begin = adjacency_start_.at(cluster);
  const auto end = adjacency_start_.at(std::uint64_t{cluster} + 1);
  return std::span<const AdjacencyEntry>(adjacency_).subspan(begin, end - begin);
}

std::optional<std::uint32_t> SpineOverlay::cluster_of(std::uint32_t node) const {
  const auto found = node_to_cluster_.find(node);
  if (found == node_to_cluster_.end()) return std::nullopt;
  return found->second;
}

}  // namespace spine_overlay
