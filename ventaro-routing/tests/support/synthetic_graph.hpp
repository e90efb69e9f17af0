#pragma once

// A large road-like graph for benchmarks: a jittered street lattice with a hierarchy of
// road classes, one-way streets, dead-end spurs, varied lengths and elevations, and
// optional turn restrictions. Strongly connected by construction, so every node belongs
// to the main component that the embedded MCCM block records.

#include <cstdint>

#include "graph_writer.hpp"

namespace test_support {

struct SyntheticGraphOptions {
  std::uint32_t rows = 1000;  // intersections per column
  std::uint32_t cols = 1000;  // intersections per row
  double spacing_m = 120.0;   // between neighbouring intersections
  double origin_lat = 47.0;
  double origin_lon = 9.0;
  double spur_fraction = 0.1;  // intersections with an extra dead-end node
  std::uint32_t restriction_pairs = 0;
  std::uint32_t restriction_triples = 0;
  std::uint32_t version = 7;
  bool trailing_blocks = true;  // embedded RCSR and MCCM
  std::uint64_t seed = 1;
};

// A writer holding the graph; write() or build() it, or change it first.
[[nodiscard]] GraphWriter synthetic_road_graph(const SyntheticGraphOptions& options);

}  // namespace test_support
