#pragma once

// Checks of the invariants that the graph file's writer guarantees and that every later
// read relies on: a file that breaks one is rejected at open rather than read outside
// the map or with indices beyond its lists later.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ventaro_routing/graph.hpp"

namespace ventaro_routing::graph {

// Every node's latitude and longitude is a finite number: a NaN or an infinity would make
// every distance and heuristic through the node meaningless without any error.
void check_node_coordinates(std::span<const std::byte> file, const MappedGraph::Layout& layout,
                            std::uint32_t node_count, std::string_view path);

// first_out starts at 0, never decreases and stays within E; every target is below N.
void check_forward_edges(std::span<const std::byte> file, const MappedGraph::Layout& layout,
                         std::uint32_t node_count, std::uint32_t edge_count, std::string_view path);

// Cell starts never decrease and stay within the cell node list; every listed node is
// below N.
void check_grid_cells(std::span<const std::byte> file, const MappedGraph::Layout& layout,
                      std::uint64_t cell_count, std::uint32_t node_count, std::string_view path);

// Both edge indices of every forbidden turn are below E.
void check_restriction_pairs(const std::vector<RestrictionPair>& pairs, std::uint32_t edge_count,
                             std::string_view path);

// The first_in array of a valid RCSR block never decreases (it ends at E), and its
// entries name nodes below N and edges below E.
void check_embedded_reverse(std::span<const std::byte> file, std::uint64_t block_at, std::uint32_t node_count,
                            std::uint32_t edge_count, std::string_view path);

}  // namespace ventaro_routing::graph
