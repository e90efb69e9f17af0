#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "ventaro_routing/reverse_csr.hpp"

namespace ventaro_routing::graph {

// Membership of the main strongly connected component: computed at open, or read in
// place from a valid MCCM bitset (bit n mod 8 of byte n div 8).
class MainComponent {
 public:
  struct Owned {
    std::vector<bool> flags;  // one per node
  };
  struct Mapped {
    std::uint64_t bitset_at = 0;  // offset of the bitset in the file (MCCM block + 12)
  };

  explicit MainComponent(Owned owned) : form_(std::move(owned)) {}
  // Reads a validated bitset in place; `file` must outlive this.
  MainComponent(std::span<const std::byte> file, std::uint64_t bitset_at)
      : form_(Mapped{bitset_at}), bits_(file.data() + bitset_at) {}

  [[nodiscard]] const std::variant<Owned, Mapped>& form() const { return form_; }
  [[nodiscard]] bool is_mapped() const { return bits_ != nullptr; }

  // The node index must be below the node count (checked by the graph's accessors).
  [[nodiscard]] bool contains(std::uint32_t node) const {
    if (bits_ != nullptr) return (std::to_integer<unsigned>(bits_[node / 8]) >> (node % 8)) & 1U;
    return std::get<Owned>(form_).flags[node];
  }

 private:
  std::variant<Owned, Mapped> form_;
  const std::byte* bits_ = nullptr;
};

// The component's share of all nodes in percent, 0 for a graph without nodes.
[[nodiscard]] inline double percent_of_nodes(std::uint64_t members, std::uint32_t node_count) {
  return node_count == 0 ? 0.0 : static_cast<double>(members) / static_cast<double>(node_count) * 100.0;
}

// The strongly connected component of the node with the largest out-degree (the higher
// index on ties), by a forward search over out-edges and a backward one over `reverse`.
// Logs its start and its result with timing. A graph without nodes has an empty one.
[[nodiscard]] MainComponent::Owned compute_main_component_from_mmap(
    std::span<const std::byte> file, std::uint64_t edges_at, std::uint32_t node_count,
    std::uint32_t edge_count, std::uint64_t node_record_size, std::uint64_t edge_record_size,
    const ReverseCsr& reverse);

}  // namespace ventaro_routing::graph
