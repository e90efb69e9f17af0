#pragma once

// Lookups in the graph's sorted restriction lists. A search finds the entries that
// concern one expansion once (by binary search) and then tests each out-edge against
// that short run.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "ventaro_routing/graph.hpp"

namespace ventaro_routing::search {

// The forbidden pairs whose incoming edge is `in_edge`.
inline std::span<const graph::RestrictionPair> pairs_after(const std::vector<graph::RestrictionPair>& pairs,
                                                           std::uint32_t in_edge) {
  const auto [first, last] = std::ranges::equal_range(pairs, in_edge, {}, &graph::RestrictionPair::first);
  return {first, last};
}

inline bool forbids_out_edge(std::span<const graph::RestrictionPair> pairs, std::uint32_t out_edge) {
  return std::ranges::binary_search(pairs, out_edge, {}, &graph::RestrictionPair::second);
}

// The forbidden triples that start with (from, via).
inline std::span<const graph::RestrictionTriple> triples_through(
    const std::vector<graph::RestrictionTriple>& triples, std::int64_t from, std::int64_t via) {
  const auto head = [](const graph::RestrictionTriple& triple) { return std::pair{triple[0], triple[1]}; };
  const auto [first, last] = std::ranges::equal_range(triples, std::pair{from, via}, {}, head);
  return {first, last};
}

inline bool forbids_to(std::span<const graph::RestrictionTriple> triples, std::int64_t to) {
  return std::ranges::binary_search(triples, to, {},
                                    [](const graph::RestrictionTriple& triple) { return triple[2]; });
}

}  // namespace ventaro_routing::search
