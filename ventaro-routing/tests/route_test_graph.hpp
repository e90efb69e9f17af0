#pragma once

// Small hand-made road graphs for the route search tests: nodes on a lattice of about
// 111 m, opened from a file written by the test graph writer.

#include <cstdint>
#include <string>

#include "graph_writer.hpp"
#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/profile.hpp"

namespace route_tests {

// A graph file and the graph opened from it.
struct OpenedGraph {
  explicit OpenedGraph(const test_support::GraphWriter& writer)
      : file(writer.write()), graph(ventaro_routing::graph::MappedGraph::open(file.path())) {}

  test_support::TempFile file;
  ventaro_routing::graph::MappedGraph graph;
};

// Lattice position: rows run north (0.001 degrees of latitude), columns east.
inline std::uint32_t add_lattice_node(test_support::GraphWriter& writer, double row, double col) {
  return writer.add_node(static_cast<float>(48.0 + row * 0.001), static_cast<float>(11.0 + col * 0.0015));
}

// The mode find_route_with_approach picks from the restrictions a graph carries.
enum class Mode { edge_state, previous_node, bidirectional };

inline std::string mode_name(Mode mode) {
  switch (mode) {
    case Mode::edge_state:
      return "edge_state";
    case Mode::previous_node:
      return "previous_node";
    case Mode::bidirectional:
      return "bidirectional";
  }
  return "?";
}

// Adds a restriction that no path can meet, so that the graph selects `mode` without
// forbidding anything. Edge 0 must not be a loop.
inline void select_mode(test_support::GraphWriter& writer, Mode mode) {
  if (mode == Mode::edge_state) writer.add_restriction_pair(0, 0);
  if (mode == Mode::previous_node) writer.add_restriction_triple(-1, -2, -3);
}

// Costs are metres, so expected costs are sums of edge lengths.
inline ventaro_routing::RoutingProfile metres_profile() {
  ventaro_routing::CarProfile car;
  car.name = "metres";
  car.distance_only = true;
  return car;
}

}  // namespace route_tests
