#pragma once

// Test-only writer of spine overlay files ("SPIN", version 3): header, cluster table,
// member lists, portals, candidates and the 8-byte aligned macro adjacency, laid out
// exactly as the reader expects. Tests that need a broken file patch the image:
//
//   test_support::OverlaySpec spec{.graph_node_count = graph.node_count(), .graph_edge_count = ...};
//   spec.clusters = {{48.1f, 11.5f, {0, 1}}, {48.2f, 11.6f, {2}}};
//   spec.candidates = {{.exit_node = 1, .entry_node = 2, .ev_cost = 300.0f}};
//   spec.adjacency = {{{1, 0}}, {}};
//   const test_support::TempFile file = test_support::write_overlay(spec);

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "temp_file.hpp"

namespace test_support {

struct OverlayClusterSpec {
  float lat = 0.0F;
  float lon = 0.0F;
  std::vector<std::uint32_t> members;
};

struct OverlayCandidateSpec {
  std::uint32_t exit_node = 0;
  std::uint32_t entry_node = 0;
  float car_distance_cost = 0.0F;
  float car_time_cost = 0.0F;
  float ev_cost = 0.0F;
  std::uint64_t country_mask = 0;
  // Values the file carries and the system keeps without reading.
  std::array<std::uint32_t, 2> reserved{};
  std::array<float, 2> reserved_costs{};
};

struct OverlaySpec {
  std::uint32_t version = 3;
  std::uint32_t graph_node_count = 0;
  std::uint32_t graph_edge_count = 0;
  std::vector<OverlayClusterSpec> clusters;
  std::vector<std::array<std::uint32_t, 5>> portals;
  std::vector<OverlayCandidateSpec> candidates;
  // One list of (neighbour cluster, candidate index) per cluster; missing trailing lists
  // are written empty so that the list count equals the cluster count.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> adjacency;
  // Bytes appended after the last adjacency list.
  std::vector<std::uint8_t> trailing;
};

// The bytes of an overlay file and where its sections start.
struct OverlayImage {
  std::vector<std::uint8_t> bytes;
  std::uint64_t members_at = 0;     // first member list; lists follow in cluster order
  std::uint64_t portals_at = 0;     // end of the member lists
  std::uint64_t candidates_at = 0;  // portals_at + 24 × portal count
  std::uint64_t adjacency_at = 0;   // end of the candidates rounded up to a multiple of 8

  // Offset of cluster record `cluster` in the cluster table.
  static constexpr std::uint64_t cluster_record_at(std::uint64_t cluster) { return 64 + 32 * cluster; }

  void put_u32(std::uint64_t offset, std::uint32_t value);
  void put_u64(std::uint64_t offset, std::uint64_t value);
  [[nodiscard]] TempFile write() const;
};

OverlayImage build_overlay(const OverlaySpec& spec);

[[nodiscard]] TempFile write_overlay(const OverlaySpec& spec);

}  // namespace test_support
