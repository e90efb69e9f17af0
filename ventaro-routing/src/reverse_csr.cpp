/*
 * Builds and holds the reverse adjacency of the graph: for each node, the edges that end at it, in
 * compressed-row form. A ReverseCsr either owns its two arrays (Owned) or reads them from a block
 * of a mapped file (Mapped). In both forms first_in_ and entries_ are raw byte pointers to the
 * same layout, so readers work the same way whichever form is held.
 * build_reverse_adjacency_from_mmap fills the owned form in three passes: it counts the in-edges
 * of each target, prefix-sums the counts into start offsets, then places each edge under its
 * target.
 */
#include "ventaro_routing/reverse_csr.hpp"

#include <utility>

namespace ventaro_routing::graph {

// The pointers come from the vectors now stored in form_, not from the moved-from argument.
ReverseCsr::ReverseCsr(Owned owned) : form_(std::move(owned)) {
  const auto& lists = std::get<Owned>(form_);
  first_in_ = reinterpret_cast<const std::byte*>(lists.first_in.data());
  entries_ = reinterpret_cast<const std::byte*>(lists.entries.data());
}

// In the block, first_in starts at byte 12 and holds node_count + 1 four-byte starts, so entries
// begin at 16 + 4n. For n = 3 that is 12 + 16 = 28.
ReverseCsr::ReverseCsr(std::span<const std::byte> file, std::uint64_t block_at, std::uint32_t node_count)
    : form_(Mapped{block_at}),
      first_in_(file.data() + block_at + 12),
      entries_(file.data() + block_at + 16 + std::uint64_t{node_count} * 4) {}

ReverseCsr::Owned build_reverse_adjacency_from_mmap(std::span<const std::byte> file, std::uint64_t edges_at,
                                                    std::uint32_t node_count, std::uint32_t edge_count,
                                                    std::uint64_t node_record_size,
                                                    std::uint64_t edge_record_size) {
  const std::byte* edges = file.data() + edges_at;
  const auto target_of = [&](std::uint32_t edge) {
    return read_le<std::uint32_t>(edges + std::uint64_t{edge} * edge_record_size);
  };
  // Node records start 64 bytes into the file, and each node's first out-edge is at byte 8 of its
  // record. Asking for node_count gives edge_count, so the last node's out-edge range still ends
  // correctly.
  const auto first_out = [&](std::uint32_t node) {
    return node < node_count
               ? read_le<std::uint32_t>(file.data() + 64 + std::uint64_t{node} * node_record_size + 8)
               : edge_count;
  };

  ReverseCsr::Owned built;
  built.first_in.assign(std::size_t{node_count} + 1, 0);
  // Count into first_in[v + 1], then prefix-sum in place: first_in[v] is v's start.
  for (std::uint32_t edge = 0; edge < edge_count; ++edge) ++built.first_in[std::size_t{target_of(edge)} + 1];
  // Example: n = 2 with edge targets {1, 1, 0} counts to [0, 1, 2] and sums to [0, 1, 3]. Node 0
  // then owns entries [0, 1) and node 1 owns [1, 3).
  for (std::uint32_t node = 0; node < node_count; ++node) built.first_in[node + 1] += built.first_in[node];

  built.entries.resize(edge_count);
  // Each target's write position starts at its own start and moves on as its slots fill. Because
  // sources are scanned in ascending order, each target's in-edges end up sorted by source, then
  // by edge index.
  std::vector<std::uint32_t> cursor(built.first_in.begin(), built.first_in.end() - 1);
  for (std::uint32_t source = 0; source < node_count; ++source) {
    const std::uint32_t last = first_out(source + 1);
    for (std::uint32_t edge = first_out(source); edge < last; ++edge) {
      built.entries[cursor[target_of(edge)]++] = InEdge{source, edge};
    }
  }
  return built;
}

}  // namespace ventaro_routing::graph
