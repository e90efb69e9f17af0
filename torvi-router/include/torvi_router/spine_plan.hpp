#pragma once

// The road-route planner: the one way the service plans a road route between two
// coordinates. Both ends are snapped to routable road nodes (unless the caller already
// knows them), the route is planned over the spine overlay, and for short trips a direct
// route search runs too and wins when it is strictly cheaper.

#include <cstdint>
#include <optional>
#include <vector>

#include "torvi_router/spine.hpp"
#include "ventaro_routing/profile.hpp"

namespace torvi_router {

struct DistanceRouteResult {
  std::vector<std::int64_t> osm_ids;     // OSM ids of node_path, position by position
  std::vector<std::uint32_t> node_path;  // road node indices, start node first
  double length_m = 0.0;
  double cost = 0.0;       // route-search cost in profile units; a spine route sums all its searches
  double energy_wh = 0.0;  // 0 for a car profile
  double travel_time_s = 0.0;
};

// Plans a road route from the start to the end coordinates (degrees). A hint, when
// present, is the road node of that end and replaces snapping. Every search of the spine
// route gets `max_steps`. `spine_min_trip_km` is accepted and not read. Throws
// ventaro_routing::Error whose message is the text for the client.
DistanceRouteResult plan_route_extras_with_hints(const ventaro_routing::RoutingProfile& profile,
                                                 std::uint64_t max_steps, const SpineRoutingContext& context,
                                                 std::optional<std::uint32_t> start_hint,
                                                 std::optional<std::uint32_t> end_hint, double start_lat,
                                                 double start_lon, double end_lat, double end_lon,
                                                 double spine_min_trip_km);

}  // namespace torvi_router
