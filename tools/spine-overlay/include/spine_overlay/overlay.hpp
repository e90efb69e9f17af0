#pragma once

// The spine overlay: the road graph divided into clusters for long-distance routing,
// with the candidate road connections between neighbour clusters. Opened once from a
// read-only memory map, checked against the graph it was built for, then immutable.

#include <absl/container/flat_hash_map.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ventaro_routing::graph {
class MappedGraph;
}

namespace spine_overlay {

struct Centroid {
  float lat = 0.0F;
  float lon = 0.0F;
};

// Byte range [begin, end) of a cluster's member list within the file.
struct MemberRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// Five values per portal record that the file carries and nothing interprets.
struct SpinePortal {
  std::array<std::uint32_t, 5> values{};
};

// A precomputed road connection from an exit node in one cluster to an entry node in a
// neighbour cluster, with one cost column per kind of routing profile.
struct SpineCandidate {
  std::uint32_t reserved0 = 0;
  std::uint32_t reserved1 = 0;
  std::uint32_t exit_node = 0;
  std::uint32_t entry_node = 0;
  float car_distance_cost = 0.0F;
  float car_time_cost = 0.0F;
  float ev_cost = 0.0F;
  float reserved_cost0 = 0.0F;
  float reserved_cost1 = 0.0F;
  // Bit b stands for the country that country_code_to_bit maps to b.
  std::uint64_t country_mask = 0;
};

// One arc of the cluster graph: the neighbour cluster and the candidate leading to it.
struct AdjacencyEntry {
  std::uint32_t neighbour = 0;
  std::uint32_t candidate = 0;
};

class SpineOverlay {
 public:
  // Maps and checks the overlay file against `graph`. Throws ventaro_routing::Error with
  // one fixed message per failed check. Every cluster index in the adjacency is below
  // cluster_count(), and every candidate's exit and entry node is below node_count().
  static SpineOverlay open(const std::filesystem::path& path,
                           const ventaro_routing::graph::MappedGraph& graph);

  [[nodiscard]] std::uint32_t node_count() const { return node_count_; }
  [[nodiscard]] std::uint32_t edge_count() const { return edge_count_; }
  [[nodiscard]] std::uint32_t cluster_count() const { return static_cast<std::uint32_t>(centroids_.size()); }
  [[nodiscard]] std::uint32_t candidate_count() const {
    return static_cast<std::uint32_t>(candidates_.size());
  }

  [[nodiscard]] const std::vector<Centroid>& centroids() const { return centroids_; }
  [[nodiscard]] Centroid centroid(std::uint32_t cluster) const { return centroids_.at(cluster); }

  [[nodiscard]] const std::vector<MemberRange>& member_ranges() const { return member_ranges_; }
  // The member road nodes of a cluster, in file order, decoded from the map.
  [[nodiscard]] std::vector<std::uint32_t> members(std::uint32_t cluster) const;

  [[nodiscard]] const std::vector<SpinePortal>& portals() const { return portals_; }

  [[nodiscard]] const std::vector<SpineCandidate>& candidates() const { return candidates_; }
  [[nodiscard]] const SpineCandidate& candidate(std::uint32_t index) const { return candidates_.at(index); }

  // The neighbour clusters of a cluster with their candidates, in file order.
  [[nodiscard]] std::span<const AdjacencyEntry> macro_adjacency(std::uint32_t cluster) const;

  // The cluster of every skeleton node (a member of some cluster); the highest cluster
  // index wins for a node listed in several clusters.
  [[nodiscard]] const absl::flat_hash_map<std::uint32_t, std::uint32_t>& node_to_cluster() const {
    return node_to_cluster_;
  }
  [[nodiscard]] std::optional<std::uint32_t> cluster_of(std::uint32_t node) const;
  [[nodiscard]] bool is_skeleton(std::uint32_t node) const { return node_to_cluster_.contains(node); }

 private:
  friend class OverlayReader;
  SpineOverlay() = default;

  std::shared_ptr<const void> map_;  // owns the mapping that file_ points into
  std::span<const std::byte> file_;
  std::uint32_t node_count_ = 0;
  std::uint32_t edge_count_ = 0;
  std::vector<Centroid> centroids_;
  std::vector<MemberRange> member_ranges_;
  std::vector<SpinePortal> portals_;
  std::vector<SpineCandidate> candidates_;
  // Cluster c's arcs are adjacency_[adjacency_start_[c] .. adjacency_start_[c + 1]).
  std::vector<std::uint64_t> adjacency_start_;
  std::vector<AdjacencyEntry> adjacency_;
  absl::flat_hash_map<std::uint32_t, std::uint32_t> node_to_cluster_;
};

}  // namespace spine_overlay
