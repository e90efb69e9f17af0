/*
 * Tests the cluster-level search `macro_dijkstra` and the per-profile candidate cost
 * `candidate_routing_cost` on small hand-built overlays. Each test opens a `testing::Network` from
 * a tiny road graph and an `OverlaySpec`. The spec's clusters carry centroids, its candidates
 * carry one cost column per profile plus a country mask, and its adjacency lists `{target cluster,
 * candidate index}` pairs per cluster. The tests check the cheapest cluster path, the refusal of
 * unusable candidates (avoided countries, negative, NaN or unknown costs, indices past the table),
 * the unit of the A* estimate, and cancellation.
 */
#include "spine_overlay/route.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "network.hpp"
#include "ventaro_routing/cancellation.hpp"

namespace spine_overlay::route {
namespace {

using ventaro_routing::CarProfile;
using ventaro_routing::EvProfile;
using ventaro_routing::RoutingProfile;

// `candidate_routing_cost` returns this value for any candidate the search must not take, and the
// tests compare against it exactly.
constexpr double kUnusable = std::numeric_limits<double>::max();
// Country-mask bits that the tests expect for "AT" (bit 0) and "DE" (bit 4).
constexpr std::uint64_t kBitAT = 1ULL << 0;
constexpr std::uint64_t kBitDE = 1ULL << 4;

// Two nodes joined by one 100 m road; this file uses it as the road graph under every overlay.
test_support::GraphWriter two_node_graph() {
  test_support::GraphWriter writer;
  writer.add_node(48.0f, 11.0f);
  writer.add_node(48.0f, 11.001f);
  testing::add_road(writer, 0, 1, 100.0f);
  return writer;
}

// Four clusters in a square: 0 -> 1 -> 3 costs 10 + 10, 0 -> 2 -> 3 costs 5 + 30 and the
// direct arc 0 -> 3 costs 50. All centroids coincide, so the estimate is 0 throughout.
test_support::OverlaySpec square_overlay() {
  test_support::OverlaySpec spec;
  spec.clusters = {{48.0f, 11.0f, {}}, {48.0f, 11.0f, {}}, {48.0f, 11.0f, {}}, {48.0f, 11.0f, {}}};
  spec.candidates = {
      {.ev_cost = 10.0f}, {.ev_cost = 5.0f}, {.ev_cost = 50.0f}, {.ev_cost = 10.0f}, {.ev_cost = 30.0f}};
  // Pairs are `{target cluster, candidate}`: cluster 0 reaches 1, 2 and 3 through candidates 0, 1
  // and 2, clusters 1 and 2 reach 3 through candidates 3 and 4, and cluster 3 has no out-arcs.
  spec.adjacency = {{{1, 0}, {2, 1}, {3, 2}}, {{3, 3}}, {{3, 4}}, {}};
  return spec;
}

TEST(ClusterSearch, FindsTheCheapestClusterPath) {
  const auto net = testing::Network::open(two_node_graph(), square_overlay());
  const RoutingProfile ev = testing::default_ev();
  // The route 0 -> 1 -> 3 costs 10 + 10 = 20, which beats 0 -> 2 -> 3 at 35 and the direct arc at
  // 50.
  const auto path = macro_dijkstra(net.overlay, net.graph, ev, 0, 3);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->clusters, (std::vector<std::uint32_t>{0, 1, 3}));
  // `candidates` holds one entry per hop, so it is one shorter than `clusters`.
  EXPECT_EQ(path->candidates, (std::vector<std::uint32_t>{0, 3}));
}

TEST(ClusterSearch, SameClusterComesBeforeTheRangeTest) {
  const auto net = testing::Network::open(two_node_graph(), square_overlay());
  const RoutingProfile ev = testing::default_ev();
  // Cluster 9 does not exist among the four, yet start == goal returns the one-cluster path before
  // any index is checked.
  const auto same = macro_dijkstra(net.overlay, net.graph, ev, 9, 9);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->clusters, (std::vector<std::uint32_t>{9}));
  EXPECT_TRUE(same->candidates.empty());
  // Once start and goal differ, an index past the cluster table on either end gives an empty
  // optional instead of a path.
  EXPECT_FALSE(macro_dijkstra(net.overlay, net.graph, ev, 0, 4));
  EXPECT_FALSE(macro_dijkstra(net.overlay, net.graph, ev, 4, 0));
  EXPECT_FALSE(macro_dijkstra(net.overlay, net.graph, ev, 3, 0)) << "no arc leaves cluster 3";
}

TEST(ClusterSearch, CostColumnFollowsTheProfile) {
  auto spec = square_overlay();
  spec.candidates[0] = {.car_distance_cost = 1.5f, .car_time_cost = 2.5f, .ev_cost = 3.5f};
  const auto net = testing::Network::open(two_node_graph(), spec);
  CarProfile car;
  // A default car profile reads `car_time_cost`, `distance_only` switches it to
  // `car_distance_cost`, and an EV profile reads `ev_cost`.
  EXPECT_EQ(candidate_routing_cost(car, net.overlay, 0), 2.5);
  car.distance_only = true;
  EXPECT_EQ(candidate_routing_cost(car, net.overlay, 0), 1.5);
  EXPECT_EQ(candidate_routing_cost(testing::default_ev(), net.overlay, 0), 3.5);
  // The spec holds five candidates (indices 0 to 4), so index 5 is past the table.
  EXPECT_EQ(candidate_routing_cost(car, net.overlay, 5), kUnusable) << "index beyond the table";
}

TEST(ClusterSearch, RefusesCandidatesTouchingAnAvoidedCountry) {
  auto spec = square_overlay();
  spec.candidates[0].country_mask = kBitAT | kBitDE;  // the cheap route
  const auto net = testing::Network::open(two_node_graph(), spec);
  struct Case {
    ventaro_routing::TollAvoidance avoid;
    bool refused;
  };
  // A candidate is refused only by a `true` entry whose code is set in its mask. A `false` entry,
  // the lowercase "at", a country outside the mask ("FR") and an empty map all leave it usable.
  for (const Case& c :
       {Case{{{"AT", true}}, true}, Case{{{"DE", true}, {"AT", false}}, true}, Case{{{"AT", false}}, false},
        Case{{{"at", true}}, false}, Case{{{"FR", true}}, false}, Case{{}, false}}) {
    EvProfile ev = testing::default_ev();
    ev.toll_avoid_by_country = c.avoid;
    EXPECT_EQ(candidate_routing_cost(ev, net.overlay, 0), c.refused ? kUnusable : 10.0);
    const auto path = macro_dijkstra(net.overlay, net.graph, ev, 0, 3);
    ASSERT_TRUE(path);
    const std::vector<std::uint32_t> expected =
        c.refused ? std::vector<std::uint32_t>{0, 2, 3} : std::vector<std::uint32_t>{0, 1, 3};
    EXPECT_EQ(path->clusters, expected);
  }
}

TEST(ClusterSearch, GoalReachableOnlyThroughRefusedCandidatesIsNotReached) {
  auto spec = square_overlay();
  // Every candidate touches AT, so no arc is usable and the search must report no path rather than
  // one made of unusable costs.
  for (auto& candidate : spec.candidates) candidate.country_mask = kBitAT;
  const auto net = testing::Network::open(two_node_graph(), spec);
  EvProfile ev = testing::default_ev();
  ev.toll_avoid_by_country = {{"AT", true}};
  EXPECT_FALSE(macro_dijkstra(net.overlay, net.graph, ev, 0, 3));
}

TEST(ClusterSearch, NegativeNaNAndUnknownCandidatesAreNeverTaken) {
  // A negative cycle 1 <-> 2 would otherwise relax for ever.
  auto spec = square_overlay();
  // Candidate 3 (1 -> 3) turns negative and candidate 4 (2 -> 3) NaN. The new candidate 5 at -5
  // links 1 and 2 both ways, and cluster 1 also points at candidate 9, which does not exist.
  spec.candidates[3].ev_cost = -1.0f;
  spec.candidates[4].ev_cost = std::nanf("");
  spec.candidates.push_back({.ev_cost = -5.0f});
  spec.adjacency = {{{1, 0}, {2, 1}, {3, 2}}, {{3, 3}, {2, 5}, {3, 9}}, {{3, 4}, {1, 5}}, {}};
  const auto net = testing::Network::open(two_node_graph(), spec);
  const RoutingProfile ev = testing::default_ev();
  // Negative and NaN costs both come back as the unusable value, just like avoided countries.
  EXPECT_EQ(candidate_routing_cost(ev, net.overlay, 3), kUnusable);
  EXPECT_EQ(candidate_routing_cost(ev, net.overlay, 4), kUnusable);
  const auto path = macro_dijkstra(net.overlay, net.graph, ev, 0, 3);
  ASSERT_TRUE(path);
  // Every route through 1 or 2 needs candidate 3, 4, 5 or 9, so only the direct arc through
  // candidate 2 remains.
  EXPECT_EQ(path->clusters, (std::vector<std::uint32_t>{0, 3}));
  EXPECT_EQ(path->candidates, (std::vector<std::uint32_t>{2}));
}

// Start (0, 0) and goal (0, 2 degrees) are far apart while the candidates cost little, so
// an estimate in metres dwarfs the costs: the search pops the goal through the cluster on
// the straight line first, although the detour is cheaper. A car profile counting
// seconds divides the estimate by its top speed and finds the cheap detour.
TEST(ClusterSearch, EstimateIsInMetresExceptForACarCountingSeconds) {
  // Centroids are (lat, lon): (0,0), (0,1), (1,1), (0,2). The straight path 0 -> 1 -> 3 takes
  // candidate 0 twice for 2000, and the detour 0 -> 2 -> 3 takes candidate 1 twice for 2.
  test_support::OverlaySpec spec;
  spec.clusters = {{0.0f, 0.0f, {}}, {0.0f, 1.0f, {}}, {1.0f, 1.0f, {}}, {0.0f, 2.0f, {}}};
  spec.candidates = {{.car_distance_cost = 1000.0f, .car_time_cost = 1000.0f, .ev_cost = 1000.0f},
                     {.car_distance_cost = 1.0f, .car_time_cost = 1.0f, .ev_cost = 1.0f}};
  spec.adjacency = {{{1, 0}, {2, 1}}, {{3, 0}}, {{3, 1}}, {}};
  const auto net = testing::Network::open(two_node_graph(), spec);

  const std::vector<std::uint32_t> straight{0, 1, 3};
  const std::vector<std::uint32_t> detour{0, 2, 3};
  // Cluster 1 lies about 111 km from the goal and cluster 2 about 157 km. The goal is reached
  // through 1 at g = 2000, which is far below the 157 km estimate at cluster 2, so the search
  // stops before trying the detour.
  EXPECT_EQ(macro_dijkstra(net.overlay, net.graph, testing::default_ev(), 0, 3)->clusters, straight);
  CarProfile car;
  car.distance_only = true;
  // A car counting distance keeps the estimate in metres, so it behaves like the EV profile.
  EXPECT_EQ(macro_dijkstra(net.overlay, net.graph, car, 0, 3)->clusters, straight);
  car.distance_only = false;
  // Time costs divide the estimate by the fastest table speed, and this speed shrinks the estimate
  // well below the candidate costs.
  car.speed_table = {{"motorway", 1.0e6f}};
  EXPECT_EQ(macro_dijkstra(net.overlay, net.graph, car, 0, 3)->clusters, detour);
}

// A search gives up once its thread's cancel flag is set, like the road searches, and runs
// as before while it is clear.
TEST(ClusterSearch, SetCancelFlagStopsTheSearch) {
  // A chain of clusters with one centroid, so that reaching its end takes one pop per cluster.
  constexpr std::uint32_t kClusters = 3 * ventaro_routing::kCancelCheckInterval;
  test_support::OverlaySpec spec;
  spec.clusters.assign(kClusters, {48.0f, 11.0f, {}});
  spec.candidates = {{.ev_cost = 1.0f}};
  spec.adjacency.resize(kClusters);
  // Each cluster links only to the next one, all through candidate 0.
  for (std::uint32_t c = 0; c + 1 < kClusters; ++c) spec.adjacency[c] = {{c + 1, 0}};
  const auto net = testing::Network::open(two_node_graph(), spec);
  const RoutingProfile ev = testing::default_ev();

  std::atomic<bool> flag{false};
  // The scope ties `flag` to searches on this thread while it lives.
  const ventaro_routing::CancellationScope scope(flag);
  const auto path = macro_dijkstra(net.overlay, net.graph, ev, 0, kClusters - 1);
  ASSERT_TRUE(path);
  // With the flag clear, the path covers every cluster in the chain.
  EXPECT_EQ(path->clusters.size(), kClusters);
  // Setting the flag after the first search makes the next call throw `SearchCancelled` instead of
  // returning.
  flag = true;
  EXPECT_THROW((void)macro_dijkstra(net.overlay, net.graph, ev, 0, kClusters - 1),
               ventaro_routing::SearchCancelled);
}

}  // namespace
}  // namespace spine_overlay::route
