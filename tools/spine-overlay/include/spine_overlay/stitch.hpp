#pragma once

// Node-path helpers shared by the stitching and the spine route: joining pieces at their
// common junction node and cutting loops out of a finished path.

#include <cstdint>
#include <span>
#include <vector>

namespace spine_overlay::stitch {

// Appends `tail` to `head`; when `tail` starts with the element `head` ends with, that
// junction element is kept once. Only the junction is compared.
template <class T>
void append_at_junction(std::vector<T>& head, std::span<const T> tail) {
  if (tail.empty()) return;
  const bool shares_junction = !head.empty() && head.back() == tail.front();
  head.insert(head.end(), tail.begin() + (shares_junction ? 1 : 0), tail.end());
}

inline void concat_osm(std::vector<std::int64_t>& head, std::span<const std::int64_t> tail) {
  append_at_junction(head, tail);
}

inline void concat_indices(std::vector<std::uint32_t>& head, std::span<const std::uint32_t> tail) {
  append_at_junction(head, tail);
}

// Removes every loop that leaves a node and comes back to it over at least two other nodes,
// keeping the node once; a direct repeat (x, x) and a turn-back (x, y, x) stay. Paths of up
// to 3 nodes are never changed. Returns the number of nodes removed.
std::size_t remove_path_loops(std::vector<std::uint32_t>& path);

}  // namespace spine_overlay::stitch
