/*
 * Implements the integrity checks run when a graph file is opened. Each one walks one section of
 * the mapped file, or one loaded list, in a single pass and throws an Error naming the file and
 * the first bad entry it meets. They read raw little-endian fields at the layout's offsets, so
 * they rely on the opener having already confirmed that those sections lie within the file.
 */
#include "graph_integrity.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "ventaro_routing/error.hpp"

namespace ventaro_routing::graph {
namespace {

// Formats the fault, prefixes it with the file path and throws; being [[noreturn]], it can be
// called inside a condition with nothing after it.
template <class... Args>
[[noreturn]] void corrupt(std::string_view path, fmt::format_string<Args...> fault, Args&&... args) {
  throw Error(
      fmt::format("Corrupt graph file {}: {}", path, fmt::format(fault, std::forward<Args>(args)...)));
}

}  // namespace

void check_node_coordinates(std::span<const std::byte> file, const MappedGraph::Layout& layout,
                            std::uint32_t node_count, std::string_view path) {
  const std::byte* nodes = file.data() + layout.nodes_at;
  for (std::uint32_t node = 0; node < node_count; ++node) {
    const std::byte* record = nodes + std::uint64_t{node} * layout.node_record_size;
    const auto lat = read_le<float>(record);
    // Longitude is the float right after latitude at offset 4, so first_out at offset 8 follows
    // both.
    const auto lon = read_le<float>(record + 4);
    if (!std::isfinite(lat) || !std::isfinite(lon))
      corrupt(path, "node {} has a non-finite coordinate (latitude {}, longitude {})", node, lat, lon);
  }
}

void check_forward_edges(std::span<const std::byte> file, const MappedGraph::Layout& layout,
                         std::uint32_t node_count, std::uint32_t edge_count, std::string_view path) {
  const std::byte* nodes = file.data() + layout.nodes_at;
  std::uint32_t previous = 0;
  for (std::uint32_t node = 0; node < node_count; ++node) {
    // first_out is read as a 32-bit word at byte 8 of each node record, whatever the record size
    // of the version.
    const auto first = read_le<std::uint32_t>(nodes + std::uint64_t{node} * layout.node_record_size + 8);
    // Together with the checks below, this makes first_out a non-decreasing sequence that starts
    // at 0 and never exceeds E, which edge_source's binary search relies on.
    if (node == 0 && first != 0) corrupt(path, "first_out of node 0 is {}, not 0", first);
    if (first < previous)
      corrupt(path, "first_out of node {} ({}) is below that of node {} ({})", node, first, node - 1,
              previous);
    // first_out may equal E: a trailing node with no out-edges starts at E.
    if (first > edge_count)
      corrupt(path, "first_out of node {} ({}) is beyond the edge count {}", node, first, edge_count);
    previous = first;
  }

  const std::byte* edges = file.data() + layout.edges_at;
  for (std::uint32_t edge = 0; edge < edge_count; ++edge) {
    // The target is the first field of each edge record, the same field find_edge compares.
    const auto target = read_le<std::uint32_t>(edges + std::uint64_t{edge} * layout.edge_record_size);
    if (target >= node_count)
      corrupt(path, "edge {} targets node {}, beyond the node count {}", edge, target, node_count);
  }
}

void check_grid_cells(std::span<const std::byte> file, const MappedGraph::Layout& layout,
                      std::uint64_t cell_count, std::uint32_t node_count, std::string_view path) {
  const std::byte* starts = file.data() + layout.cell_starts_at;
  std::uint32_t previous = 0;
  // There are cell_count + 1 starts, the last one closing the final cell, hence <=; a grid with no
  // cells still has one start to check.
  for (std::uint64_t entry = 0; entry <= cell_count; ++entry) {
    const auto start = read_le<std::uint32_t>(starts + entry * 4);
    if (start < previous)
      corrupt(path, "cell start {} ({}) is below cell start {} ({})", entry, start, entry - 1, previous);
    // Starts index into the cell node list, which has exactly N entries, so a start may equal N
    // but not exceed it.
    if (start > node_count)
      corrupt(path, "cell start {} ({}) is beyond the cell node list ({} entries)", entry, start, node_count);
    previous = start;
  }

  const std::byte* listed = file.data() + layout.cell_nodes_at;
  // The list holds one word per node; each word must name a node below N.
  for (std::uint32_t slot = 0; slot < node_count; ++slot) {
    const auto node = read_le<std::uint32_t>(listed + std::uint64_t{slot} * 4);
    if (node >= node_count)
      corrupt(path, "cell node list entry {} is node {}, beyond the node count {}", slot, node, node_count);
  }
}

void check_restriction_pairs(const std::vector<RestrictionPair>& pairs, std::uint32_t edge_count,
                             std::string_view path) {
  // Only the index ranges are checked, because the search uses these indices to name edges
  // directly.
  for (const auto& [in_edge, out_edge] : pairs) {
    if (in_edge >= edge_count || out_edge >= edge_count) {
      corrupt(path, "restriction pair ({}, {}) names an edge beyond the edge count {}", in_edge, out_edge,
              edge_count);
    }
  }
}

void check_embedded_reverse(std::span<const std::byte> file, std::uint64_t block_at, std::uint32_t node_count,
                            std::uint32_t edge_count, std::string_view path) {
  // first_in begins 12 bytes into the block, after the tag and the node and edge counts that
  // valid_reverse_block has already matched against the header.
  const std::byte* first_in = file.data() + block_at + 12;
  std::uint32_t previous = 0;
  // There are N + 1 first_in words; valid_reverse_block has already confirmed that the last one
  // equals E, so only order is checked here.
  for (std::uint64_t node = 0; node <= node_count; ++node) {
    const auto first = read_le<std::uint32_t>(first_in + node * 4);
    if (first < previous)
      corrupt(path, "embedded reverse CSR: first_in of node {} ({}) is below that of node {} ({})", node,
              first, node - 1, previous);
    previous = first;
  }

  // The entry array follows the N + 1 first_in words, and each entry is read whole as an InEdge.
  const std::byte* entries = first_in + (std::uint64_t{node_count} + 1) * 4;
  for (std::uint32_t entry = 0; entry < edge_count; ++entry) {
    const auto in = read_le<InEdge>(entries + std::uint64_t{entry} * sizeof(InEdge));
    if (in.source >= node_count)
      corrupt(path, "embedded reverse CSR entry {} has source node {}, beyond the node count {}", entry,
              in.source, node_count);
    // Both fields of each entry are bounded, because in_edges hands them out as node and edge
    // indices.
    if (in.edge >= edge_count)
      corrupt(path, "embedded reverse CSR entry {} names edge {}, beyond the edge count {}", entry, in.edge,
              edge_count);
  }
}

}  // namespace ventaro_routing::graph
