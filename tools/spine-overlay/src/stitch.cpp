/*
 * Turns node paths into route figures and stitches multi-cluster spine routes. stitch_spine_route
 * walks the candidate list and runs two A* legs per candidate: the current node to the candidate's
 * exit, then the exit to its entry. A final leg then reaches spine_end. Each leg is seeded with
 * the OSM id the previous leg arrived from, and append_leg adds its nodes and figures into the
 * route. Length, energy and travel time come from walking consecutive node pairs through
 * find_edge; EV and car profiles compute travel time differently. remove_path_loops cuts revisits
 * in linear time.
 */
#include "spine_overlay/stitch.hpp"

#include <absl/container/flat_hash_map.h>

#include <cmath>
#include <string>
#include <utility>

#include "ventaro_routing/router.hpp"

namespace spine_overlay::stitch {
namespace {

using ventaro_routing::CarProfile;
using ventaro_routing::EvProfile;
using ventaro_routing::RoutingProfile;
using ventaro_routing::graph::EdgeView;
using ventaro_routing::graph::MappedGraph;

// Marks a node with no earlier sighting in remove_path_loops.
constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

// Calls `per_edge(edge, target)` for the edge of every consecutive pair that has one.
template <class PerEdge>
void for_each_path_edge(const MappedGraph& graph, std::span<const std::uint32_t> path, PerEdge&& per_edge) {
  for (std::size_t i = 1; i < path.size(); ++i) {
    // A pair with no edge between its nodes is skipped and adds nothing to the sum.
    if (const auto edge = graph.find_edge(path[i - 1], path[i])) per_edge(graph.edge(*edge), path[i]);
  }
}

// The travel-time speed of an edge: the class speed, or the posted limit when higher.
float travel_speed_kmh(const ventaro_routing::SpeedTable& speed_table, const EdgeView& edge) {
  // Example: class speed 80 with a posted limit of 100 gives 100; a limit of 50 gives 80; a limit
  // of 0 means no limit and gives 80.
  const float class_speed = ventaro_routing::class_speed_kmh(speed_table, edge.road_class);
  if (edge.speed_limit_kmh == 0) return class_speed;
  return std::fmax(static_cast<float>(edge.speed_limit_kmh), class_speed);
}

std::optional<std::int64_t> arrival_approach(const MappedGraph& graph,
                                             const std::vector<std::uint32_t>& leg) {
  if (leg.size() < 2) return std::nullopt;
  // The OSM id of the node just before the leg's last node, i.e. the direction the leg arrives
  // from; shorter legs have none.
  return graph.osm_id(leg[leg.size() - 2]);
}

void append_leg(SpineRoute& route, const StitchLeg& leg) {
  // Only the figures are summed here; the route's OSM ids are rebuilt once the whole path is
  // joined.
  concat_indices(route.node_path, leg.nodes);
  route.length_m += leg.length_m;
  route.cost += leg.cost;
  route.energy_wh += leg.energy_wh;
  route.travel_time_s += leg.travel_time_s;
}

}  // namespace

// Share of the travel-time speed that an EV keeps on average in a speed band.
float speed_band_factor(float speed_kmh) {
  // Example: 70 km/h falls in the 60 band and keeps 0.9, so it drives as 63 km/h before the
  // profile's forecast factor.
  if (speed_kmh >= 100.0f) return 1.0f;
  if (speed_kmh >= 80.0f) return 0.95f;
  if (speed_kmh >= 60.0f) return 0.9f;
  if (speed_kmh >= 50.0f) return 0.78f;
  if (speed_kmh >= 30.0f) return 0.72f;
  return 0.6f;
}

// Slower roads lose more time at a junction.
float junction_delay_multiplier(float speed_kmh) {
  // Example: 60 km/h gives 1.0, so a junction costs exactly the profile's intersection delay; 20
  // km/h gives 1.8 times that delay.
  if (speed_kmh >= 80.0f) return 0.5f;
  if (speed_kmh >= 50.0f) return 1.0f;
  return 1.8f;
}

// The rule is "cut the first loop found by a scan from the front, then scan again from the
// front". Everything before a cut point was scanned without a cut, so the rescan would
// reach the cut point with the same last-seen positions as the kept prefix; the loop is
// therefore cut by popping the kept prefix back and restoring the positions the popped
// nodes overwrote, which gives the same result in linear time.
std::size_t remove_path_loops(std::vector<std::uint32_t>& path) {
  // A cut needs a node seen again at least three positions later (A x y A), i.e. four nodes or
  // more.
  if (path.size() <= 3) return 0;
  std::vector<std::uint32_t> kept;
  std::vector<std::size_t> previous_sighting;  // per kept position: the node's earlier last-seen position
  kept.reserve(path.size());
  previous_sighting.reserve(path.size());
  absl::flat_hash_map<std::uint32_t, std::size_t> last_seen;
  last_seen.reserve(path.size());

  for (const std::uint32_t node : path) {
    const std::size_t position = kept.size();
    const auto seen = last_seen.find(node);
    const std::size_t earlier = seen == last_seen.end() ? kNoPosition : seen->second;
    // Closer repeats, such as A B A, are kept. Example: in 1 2 3 4 2 5, node 2 returns at position
    // 4 after position 1; 4−1=3, so 3 and 4 are popped, giving 1 2 5 and a count of 3 removed.
    if (earlier != kNoPosition && position - earlier >= 3) {
      // Pops until the earlier copy is the last kept node, undoing each popped node's last_seen
      // entry.
      while (kept.size() > earlier + 1) {
        const std::uint32_t popped = kept.back();
        const std::size_t restored = previous_sighting.back();
        if (restored == kNoPosition) {
          last_seen.erase(popped);
        } else {
          last_seen[popped] = restored;
        }
        kept.pop_back();
        previous_sighting.pop_back();
      }
      // The repeated node is not pushed, because its earlier copy now ends the kept prefix.
      continue;
    }
    kept.push_back(node);
    previous_sighting.push_back(earlier);
    last_seen[node] = position;
  }
  // Both cut loops and skipped repeat nodes count as removed.
  const std::size_t removed = path.size() - kept.size();
  path = std::move(kept);
  return removed;
}

double graph_path_length_m_pub(const MappedGraph& graph, std::span<const std::uint32_t> path) {
  double length = 0.0;
  for_each_path_edge(graph, path, [&](const EdgeView& edge, std::uint32_t) { length += edge.length_m; });
  return length;
}

double leg_energy(const MappedGraph& graph, const EvProfile& profile, std::span<const std::uint32_t> path) {
  double energy = 0.0;
  for_each_path_edge(graph, path, [&](const EdgeView& edge, std::uint32_t) {
    energy += profile.compute_energy_inline(
        edge.road_class, ventaro_routing::posted_speed_limit(edge.speed_limit_kmh), edge.has_elevation,
        edge.length_m, edge.elev_from_m, edge.elev_to_m);
  });
  return energy;
}

double leg_energy_pub(const MappedGraph& graph, const RoutingProfile& profile,
                      std::span<const std::uint32_t> path) {
  // Profiles without EV data get zero energy.
  const EvProfile* ev = profile.ev();
  return ev != nullptr ? leg_energy(graph, *ev, path) : 0.0;
}

double graph_path_travel_time_s(const MappedGraph& graph, const EvProfile& profile,
                                std::span<const std::uint32_t> path) {
  double seconds = 0.0;
  for_each_path_edge(graph, path, [&](const EdgeView& edge, std::uint32_t target) {
    const float speed = travel_speed_kmh(profile.speed_table, edge);
    // Drive speed in m/s. Example: 100 km/h with a factor of 1 keeps band 1.0, giving 27.8 m/s, so
    // 1000 m takes 36 s.
    const float drive_speed_ms =
        profile.forecast_drive_speed_factor * speed * speed_band_factor(speed) / 3.6f;
    seconds += edge.length_m / drive_speed_ms;
    // The delay is charged per edge at its target node, when that node has at least the profile's
    // minimum out-degree; the delay is scaled by the edge's speed.
    if (graph.out_degree(target) >= profile.forecast_intersection_min_out_degree) {
      seconds += profile.forecast_intersection_delay_s * junction_delay_multiplier(speed);
    }
  });
  return seconds;
}

double graph_path_travel_time_s(const MappedGraph& graph, const CarProfile& profile,
                                std::span<const std::uint32_t> path) {
  double seconds = 0.0;
  for_each_path_edge(graph, path, [&](const EdgeView& edge, std::uint32_t) {
    // Cars use the plain travel speed, with no band factor or junction delay. Example: 1000 m at
    // 90 km/h is 25 m/s, which takes 40 s.
    seconds += edge.length_m / (travel_speed_kmh(profile.speed_table, edge) / 3.6f);
  });
  return seconds;
}

double leg_travel_time_pub(const MappedGraph& graph, const RoutingProfile& profile,
                           std::span<const std::uint32_t> path) {
  // visit hands over the concrete profile, so overload resolution picks the EV or car formula.
  return profile.visit([&](const auto& p) { return graph_path_travel_time_s(graph, p, path); });
}

std::vector<std::int64_t> osm_ids_of(const MappedGraph& graph, std::span<const std::uint32_t> path) {
  std::vector<std::int64_t> ids;
  ids.reserve(path.size());
  // One id per node, repeats included, so the list lines up with the path index by index.
  for (const std::uint32_t node : path) ids.push_back(graph.osm_id(node));
  return ids;
}

ventaro_routing::Error route_err(const ventaro_routing::RouteFindError& error) {
  // Keeps only the search's message, with no label in front.
  return ventaro_routing::Error(error.message());
}

StitchLeg route_leg(const MappedGraph& graph, const RoutingProfile& profile, std::uint32_t from,
                    std::uint32_t to, std::uint64_t max_steps, std::optional<std::int64_t> approach) {
  ventaro_routing::RouteResult found;
  try {
    // approach is forwarded unchanged to the search; an empty one sets no arrival direction.
    found = ventaro_routing::find_route_with_approach(graph, from, to, profile, max_steps, approach);
  } catch (const ventaro_routing::RouteFindError& error) {
    throw route_err(error);
  }
  StitchLeg leg;
  leg.nodes = std::move(found.nodes);
  leg.cost = found.cost;
  // Figures are recomputed from the leg's nodes, not taken from the search result; only the cost
  // comes from the search.
  leg.length_m = graph_path_length_m_pub(graph, leg.nodes);
  leg.energy_wh = leg_energy_pub(graph, profile, leg.nodes);
  leg.travel_time_s = leg_travel_time_pub(graph, profile, leg.nodes);
  return leg;
}

SpineRoute stitch_spine_route(const MappedGraph& graph, const SpineOverlay& overlay,
                              const RoutingProfile& profile, std::uint32_t spine_start,
                              std::uint32_t spine_end, std::span<const std::uint32_t> cluster_path,
                              std::span<const std::uint32_t> candidate_path, std::uint64_t max_steps) {
  if (cluster_path.empty()) throw ventaro_routing::Error("empty cluster path");
  // Example: three clusters need two candidates. Beyond these checks the cluster list is not read
  // again.
  if (cluster_path.size() != candidate_path.size() + 1) {
    throw ventaro_routing::Error("cluster path length " + std::to_string(cluster_path.size()) +
                                 " does not match " + std::to_string(candidate_path.size()) + " hops");
  }

  SpineRoute route;
  std::uint32_t current = spine_start;
  std::optional<std::int64_t> approach;
  for (const std::uint32_t index : candidate_path) {
    // Opening the overlay does not check adjacency candidate indices, so an index from the macro
    // search is checked here before use.
    if (index >= overlay.candidate_count()) {
      throw ventaro_routing::Error("invalid candidate index " + std::to_string(index));
    }
    const SpineCandidate& candidate = overlay.candidate(index);
    const StitchLeg to_exit = route_leg(graph, profile, current, candidate.exit_node, max_steps, approach);
    append_leg(route, to_exit);
    const StitchLeg across = route_leg(graph, profile, candidate.exit_node, candidate.entry_node, max_steps,
                                       arrival_approach(graph, to_exit.nodes));
    append_leg(route, across);
    current = candidate.entry_node;
    // The next leg, or the final one, starts from the entry with the crossing's arrival direction.
    approach = arrival_approach(graph, across.nodes);
  }
  // The final leg reaches spine_end from the last entry node, or from spine_start when there are
  // no candidates.
  append_leg(route, route_leg(graph, profile, current, spine_end, max_steps, approach));
  // From the joined nodes, so that the ids match the path even where two nodes share an id.
  route.osm_ids = osm_ids_of(graph, route.node_path);
  return route;
}

}  // namespace spine_overlay::stitch
