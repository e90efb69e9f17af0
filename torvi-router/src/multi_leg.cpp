/*
 * Routes a trip through via points as consecutive legs and adds them up into one route.
 * route_multi_leg plans each leg between neighbouring points with the service's spine context and
 * the points' node hints. It joins the legs' OSM ids and node paths, sums length, cost, energy and
 * time, and records the running length at each leg's end. Each leg is logged with how its path
 * ends compare with the hints. The remaining functions work from a node path over the graph:
 * append_segment joins a finished route onto accumulators, and the others build one speed limit
 * per node pair and an elevation profile sampled at edge ends.
 */
#include "torvi_router/multi_leg.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "spine_overlay/stitch.hpp"
#include "torvi_router/grpc_service.hpp"
#include "torvi_router/spine.hpp"
#include "torvi_router/spine_plan.hpp"
#include "ventaro_routing/error.hpp"
#include "ventaro_routing/log.hpp"

namespace torvi_router {
namespace {

using ventaro_routing::graph::MappedGraph;

constexpr std::string_view kLogTarget = "torvi_router::grpc_service";
constexpr double kElevationSampleGapM = 200.0;

std::string optional_node_text(std::optional<std::uint32_t> node) {
  return node ? fmt::format("Some({})", *node) : std::string("None");
}

// How a path end compares with the node the caller gave for it.
std::string_view hint_check(std::optional<std::uint32_t> hint, std::uint32_t path_node) {
  if (!hint) return "(no hint)";
  return *hint == path_node ? "✓match" : "✗MISMATCH";
}

void log_leg(const MappedGraph& graph, std::size_t index, const ViaPoint& from, const ViaPoint& to,
             const DistanceRouteResult& leg) {
  spdlog::logger& logger = ventaro_routing::log::logger(kLogTarget);
  // Returning here also skips the node coordinate lookups when info logging is off.
  if (!logger.should_log(spdlog::level::info)) return;
  logger.info("  leg {}: ({:.4f},{:.4f})[node={}]→({:.4f},{:.4f})[node={}] = {:.1f} km, {:.0f} Wh, {:.0f}s",
              index, from.latitude, from.longitude, optional_node_text(from.node), to.latitude, to.longitude,
              optional_node_text(to.node), leg.length_m / 1000.0, leg.energy_wh, leg.travel_time_s);
  // An empty path has no ends to look up, so only the summary line is written.
  if (leg.node_path.empty()) return;
  const std::uint32_t first = leg.node_path.front();
  const std::uint32_t last = leg.node_path.back();
  const auto first_at = graph.node_lat_lon(first);
  const auto last_at = graph.node_lat_lon(last);
  logger.info("    path: {} nodes, first={} ({:.5f},{:.5f}) {}, last={} ({:.5f},{:.5f}) {}",
              leg.node_path.size(), first, first_at.lat, first_at.lon, hint_check(from.node, first), last,
              last_at.lat, last_at.lon, hint_check(to.node, last));
}

}  // namespace

MultiLegRoute route_multi_leg(const TorviRouterGrpc& service, const ViaPoint& start,
                              std::span<const ViaPoint> via_points, const ViaPoint& end,
                              const ventaro_routing::RoutingProfile& profile) {
  std::vector<ViaPoint> points;
  // Room for the start, every via point and the end.
  points.reserve(via_points.size() + 2);
  points.push_back(start);
  points.insert(points.end(), via_points.begin(), via_points.end());
  points.push_back(end);

  const SpineRoutingContext& context = *service.spine;
  MultiLegRoute route;
  // N points give N-1 legs. Start and end are always present, so a call with no via points still
  // plans exactly one leg.
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const ViaPoint& from = points[i];
    const ViaPoint& to = points[i + 1];
    DistanceRouteResult leg;
    try {
      leg = plan_route_extras_with_hints(profile, plan_route_max_steps, context, from.node, to.node,
                                         from.latitude, from.longitude, to.latitude, to.longitude,
                                         service.spine_min_trip_km);
    } catch (const ventaro_routing::Error& error) {
      // The caught error is rethrown as a new ventaro_routing::Error built from its to_string
      // text.
      throw ventaro_routing::Error(error.to_string());
    }
    log_leg(context.graph, i, from, to, leg);
    spine_overlay::stitch::concat_osm(route.osm_ids, leg.osm_ids);
    spine_overlay::stitch::concat_indices(route.node_path, leg.node_path);
    route.length_m += leg.length_m;
    // This is the cumulative distance, not the leg's own length. For example, legs of 10 km and 5
    // km give 10000 and 15000.
    route.leg_end_distances_m.push_back(route.length_m);
    route.cost += leg.cost;
    route.energy_wh += leg.energy_wh;
    route.travel_time_s += leg.travel_time_s;
  }
  return route;
}

void append_segment(std::vector<std::uint32_t>& node_path, std::vector<std::int64_t>& osm_ids,
                    std::vector<soc_forecast::SimEdge>& sim_edges, double& length_m,
                    const MultiLegRoute& route, std::span<const soc_forecast::SimEdge> route_sim_edges) {
  // Ids and nodes are joined through the stitch helpers, while the simulation edges below are
  // appended as they are.
  spine_overlay::stitch::concat_osm(osm_ids, route.osm_ids);
  spine_overlay::stitch::concat_indices(node_path, route.node_path);
  sim_edges.insert(sim_edges.end(), route_sim_edges.begin(), route_sim_edges.end());
  length_m += route.length_m;
}

std::vector<std::uint32_t> build_segment_speeds(std::span<const std::uint32_t> path,
                                                const MappedGraph& graph) {
  std::vector<std::uint32_t> speeds;
  // Fewer than two nodes have no edge, so the result is empty. Otherwise it has one entry per
  // consecutive node pair.
  if (path.size() < 2) return speeds;
  speeds.reserve(path.size() - 1);
  for (std::size_t i = 1; i < path.size(); ++i) {
    const auto edge = graph.edge_between(path[i - 1], path[i]);
    // A pair with no edge in the graph still gets an entry (0), so each speed stays aligned with
    // its position in the path.
    speeds.push_back(edge ? edge->speed_limit_kmh : 0u);
  }
  return speeds;
}

// Samples at both ends of every edge with elevation; a start sample only after a stretch of
// at least 200 m without samples, so that consecutive elevated edges share their junction.
std::vector<ElevationSample> build_elevation_profile(std::span<const std::uint32_t> path,
                                                     const MappedGraph& graph) {
  std::vector<ElevationSample> samples;
  if (path.size() < 2) return samples;
  const auto add_sample = [&samples](double distance_m, float elevation_m) {
    ElevationSample& sample = samples.emplace_back();
    sample.set_distance_m(distance_m);
    sample.set_elevation_m(elevation_m);
  };
  double distance_m = 0.0;
  // Starting 500 m back makes the first elevated edge always get its start sample. At distance 0
  // the gap is 500, which is at least 200.
  double last_sample_m = -500.0;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const auto edge = graph.edge_between(path[i - 1], path[i]);
    // A missing edge adds neither samples nor distance.
    if (!edge) continue;
    if (edge->has_elevation) {
      // With a 100 m elevated edge, then a 300 m edge without elevation, then an elevated one, the
      // gap at the third edge is 400 - 100 = 300. It therefore gets a start sample at 400, while
      // directly following elevated edges have a gap of 0 and get none.
      if (distance_m - last_sample_m >= kElevationSampleGapM) add_sample(distance_m, edge->elev_from_m);
      distance_m += edge->length_m;
      add_sample(distance_m, edge->elev_to_m);
      last_sample_m = distance_m;
    } else {
      // The distance still advances, so later samples keep their true position along the path.
      distance_m += edge->length_m;
    }
  }
  return samples;
}

}  // namespace torvi_router
