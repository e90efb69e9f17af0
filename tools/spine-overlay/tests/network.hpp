#pragma once

// A road graph and its overlay written by the shared test writers and opened as the
// server opens them.

#include <utility>

#include "graph_writer.hpp"
#include "overlay_writer.hpp"
#include "spine_overlay/overlay.hpp"
#include "ventaro_routing/config.hpp"
#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/profile.hpp"

namespace spine_overlay::testing {

struct Network {
  test_support::TempFile graph_file;
  test_support::TempFile overlay_file;
  ventaro_routing::graph::MappedGraph graph;
  SpineOverlay overlay;

  // The overlay spec's graph counts are filled in from the graph.
  static Network open(const test_support::GraphWriter& writer, test_support::OverlaySpec spec) {
    test_support::TempFile graph_file = writer.write();
    auto graph = ventaro_routing::graph::MappedGraph::open(graph_file.path());
    spec.graph_node_count = graph.node_count();
    spec.graph_edge_count = graph.edge_count();
    test_support::TempFile overlay_file = test_support::write_overlay(spec);
    SpineOverlay overlay = SpineOverlay::open(overlay_file.path(), graph);
    return {std::move(graph_file), std::move(overlay_file), std::move(graph), std::move(overlay)};
  }
};

inline ventaro_routing::EvProfile default_ev() { return ventaro_routing::EvProfile::from_config({}); }

// Adds an edge both ways.
inline void add_road(test_support::GraphWriter& writer, std::uint32_t a, std::uint32_t b, float length_m) {
  writer.add_edge(a, b, length_m);
  writer.add_edge(b, a, length_m);
}

}  // namespace spine_overlay::testing
