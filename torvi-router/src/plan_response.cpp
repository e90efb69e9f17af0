#include "torvi_router/plan_response.hpp"

#include <utility>

#include "torvi_router/maneuver.hpp"
#include "torvi_router/multi_leg.hpp"

namespace torvi_router {

void add_path_lists(PlanRouteResponse& response, const ventaro_routing::graph::MappedGraph& graph,
                    std::span<const std::uint32_t> path) {
  response.mutable_route_polyline()->Reserve(static_cast<int>(path.size()));
  for (const std::uint32_t node : path) {
    const auto at = graph.node_lat_lon(node);
    LatLon* point = response.add_route_polyline();
    point->set_latitude(at.lat);
    point->set_longitude(at.lon);
  }
  for (auto& sample : build_elevation_profile(path, graph))
    *response.add_elevation_profile() = std::move(sample);
  for (auto& instruction : maneuver::build_maneuvers(graph, path)) {
    *response.add_maneuvers() = std::move(instruction);
  }
  const auto speeds = build_segment_speeds(path, graph);
  response.mutable_segment_max_speed_kmh()->Add(speeds.begin(), speeds.end());
}

}  // namespace torvi_router
