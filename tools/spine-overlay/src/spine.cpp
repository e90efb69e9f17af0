/*
 * Routes between two graph nodes over a spine overlay. Each end is first joined to its nearest
 * skeleton node by an A* access search, with the start side searched before the end side. The
 * middle then runs either as one A* search, when both skeleton nodes share a cluster, or as a
 * macro cluster search whose candidates are stitched into legs. The three node lists are joined,
 * loops are cut unless an environment variable turns that off, and length, energy, travel time and
 * OSM ids are recomputed over the joined path. Two snapping helpers pick a start node: any
 * routable node, or a "local" node found in growing rings.
 */
#include "spine_overlay/spine.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "spine_overlay/route.hpp"
#include "ventaro_routing/router.hpp"
#include "ventaro_routing/utf8.hpp"

namespace spine_overlay {
namespace {

using ventaro_routing::Error;
using ventaro_routing::RouteFindError;
using ventaro_routing::RoutingProfile;
using ventaro_routing::graph::MappedGraph;

// Tried smallest first, so the first radius with any skeleton node decides the hit; the last
// radius is the 150 km named in the failure messages of reach_skeleton.
constexpr std::array<double, 4> kSkeletonRadiiM{5'000.0, 15'000.0, 50'000.0, 150'000.0};
// Search rings for snap_charger_local, each capped at the caller's maximum radius.
constexpr std::array<double, 7> kChargerRingsM{150.0, 300.0, 600.0, 1'000.0, 1'500.0, 2'500.0, 5'000.0};

// Motorways, trunks and their links; one such outgoing edge is enough to make a node non-local in
// is_local_node.
bool is_fast_road(std::string_view road_class) {
  return road_class == "motorway" || road_class == "motorway_link" || road_class == "trunk" ||
         road_class == "trunk_link";
}

// An access or same-cluster search; its failure is reported under `label`.
ventaro_routing::RouteResult access_search(const MappedGraph& graph, const RoutingProfile& profile,
                                           std::uint32_t from, std::uint32_t to, std::uint64_t max_steps,
                                           std::string_view label) {
  try {
    // Access searches pass no approach, unlike the stitched legs, which pass the OSM id the
    // previous leg arrived from.
    return ventaro_routing::find_route_with_approach(graph, from, to, profile, max_steps, std::nullopt);
  } catch (const RouteFindError& error) {
    // The label is prefixed to the search's own message, e.g. "A* start→skeleton: " followed by
    // the failure text.
    throw Error(std::string(label) + error.message());
  }
}

// Read on every route, so the switch takes effect without a restart. A value that is not
// valid UTF-8 counts as unset.
bool loop_removal_disabled() {
  const char* value = std::getenv(kDisableLoopRemovalVariable);
  if (value == nullptr) return false;
  const std::string_view text(value);
  // Any value other than exactly "0" disables removal, as long as it is valid UTF-8.
  return text != "0" && ventaro_routing::is_valid_utf8(text);
}

// One write per line, so that lines of concurrent routes do not interleave.
void write_stderr_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  // The flush pushes the line out at once instead of leaving it in a buffer.
  std::fflush(stderr);
}

void remove_loops_unless_disabled(std::vector<std::uint32_t>& path) {
  if (loop_removal_disabled()) {
    write_stderr_line("[spine-overlay] stitch::remove_path_loops SKIPPED via TORVI_DISABLE_LOOP_REMOVAL (" +
                      std::to_string(path.size()) + " nodes preserved)\n");
    return;
  }
  // Kept only for the log line, because remove_path_loops shrinks the path in place.
  const std::size_t before = path.size();
  const std::size_t removed = stitch::remove_path_loops(path);
  if (removed > 0) {
    write_stderr_line("[spine-overlay] stitch::remove_path_loops collapsed " + std::to_string(before) +
                      " → " + std::to_string(path.size()) + " nodes (" + std::to_string(removed) +
                      " removed)\n");
  }
}

// Chooses the search direction and the error text in reach_skeleton.
enum class Side { start, end };

// How one end of the route reaches the skeleton: the skeleton node and the access path,
// which is empty (cost 0) when the end is a skeleton node itself.
struct Access {
  std::uint32_t skeleton_node;
  std::vector<std::uint32_t> nodes;
  double cost = 0.0;
};

Access reach_skeleton(const MappedGraph& graph, const SpineOverlay& overlay, const RoutingProfile& profile,
                      std::uint32_t node, std::uint64_t max_steps, Side side) {
  // A node that is already on the skeleton needs no search; an empty path and zero cost leave the
  // joined route unchanged.
  if (overlay.is_skeleton(node)) return {node, {}, 0.0};
  const bool at_start = side == Side::start;
  const auto skeleton = nearest_skeleton_node(graph, overlay, node);
  if (!skeleton) {
    throw Error(at_start ? "no skeleton node near start (searched up to 150 km)"
                         : "no skeleton node near end (searched up to 150 km)");
  }
  // The start side searches node→skeleton and the end side skeleton→node, so both paths run in
  // travel direction and can be appended in order.
  auto found = at_start ? access_search(graph, profile, node, *skeleton, max_steps, "A* start→skeleton: ")
                        : access_search(graph, profile, *skeleton, node, max_steps, "A* skeleton→end: ");
  return {*skeleton, std::move(found.nodes), found.cost};
}

// The route between the two skeleton nodes, with its search or stitch cost.
struct Middle {
  std::vector<std::uint32_t> nodes;
  double cost = 0.0;
};

Middle plan_middle(const MappedGraph& graph, const SpineOverlay& overlay, const RoutingProfile& profile,
                   std::uint32_t spine_start, std::uint32_t spine_end, std::uint64_t max_steps) {
  const auto start_cluster = overlay.cluster_of(spine_start);
  // reach_skeleton only returns skeleton nodes, so a missing cluster here means is_skeleton and
  // cluster_of disagree.
  if (!start_cluster) throw Error("spine_start not on skeleton (internal bug)");
  const auto end_cluster = overlay.cluster_of(spine_end);
  if (!end_cluster) throw Error("spine_end not on skeleton (internal bug)");

  // Both ends in one cluster: a single A* search, with no macro search or stitching.
  if (*start_cluster == *end_cluster) {
    auto found = access_search(graph, profile, spine_start, spine_end, max_steps, "A* same-cluster: ");
    return {std::move(found.nodes), found.cost};
  }
  // A cluster sequence plus the candidate used for each hop between consecutive clusters;
  // stitch_spine_route needs one more cluster than candidates.
  const auto clusters = route::macro_dijkstra(overlay, graph, profile, *start_cluster, *end_cluster);
  if (!clusters) {
    throw Error("macro spine search could not connect clusters " + std::to_string(*start_cluster) + " -> " +
                std::to_string(*end_cluster));
  }
  auto stitched = stitch::stitch_spine_route(graph, overlay, profile, spine_start, spine_end,
                                             clusters->clusters, clusters->candidates, max_steps);
  return {std::move(stitched.node_path), stitched.cost};
}

}  // namespace

// Returns the routable node nearest to the point within radius_m, or nullopt when none lies inside
// it.
std::optional<std::uint32_t> snap_global_routable(const MappedGraph& graph, double lat, double lon,
                                                  double radius_m) {
  const auto hit =
      graph.find_nearest([&](std::uint32_t node) { return graph.is_routable(node); }, lat, lon, radius_m);
  if (!hit) return std::nullopt;
  return hit->node;
}

// Widens through kSkeletonRadiiM until some skeleton node is found around the node's own
// coordinates.
std::optional<std::uint32_t> nearest_skeleton_node(const MappedGraph& graph, const SpineOverlay& overlay,
                                                   std::uint32_t node) {
  const auto at = graph.node_lat_lon(node);
  for (const double radius : kSkeletonRadiiM) {
    const auto hit = graph.find_nearest(
        [&](std::uint32_t candidate) { return overlay.is_skeleton(candidate); }, at.lat, at.lon, radius);
    if (hit) return hit->node;
  }
  return std::nullopt;
}

// A node counts as local when it is in the main component, has at least one outgoing edge, and
// none of its outgoing edges is a fast road; edges without a road class do not disqualify it.
bool is_local_node(const MappedGraph& graph, std::uint32_t node) {
  if (!graph.is_in_main_component(node) || graph.out_degree(node) == 0) return false;
  for (const std::uint32_t edge : graph.out_edge_range(node)) {
    const auto road_class = graph.edge(edge).road_class;
    if (road_class && is_fast_road(*road_class)) return false;
  }
  return true;
}

// Searches rings of growing radius and returns the first local node found. With max 700 it tries
// 150, 300, 600, then 700, and stops there. With max 10000 it tries all seven rings, then one last
// search at 10000.
std::optional<std::uint32_t> snap_charger_local(const MappedGraph& graph, double lat, double lon,
                                                double max_radius_m) {
  const auto search = [&](double radius) -> std::optional<std::uint32_t> {
    const auto hit =
        graph.find_nearest([&](std::uint32_t node) { return is_local_node(graph, node); }, lat, lon, radius);
    if (!hit) return std::nullopt;
    return hit->node;
  };
  double searched = 0.0;
  for (const double ring : kChargerRingsM) {
    const double radius = std::fmin(ring, max_radius_m);
    // Skips rings that would repeat an area already searched. With max 0, every ring is skipped
    // and the final check also fails, so the result is nullopt.
    if (radius <= searched) continue;
    if (const auto node = search(radius)) return node;
    searched = radius;
    // Once the cap has been searched there is nothing wider to try.
    if (radius >= max_radius_m) return std::nullopt;
  }
  // Reached only when max_radius_m exceeds the largest ring.
  if (max_radius_m > searched) return search(max_radius_m);
  return std::nullopt;
}

SpineRoute try_spine_global_route(const MappedGraph& graph, const SpineOverlay& overlay,
                                  const RoutingProfile& profile, std::uint32_t start, std::uint32_t end,
                                  std::uint64_t max_steps) {
  // The start side is settled, or has failed, before the end side is looked at.
  const Access prefix = reach_skeleton(graph, overlay, profile, start, max_steps, Side::start);
  const Access suffix = reach_skeleton(graph, overlay, profile, end, max_steps, Side::end);
  const std::uint32_t spine_start = prefix.skeleton_node;
  const std::uint32_t spine_end = suffix.skeleton_node;

  // Both access paths are already found here, so an access failure is raised before any middle
  // search is run.
  Middle middle = plan_middle(graph, overlay, profile, spine_start, spine_end, max_steps);

  SpineRoute route;
  route.node_path = prefix.nodes;
  concat_u32(route.node_path, middle.nodes);
  concat_u32(route.node_path, suffix.nodes);
  // Cost is the sum of the three search costs. Unlike the metrics below, it is not taken from the
  // joined path.
  route.cost = (middle.cost + prefix.cost) + suffix.cost;

  // Loops are removed before ids and metrics are taken, so those describe the final node list.
  remove_loops_unless_disabled(route.node_path);
  route.osm_ids = stitch::osm_ids_of(graph, route.node_path);
  route.length_m = stitch::graph_path_length_m_pub(graph, route.node_path);
  route.energy_wh = stitch::leg_energy_pub(graph, profile, route.node_path);
  route.travel_time_s = stitch::leg_travel_time_pub(graph, profile, route.node_path);
  return route;
}

}  // namespace spine_overlay
