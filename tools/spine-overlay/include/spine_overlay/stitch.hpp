#pragma once

// Stitching: a cluster path turned into one road route by a road search per piece, with
// the node-path helpers that the spine route and the planner share (joining pieces at
// their junction, loop removal, and the length, energy and travel time of a path).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "spine_overlay/overlay.hpp"
#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/profile.hpp"
#include "ventaro_routing/route_result.hpp"

namespace spine_overlay::stitch {

// Appends `tail` to `head`; when `tail` starts with the element `head` ends with, that
// junction element is kept once. Only the junction is compared.
template <class T>
void append_at_junction(std::vector<T>& head, std::span<const T> tail) {
  if (tail.empty()) return;
  const bool shares_junction = !head.empty() && head.back() == tail.front();
  head.insert(head.end(), tail.begin() + (shares_junction ? 1 : 0), tail.end());
}

inline void concat_osm(std::vector<std::int64_t>& head, std::span<const std::int64_t> tail) {
  append_at_junction(head, tail);
}

inline void concat_indices(std::vector<std::uint32_t>& head, std::span<const std::uint32_t> tail) {
  append_at_junction(head, tail);
}

// Removes every loop that leaves a node and comes back to it over at least two other nodes,
// keeping the node once; a direct repeat (x, x) and a turn-back (x, y, x) stay. Paths of up
// to 3 nodes are never changed. Returns the number of nodes removed.
std::size_t remove_path_loops(std::vector<std::uint32_t>& path);

// Totals of a node path. Each consecutive pair counts the first out-edge from the first
// node to the second; a pair without such an edge adds nothing.
double graph_path_length_m_pub(const ventaro_routing::graph::MappedGraph& graph,
                               std::span<const std::uint32_t> path);
// EV energy in Wh.
double leg_energy(const ventaro_routing::graph::MappedGraph& graph, const ventaro_routing::EvProfile& profile,
                  std::span<const std::uint32_t> path);
// EV energy in Wh; 0 for a car profile.
double leg_energy_pub(const ventaro_routing::graph::MappedGraph& graph,
                      const ventaro_routing::RoutingProfile& profile, std::span<const std::uint32_t> path);
// The travel-time model's speed factors, shared with the state-of-charge forecast.
// Share of an edge's travel-time speed (the class speed, or the posted limit when higher)
// that an EV keeps on average in its speed band.
float speed_band_factor(float speed_kmh);
// Multiplier of the junction delay; slower roads lose more time at a junction.
float junction_delay_multiplier(float speed_kmh);

// Travel time in seconds: an EV drives below the class speed by its forecast factors and
// waits at junctions; a car drives at the class speed.
double graph_path_travel_time_s(const ventaro_routing::graph::MappedGraph& graph,
                                const ventaro_routing::EvProfile& profile,
                                std::span<const std::uint32_t> path);
double graph_path_travel_time_s(const ventaro_routing::graph::MappedGraph& graph,
                                const ventaro_routing::CarProfile& profile,
                                std::span<const std::uint32_t> path);
double leg_travel_time_pub(const ventaro_routing::graph::MappedGraph& graph,
                           const ventaro_routing::RoutingProfile& profile,
                           std::span<const std::uint32_t> path);

// One road search of a stitched route, with the totals of its path.
struct StitchLeg {
  std::vector<std::uint32_t> nodes;
  double length_m = 0.0;
  double cost = 0.0;
  double energy_wh = 0.0;
  double travel_time_s = 0.0;
};

// A whole road route planned over the spine.
struct SpineRoute {
  std::vector<std::int64_t> osm_ids;  // OSM ids of node_path, position by position
  std::vector<std::uint32_t> node_path;
  double length_m = 0.0;
  double cost = 0.0;
  double energy_wh = 0.0;
  double travel_time_s = 0.0;
};

// The OSM id of every node of a path.
std::vector<std::int64_t> osm_ids_of(const ventaro_routing::graph::MappedGraph& graph,
                                     std::span<const std::uint32_t> path);

// A route search failure as an error whose message is exactly the search's text.
ventaro_routing::Error route_err(const ventaro_routing::RouteFindError& error);

// The road search from `from` to `to`; `approach` is the OSM id of the node the vehicle
// arrives at `from` from. Throws route_err of a failed search.
StitchLeg route_leg(const ventaro_routing::graph::MappedGraph& graph,
                    const ventaro_routing::RoutingProfile& profile, std::uint32_t from, std::uint32_t to,
                    std::uint64_t max_steps, std::optional<std::int64_t> approach);

// The road route from `spine_start` to `spine_end` along a cluster path: for every hop a
// search to the candidate's exit node and one across it to its entry node, then one to
// `spine_end`; each search after the first is told the node the route arrives from.
// Every search gets the whole `max_steps`. Throws on a path that does not fit its hops,
// an unknown candidate, or the first failed search.
SpineRoute stitch_spine_route(const ventaro_routing::graph::MappedGraph& graph, const SpineOverlay& overlay,
                              const ventaro_routing::RoutingProfile& profile, std::uint32_t spine_start,
                              std::uint32_t spine_end, std::span<const std::uint32_t> cluster_path,
                              std::span<const std::uint32_t> candidate_path, std::uint64_t max_steps);

}  // namespace spine_overlay::stitch
