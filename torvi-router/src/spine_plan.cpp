/*
 * Plans a route between two points on the global graph and prefers the spine overlay. Each end
 * becomes a graph node: the caller's hint, checked against the node count, or else the nearest
 * routable node within 5 km. The spine route is always attempted and any error it throws is kept.
 * For straight-line trips of 80 km or more, that spine result or error is the answer. Shorter
 * trips also run a bounded plain road search and return the cheaper of the two routes; when the
 * direct search fails, the spine route is returned or its error rethrown.
 */
#include "torvi_router/spine_plan.hpp"

#include <string>
#include <utility>

#include "spine_overlay/spine.hpp"
#include "torvi_router/spine.hpp"
#include "ventaro_routing/error.hpp"
#include "ventaro_routing/geo.hpp"
#include "ventaro_routing/router.hpp"

namespace torvi_router {
namespace {

using ventaro_routing::Error;
using ventaro_routing::RoutingProfile;
using ventaro_routing::graph::MappedGraph;

// The snapping radius for ends without a hint; the no-node errors print it truncated to whole
// metres, for example "5000".
constexpr double kSnapRadiusM = 5'000.0;
// Straight-line trips shorter than this also get the direct road search.
constexpr double kShortTripKm = 80.0;
// The step budget for the direct search; it is fixed and does not depend on the caller's
// max_steps.
constexpr std::uint64_t kDirectSearchSteps = 2'000'000;

// The road node of one end: the caller's node when it knows one, else the nearest
// routable node within the snapping radius.
std::optional<std::uint32_t> end_node(const MappedGraph& graph, std::optional<std::uint32_t> hint, double lat,
                                      double lon, const char* which) {
  // Snapping may find no node, and then nullopt is returned; try_route_spine_first turns that into
  // an error.
  if (!hint) return spine_overlay::snap_global_routable(graph, lat, lon, kSnapRadiusM);
  // Hints come from earlier plans on this graph; one beyond it must not be read.
  if (*hint >= graph.node_count()) {
    throw Error("spine-first: " + std::string(which) + " node " + std::to_string(*hint) +
                " is not in the graph");
  }
  return hint;
}

DistanceRouteResult from_spine_route(spine_overlay::SpineRoute&& route) {
  return {std::move(route.osm_ids), std::move(route.node_path), route.length_m, route.cost,
          route.energy_wh,          route.travel_time_s};
}

DistanceRouteResult try_route_spine_first(const MappedGraph& graph,
                                          const spine_overlay::SpineOverlay& overlay,
                                          const RoutingProfile& profile, std::uint64_t max_steps,
                                          std::optional<std::uint32_t> start,
                                          std::optional<std::uint32_t> end) {
  const std::string radius = std::to_string(static_cast<long>(kSnapRadiusM));
  if (!start) throw Error("spine-first: no routable global-graph node within " + radius + " m of start");
  if (!end) throw Error("spine-first: no routable global-graph node within " + radius + " m of end");
  return from_spine_route(
      spine_overlay::try_spine_global_route(graph, overlay, profile, *start, *end, max_steps));
}

// The plain road search between the two end nodes, or nothing when it finds no route.
std::optional<DistanceRouteResult> try_direct_route(const MappedGraph& graph, const RoutingProfile& profile,
                                                    std::uint32_t start, std::uint32_t end) {
  ventaro_routing::RouteResult found;
  try {
    found = ventaro_routing::find_route_with_approach(graph, start, end, profile, kDirectSearchSteps,
                                                      std::nullopt);
  } catch (const Error&) {
    return std::nullopt;
  }
  // Only the cost comes from the search. Length, energy and travel time are derived from the node
  // path by the stitch helpers, and the path is moved in last because those helpers read it first.
  DistanceRouteResult route;
  route.osm_ids = spine_overlay::stitch::osm_ids_of(graph, found.nodes);
  route.length_m = spine_overlay::stitch::graph_path_length_m_pub(graph, found.nodes);
  route.cost = found.cost;
  route.energy_wh = spine_overlay::stitch::leg_energy_pub(graph, profile, found.nodes);
  route.travel_time_s = spine_overlay::stitch::leg_travel_time_pub(graph, profile, found.nodes);
  route.node_path = std::move(found.nodes);
  return route;
}

}  // namespace

// The last parameter is ignored; the short-trip threshold is always kShortTripKm.
DistanceRouteResult plan_route_extras_with_hints(const RoutingProfile& profile, std::uint64_t max_steps,
                                                 const SpineRoutingContext& context,
                                                 std::optional<std::uint32_t> start_hint,
                                                 std::optional<std::uint32_t> end_hint, double start_lat,
                                                 double start_lon, double end_lat, double end_lon,
                                                 double /*spine_min_trip_km*/) {
  const MappedGraph& graph = context.graph;
  // The great-circle distance between the given coordinates, not between the hinted nodes; it only
  // decides whether the direct search runs.
  const double km = ventaro_routing::haversine_m(start_lat, start_lon, end_lat, end_lon) / 1000.0;
  const auto start = end_node(graph, start_hint, start_lat, start_lon, "start");
  // Like the spine route, the end is not looked at when the start has no node.
  const auto end = start ? end_node(graph, end_hint, end_lat, end_lon, "end") : std::nullopt;

  // After the try block exactly one of these is set: the route on success, or the error on
  // failure.
  std::optional<DistanceRouteResult> spine_route;
  std::optional<Error> spine_error;
  try {
    spine_route = try_route_spine_first(graph, context.overlay, profile, max_steps, start, end);
  } catch (const Error& error) {
    spine_error = error;
  }
  // Not below 80 km also holds for a distance that is not a number.
  if (!(km < kShortTripKm)) {
    // A long trip gets no direct search, so the spine outcome stands as it is.
    if (spine_route) return std::move(*spine_route);
    throw *spine_error;
  }

  // A missing end node skips the direct search. For example, if the start snapped but the end did
  // not, direct stays empty and the spine error "no node near end" is rethrown.
  auto direct = start && end ? try_direct_route(graph, profile, *start, *end) : std::nullopt;
  if (!direct) {
    if (spine_route) return std::move(*spine_route);
    throw *spine_error;
  }
  // Ties go to the spine route, because direct wins only with a strictly lower cost: costs of 100
  // and 100 return the spine route.
  if (!spine_route || direct->cost < spine_route->cost) return std::move(*direct);
  return std::move(*spine_route);
}

}  // namespace torvi_router
