#pragma once

// Cluster search: the cheapest cluster path between two clusters of the spine overlay,
// found by an A* over the cluster graph guided by the distance between cluster centroids.

#include <cstdint>
#include <optional>
#include <vector>

#include "spine_overlay/overlay.hpp"
#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/profile.hpp"

namespace spine_overlay::route {

// Candidate k of `candidates` leads from clusters[k] to clusters[k + 1].
struct ClusterPath {
  std::vector<std::uint32_t> clusters;
  std::vector<std::uint32_t> candidates;
};

// The cost of taking a candidate under `profile`, or the largest finite double when the
// candidate is unusable: an index outside the table, a country whose tolls the profile
// avoids, or a cost column that is negative or not a number.
double candidate_routing_cost(const ventaro_routing::RoutingProfile& profile, const SpineOverlay& overlay,
                              std::uint32_t candidate);

// The cluster path from `from_cluster` to `to_cluster`, or nothing when the goal cannot be
// reached or a cluster index is out of range. The graph is not read. Like the road searches it
// looks at the calling thread's cancel flag every few thousand pops and throws
// `ventaro_routing::SearchCancelled` once it is set.
std::optional<ClusterPath> macro_dijkstra(const SpineOverlay& overlay,
                                          const ventaro_routing::graph::MappedGraph& graph,
                                          const ventaro_routing::RoutingProfile& profile,
                                          std::uint32_t from_cluster, std::uint32_t to_cluster);

}  // namespace spine_overlay::route
