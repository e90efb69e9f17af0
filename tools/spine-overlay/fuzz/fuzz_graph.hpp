#pragma once

// The road graph that the overlay fuzzer opens its inputs against, and that its seeds are
// built for: six nodes on a line, five edges.

#include "graph_writer.hpp"

namespace overlay_fuzz {

inline test_support::GraphWriter six_node_line() {
  test_support::GraphWriter writer(7);
  for (std::uint32_t i = 0; i < 6; ++i) writer.add_node(48.0F + 0.01F * static_cast<float>(i), 11.0F);
  for (std::uint32_t i = 0; i < 5; ++i) writer.add_edge(i, i + 1, 1000.0F);
  return writer;
}

}  // namespace overlay_fuzz
