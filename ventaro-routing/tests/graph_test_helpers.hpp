#pragma once

// Small graphs and helpers shared by the graph's tests.

#include <filesystem>
#include <string>

#include "graph_writer.hpp"
#include "ventaro_routing/error.hpp"
#include "ventaro_routing/graph.hpp"

namespace graph_test {

// 0 <-> 1 -> 2 -> 0, and 3 reached from 2 with no way back. Edges in file order:
// 0->1, 1->0, 1->2, 2->0, 2->3, so first_out = [0, 1, 3, 5] and first_in = [0, 2, 3, 4, 5].
inline test_support::GraphWriter four_nodes(std::uint32_t version) {
  test_support::GraphWriter writer(version);
  writer.add_node(48.100f, 11.500f, 701);
  writer.add_node(48.101f, 11.500f, 702);
  writer.add_node(48.100f, 11.501f, 703);
  writer.add_node(48.102f, 11.502f, 704);
  writer.add_edge(0, 1);
  writer.add_edge(1, 0);
  writer.add_edge(1, 2);
  writer.add_edge(2, 0);
  writer.add_edge(2, 3);
  return writer;
}

// The full error text of opening `path`, or "opened".
inline std::string open_error(const std::filesystem::path& path) {
  try {
    (void)ventaro_routing::graph::MappedGraph::open(path);
  } catch (const ventaro_routing::Error& error) {
    return error.to_string();
  }
  return "opened";
}

}  // namespace graph_test
