#pragma once

// The spine overlay of a square synthetic lattice (see synthetic_graph.hpp): clusters of
// `block` x `block` intersections whose skeleton is every `skeleton_every`-th street line,
// and candidate hops across each block border on the line through the block's middle.

#include <cstdint>

#include "graph_writer.hpp"
#include "overlay_writer.hpp"

namespace test_support {

struct SyntheticOverlayOptions {
  std::uint32_t side = 1000;  // intersections per row and column of the lattice
  std::uint32_t block = 64;   // intersections per cluster side
  std::uint32_t skeleton_every = 16;
  double spacing_m = 120.0;  // between neighbouring intersections
};

// `writer` holds the lattice, intersection (row, col) at index row * side + col.
[[nodiscard]] OverlaySpec synthetic_spine_overlay(GraphWriter& writer,
                                                  const SyntheticOverlayOptions& options);

// The lattice of `writer` (side x side intersections, `spacing_m` apart) and its overlay with
// the default blocks, written to temporary files.
struct SyntheticNetworkFiles {
  TempFile graph;
  TempFile overlay;
};
[[nodiscard]] SyntheticNetworkFiles write_synthetic_network(GraphWriter& writer, std::uint32_t side,
                                                            double spacing_m);

}  // namespace test_support
