#pragma once

// Entry points of the spine overlay library: snapping positions and nodes to road nodes,
// and the spine route, a whole road route between two road nodes planned over the
// cluster graph and stitched back onto the roads.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "spine_overlay/overlay.hpp"
#include "spine_overlay/stitch.hpp"
#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/profile.hpp"

namespace spine_overlay {

using stitch::SpineRoute;

// Set to anything but "0" (valid UTF-8), it keeps the loops of every spine route.
inline constexpr const char* kDisableLoopRemovalVariable = "TORVI_DISABLE_LOOP_REMOVAL";

// The nearest routable node (main component, at least one edge) within the radius.
std::optional<std::uint32_t> snap_global_routable(const ventaro_routing::graph::MappedGraph& graph,
                                                  double lat, double lon, double radius_m);

// The skeleton node nearest to the position of `node`, searched within 5, 15, 50 and
// 150 km in turn.
std::optional<std::uint32_t> nearest_skeleton_node(const ventaro_routing::graph::MappedGraph& graph,
                                                   const SpineOverlay& overlay, std::uint32_t node);

// A node on the local road network: in the main component, with out-edges, none of
// them a motorway or trunk road or link.
bool is_local_node(const ventaro_routing::graph::MappedGraph& graph, std::uint32_t node);

// The nearest local node, searched in growing rings up to `max_radius_m`.
std::optional<std::uint32_t> snap_charger_local(const ventaro_routing::graph::MappedGraph& graph, double lat,
                                                double lon, double max_radius_m);

// The road route from `start` to `end` over the spine: access searches to the nearest
// skeleton nodes, the cluster search, stitching, then loop removal unless the
// environment switches it off. Every road search gets the whole `max_steps`. Throws
// ventaro_routing::Error with the text for the client.
SpineRoute try_spine_global_route(const ventaro_routing::graph::MappedGraph& graph,
                                  const SpineOverlay& overlay, const ventaro_routing::RoutingProfile& profile,
                                  std::uint32_t start, std::uint32_t end, std::uint64_t max_steps);

using stitch::concat_osm;

inline void concat_u32(std::vector<std::uint32_t>& head, std::span<const std::uint32_t> tail) {
  stitch::concat_indices(head, tail);
}

}  // namespace spine_overlay
