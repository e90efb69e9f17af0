#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <variant>
#include <vector>

#include "ventaro_routing/byte_reader.hpp"

namespace ventaro_routing::graph {

// One in-edge of a node: the edge's source node and its index. Eight bytes, laid out as
// the entries of the file's RCSR block, so owned and mapped entries are read alike.
struct InEdge {
  std::uint32_t source = 0;
  std::uint32_t edge = 0;
  friend bool operator==(const InEdge&, const InEdge&) = default;
};
static_assert(sizeof(InEdge) == 8);

// The in-edges of one node, decoded one entry at a time from packed bytes (which may be
// unaligned when they lie in the map).
class InEdgeRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = InEdge;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = InEdge;

    iterator() = default;
    explicit iterator(const std::byte* at) : at_(at) {}
    InEdge operator*() const { return read_le<InEdge>(at_); }
    iterator& operator++() {
      at_ += sizeof(InEdge);
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    const std::byte* at_ = nullptr;
  };

  InEdgeRange() = default;
  InEdgeRange(const std::byte* first, std::uint32_t count) : first_(first), count_(count) {}

  [[nodiscard]] iterator begin() const { return iterator(first_); }
  [[nodiscard]] iterator end() const { return iterator(first_ + std::size_t{count_} * sizeof(InEdge)); }
  [[nodiscard]] std::uint32_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  [[nodiscard]] InEdge operator[](std::uint32_t i) const {
    return read_le<InEdge>(first_ + std::size_t{i} * sizeof(InEdge));
  }

 private:
  const std::byte* first_ = nullptr;
  std::uint32_t count_ = 0;
};

// The incoming-edge index of the graph: built at open, or read in place from a valid
// RCSR block. The in-edges of node v are entries first_in[v] .. first_in[v+1].
class ReverseCsr {
 public:
  struct Owned {
    std::vector<std::uint32_t> first_in;  // N + 1 values
    std::vector<InEdge> entries;          // E entries grouped by target node
  };
  struct Mapped {
    std::uint64_t block_at = 0;  // offset of the RCSR block in the file
  };

  // Takes the built lists.
  explicit ReverseCsr(Owned owned);
  // Reads a validated RCSR block at `block_at` in place; `file` must outlive this.
  ReverseCsr(std::span<const std::byte> file, std::uint64_t block_at, std::uint32_t node_count);

  ReverseCsr(ReverseCsr&&) noexcept = default;
  ReverseCsr& operator=(ReverseCsr&&) noexcept = default;
  ReverseCsr(const ReverseCsr&) = delete;
  ReverseCsr& operator=(const ReverseCsr&) = delete;

  [[nodiscard]] const std::variant<Owned, Mapped>& form() const { return form_; }
  [[nodiscard]] bool is_mapped() const { return std::holds_alternative<Mapped>(form_); }

  // Node indices must be below the node count (checked by the graph's accessors).
  [[nodiscard]] std::uint32_t first_in(std::uint32_t node) const {
    return read_le<std::uint32_t>(first_in_ + std::size_t{node} * 4);
  }
  [[nodiscard]] std::uint32_t in_degree(std::uint32_t node) const {
    return first_in(node + 1) - first_in(node);
  }
  // Ask for the cache line of a node's first_in value, or of the entry at `index`, ahead of use.
  void prefetch_first_in(std::uint32_t node) const { __builtin_prefetch(first_in_ + std::size_t{node} * 4); }
  void prefetch_entry(std::uint32_t index) const {
    __builtin_prefetch(entries_ + std::size_t{index} * sizeof(InEdge));
  }
  [[nodiscard]] InEdgeRange in_edges(std::uint32_t node) const {
    const std::uint32_t begin = first_in(node);
    return {entries_ + std::size_t{begin} * sizeof(InEdge), first_in(node + 1) - begin};
  }

 private:
  std::variant<Owned, Mapped> form_;
  // Both forms are read through these: into the owned vectors (whose buffers survive a
  // move) or into the map.
  const std::byte* first_in_ = nullptr;
  const std::byte* entries_ = nullptr;
};

// Builds the incoming-edge index from the forward edges by a counting sort: within one
// target, entries come in ascending edge index. `file` holds the node records at 64 and
// the edge records at `edges_at`; ranges and targets must be valid.
[[nodiscard]] ReverseCsr::Owned build_reverse_adjacency_from_mmap(
    std::span<const std::byte> file, std::uint64_t edges_at, std::uint32_t node_count,
    std::uint32_t edge_count, std::uint64_t node_record_size, std::uint64_t edge_record_size);

}  // namespace ventaro_routing::graph
