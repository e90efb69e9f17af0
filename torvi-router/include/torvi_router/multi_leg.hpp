#pragma once

// A trip through several points joined out of single road routes, and the per-segment
// profiles derived from a joined node path.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "torvi_router.pb.h"
#include "torvi_router/soc_forecast.hpp"
#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/profile.hpp"

namespace torvi_router {

class TorviRouterGrpc;

// One point of a trip; a known road node replaces snapping its coordinates.
struct ViaPoint {
  double latitude = 0.0;
  double longitude = 0.0;
  std::optional<std::uint32_t> node;
};

struct MultiLegRoute {
  std::vector<std::int64_t> osm_ids;
  std::vector<std::uint32_t> node_path;
  double length_m = 0.0;
  double cost = 0.0;
  double energy_wh = 0.0;
  double travel_time_s = 0.0;
  std::vector<double> leg_end_distances_m;  // running length at the end of each leg
};

// Routes start → via points → end, one planner call per leg, and joins the legs. The first
// leg that fails ends it: throws ventaro_routing::Error whose message is that leg's error
// printed on one line.
MultiLegRoute route_multi_leg(const TorviRouterGrpc& service, const ViaPoint& start,
                              std::span<const ViaPoint> via_points, const ViaPoint& end,
                              const ventaro_routing::RoutingProfile& profile);

// Extends the charging-stop planner's accumulated route by one routed piece.
void append_segment(std::vector<std::uint32_t>& node_path, std::vector<std::int64_t>& osm_ids,
                    std::vector<soc_forecast::SimEdge>& sim_edges, double& length_m,
                    const MultiLegRoute& route, std::span<const soc_forecast::SimEdge> route_sim_edges);

// Speed limit in km/h of every segment of `path` (0 where unknown or without an edge).
std::vector<std::uint32_t> build_segment_speeds(std::span<const std::uint32_t> path,
                                                const ventaro_routing::graph::MappedGraph& graph);

// Elevation samples along `path`.
std::vector<ElevationSample> build_elevation_profile(std::span<const std::uint32_t> path,
                                                     const ventaro_routing::graph::MappedGraph& graph);

}  // namespace torvi_router
