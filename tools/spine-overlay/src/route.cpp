/*
 * Prices spine candidates under a routing profile and runs an A* search over the cluster graph.
 * candidate_cost chooses the profile's cost column through visit and turns an unknown index, an
 * avoided-toll country or a negative or NaN cost into kUnusable. macro_dijkstra keeps, for each
 * cluster, the best cost found so far and the cluster and candidate it was reached by. It pops
 * open entries by g plus the weighted centroid distance to the goal, skips stale entries and stops
 * when the goal is popped. It then walks the predecessors back from the goal into a ClusterPath.
 */
#include "spine_overlay/route.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

#include "ventaro_routing/cancellation.hpp"
#include "ventaro_routing/geo.hpp"

namespace spine_overlay::route {
namespace {

using ventaro_routing::CarProfile;
using ventaro_routing::EvProfile;
using ventaro_routing::RoutingProfile;

constexpr double kUnusable = std::numeric_limits<double>::max();
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The country bits of the profile's avoided tolls. Worked out once per search, since the toll
// map comes from the request and may be large.
std::uint64_t avoided_country_bits(const RoutingProfile& routing_profile) {
  // visit calls the lambda with whichever profile is held; both kinds read the same toll map
  // field.
  return routing_profile.visit([](const auto& p) {
    std::uint64_t avoided = 0;
    for (const auto& [code, avoid] : p.toll_avoid_by_country) {
      if (!avoid) continue;
      // A code that country_code_to_bit does not map adds no bit.
      if (const auto bit = ventaro_routing::graph::country_code_to_bit(code))
        avoided |= std::uint64_t{1} << *bit;
    }
    return avoided;
  });
}

double cost_column(const EvProfile&, const SpineCandidate& candidate) { return candidate.ev_cost; }

double cost_column(const CarProfile& car, const SpineCandidate& candidate) {
  // A distance-only car is priced by distance, any other car by time.
  return car.distance_only ? candidate.car_distance_cost : candidate.car_time_cost;
}

// Metres for every profile but a car profile counting seconds, whose estimate is the
// travel time at its top speed.
double heuristic_weight(const RoutingProfile& routing_profile) {
  const CarProfile* car = routing_profile.car();
  // For example, max_speed_ms() of 30 gives a weight of about 0.0333, so 15 km between centroids
  // is estimated at 500 s.
  return car != nullptr && !car->distance_only ? 1.0 / car->max_speed_ms() : 1.0;
}

struct OpenEntry {
  double f;
  double g;
  std::uint32_t cluster;
};

// Smallest f first; an f that is not a number comes after every number.
struct ComesOutLater {
  bool operator()(const OpenEntry& a, const OpenEntry& b) const {
    // Keeps the ordering consistent when f is NaN, as from a NaN centroid in the file: a NaN entry
    // never comes before a number.
    if (std::isnan(a.f)) return !std::isnan(b.f);
    return !std::isnan(b.f) && a.f > b.f;
  }
};

// `candidate_routing_cost` with the avoided countries already worked out.
double candidate_cost(const RoutingProfile& routing_profile, std::uint64_t avoided_countries,
                      const SpineOverlay& overlay, std::uint32_t candidate_index) {
  // Adjacency candidate indices are not checked when the overlay opens, so they are checked here.
  if (candidate_index >= overlay.candidate_count()) return kUnusable;
  const SpineCandidate& candidate = overlay.candidate(candidate_index);
  // Any shared bit makes the candidate unusable: a mask of 0b101 against avoided bits 0b100 gives
  // kUnusable.
  if ((candidate.country_mask & avoided_countries) != 0) return kUnusable;
  const double cost = routing_profile.visit([&](const auto& p) { return cost_column(p, candidate); });
  // A negative or NaN column would let the search relax around a cycle for ever.
  return std::isnan(cost) || cost < 0.0 ? kUnusable : cost;
}

}  // namespace

double candidate_routing_cost(const RoutingProfile& routing_profile, const SpineOverlay& overlay,
                              std::uint32_t candidate_index) {
  return candidate_cost(routing_profile, avoided_country_bits(routing_profile), overlay, candidate_index);
}

std::optional<ClusterPath> macro_dijkstra(const SpineOverlay& overlay,
                                          const ventaro_routing::graph::MappedGraph&,
                                          const RoutingProfile& routing_profile, std::uint32_t from_cluster,
                                          std::uint32_t to_cluster) {
  // Returned before the range check, so equal indices give a one-cluster path even when out of
  // range.
  if (from_cluster == to_cluster) return ClusterPath{{from_cluster}, {}};
  const std::uint32_t cluster_count = overlay.cluster_count();
  if (from_cluster >= cluster_count || to_cluster >= cluster_count) return std::nullopt;

  const double weight = heuristic_weight(routing_profile);
  const std::uint64_t avoided_countries = avoided_country_bits(routing_profile);
  const Centroid goal = overlay.centroid(to_cluster);
  const auto heuristic = [&](std::uint32_t cluster) {
    const Centroid c = overlay.centroid(cluster);
    return weight * ventaro_routing::haversine_m(c.lat, c.lon, goal.lat, goal.lon);
  };

  // kUnusable means not reached. An unusable arc adds kUnusable to g, which gives kUnusable or
  // infinity. Neither is below kUnusable, so such an arc never updates its neighbour.
  std::vector<double> best(cluster_count, kUnusable);
  std::vector<std::uint32_t> previous_cluster(cluster_count, kNone);
  std::vector<std::uint32_t> previous_candidate(cluster_count, kNone);
  std::priority_queue<OpenEntry, std::vector<OpenEntry>, ComesOutLater> open;
  best[from_cluster] = 0.0;
  open.push({heuristic(from_cluster), 0.0, from_cluster});

  std::uint64_t steps = 0;
  while (!open.empty()) {
    const OpenEntry entry = open.top();
    open.pop();
    ventaro_routing::check_cancelled_every_interval(steps++);
    // Stale entry: the cluster was reached more cheaply after this entry was pushed.
    if (entry.g > best[entry.cluster]) continue;
    // Stops at the first pop of the goal instead of emptying the queue.
    if (entry.cluster == to_cluster) break;
    for (const AdjacencyEntry& arc : overlay.macro_adjacency(entry.cluster)) {
      if (arc.neighbour >= cluster_count) continue;
      const double cost =
          entry.g + candidate_cost(routing_profile, avoided_countries, overlay, arc.candidate);
      if (best[arc.neighbour] > cost) {
        best[arc.neighbour] = cost;
        previous_cluster[arc.neighbour] = entry.cluster;
        previous_candidate[arc.neighbour] = arc.candidate;
        open.push({cost + heuristic(arc.neighbour), cost, arc.neighbour});
      }
    }
  }
  // The goal's cost never dropped below kUnusable, so no usable arc reached it.
  if (best[to_cluster] == kUnusable) return std::nullopt;

  // A path visits each cluster at most once, so more than C - 1 hops means broken links.
  ClusterPath path{{to_cluster}, {}};
  while (path.clusters.back() != from_cluster) {
    const std::uint32_t current = path.clusters.back();
    // Stops on a broken chain or after cluster_count − 1 hops: with 3 clusters, a third candidate
    // ends the walk.
    if (previous_cluster[current] == kNone || path.candidates.size() + 1 >= cluster_count)
      return std::nullopt;
    path.candidates.push_back(previous_candidate[current]);
    path.clusters.push_back(previous_cluster[current]);
  }
  // The walk collected the path from the goal back to the start; reversing it puts candidate k
  // between clusters[k] and clusters[k + 1].
  std::reverse(path.clusters.begin(), path.clusters.end());
  std::reverse(path.candidates.begin(), path.candidates.end());
  return path;
}

}  // namespace spine_overlay::route
