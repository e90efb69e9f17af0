/*
 * Writes the six-node test network to two temporary files and loads it back. write() lays the
 * nodes 1 km apart northwards with roads both ways and builds an overlay of two end clusters
 * joined by one candidate. load() opens both files as one routing context. Two helpers give a
 * default EV profile and a telemetry handle whose reader nothing writes.
 */
#include "small_network.hpp"

#include "graph_writer.hpp"
#include "overlay_writer.hpp"

namespace test_support {

// 111195 m per degree of latitude, so each index adds 1000/111195 ≈ 0.008993°; node 5 lies at
// about 48.04497° N.
double SmallNetwork::node_lat(int index) { return start_lat + index * 1000.0 / 111'195.0; }

SmallNetwork SmallNetwork::write() {
  GraphWriter writer;
  for (int i = 0; i < node_count; ++i) writer.add_node(static_cast<float>(node_lat(i)), lon, 1001 + i);
  // i runs 0 to 4 with one edge each way, giving the 10 edges that graph_edge_count = 2 × (6 − 1)
  // declares.
  for (std::uint32_t i = 0; i + 1 < node_count; ++i) {
    writer.add_edge(i, i + 1, 1000.0f);
    writer.add_edge(i + 1, i, 1000.0f);
  }
  OverlaySpec spec;
  spec.graph_node_count = node_count;
  spec.graph_edge_count = 2 * (node_count - 1);
  // One cluster at each end of the line, holding only node 0 and node 5 respectively.
  spec.clusters = {{static_cast<float>(node_lat(0)), lon, {0}},
                   {static_cast<float>(node_lat(node_count - 1)), lon, {node_count - 1}}};
  spec.candidates = {{.exit_node = 0, .entry_node = node_count - 2, .ev_cost = 1.0f}};
  spec.adjacency = {{{1, 0}}, {}};
  return {writer.write(), write_overlay(spec)};
}

std::shared_ptr<const torvi_router::SpineRoutingContext> SmallNetwork::load() const {
  return torvi_router::SpineRoutingContext::load(graph_file.path(), overlay_file.path());
}

std::shared_ptr<const ventaro_routing::RoutingProfile> default_ev_profile() {
  return std::make_shared<const ventaro_routing::RoutingProfile>(ventaro_routing::EvProfile::from_config({}));
}

}  // namespace test_support

namespace test_support {

// Only the receiver is returned, paired with a null second member; the sender is dropped on
// return, so the reader keeps the initial default snapshot.
torvi_router::TelemetryHandle idle_telemetry() {
  auto [writer, reader] = torvi_router::make_watch(torvi_router::VehicleSnapshot{});
  return {std::move(reader), nullptr};
}

}  // namespace test_support
