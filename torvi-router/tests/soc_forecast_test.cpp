/*
 * Tests the state-of-charge forecast in its two stages. build_sim_edges turns a node path on a
 * mapped graph into per-edge length, time and energy for an EV profile.
 * assemble_committed_forecast walks such edges from the initial charge, inserting charge stops,
 * and returns samples, legs, totals and warnings. Each graph is written to a temporary file and
 * opened per case. Expected times are computed with the same float steps as the forecast, so exact
 * equality can be asserted.
 */
#include "torvi_router/soc_forecast.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph_writer.hpp"

namespace torvi_router::soc_forecast {
namespace {

using ventaro_routing::EvProfile;
using ventaro_routing::RoutingProfile;
using ventaro_routing::graph::MappedGraph;

constexpr std::uint8_t kPrimary = 4;
constexpr std::uint8_t kLivingStreet = 13;  // 10 km/h, below every limit used here

EvProfile default_profile() { return EvProfile::from_config({}); }

// A 1000 m road 0 → 1.
test_support::GraphEdge first_road(std::uint8_t road_class, std::uint8_t speed_limit_kmh) {
  test_support::GraphEdge edge;
  edge.source = 0;
  edge.target = 1;
  edge.length_m = 1000.0f;
  edge.road_class = road_class;
  edge.speed_limit_kmh = speed_limit_kmh;
  return edge;
}

// A two-node road a → b of 1000 m; b has only the way back, so no junction delay.
struct SingleEdge {
  test_support::TempFile file;
  MappedGraph graph;

  // The back edge 1 → 0 gives node 1 an out-degree of 1, below the minimum of 3 that the junction
  // test shows is needed for a delay.
  static SingleEdge make(std::uint8_t road_class, std::uint8_t speed_limit_kmh) {
    test_support::GraphWriter writer;
    writer.add_node(48.0f, 11.0f);
    writer.add_node(48.01f, 11.0f);
    writer.add_edge(first_road(road_class, speed_limit_kmh));
    writer.add_edge(1, 0, 1000.0f);
    auto file = writer.write();
    auto graph = MappedGraph::open(file.path());
    // The file travels with the graph that maps it, so it lasts as long as the graph is used.
    return {std::move(file), std::move(graph)};
  }

  [[nodiscard]] SimEdge simulate(const EvProfile& profile) const {
    const std::vector<std::uint32_t> path{0, 1};
    const auto edges = build_sim_edges(graph, path, profile);
    EXPECT_EQ(edges.size(), 1u);
    // EXPECT_EQ does not stop the test, so an empty result falls back to a default SimEdge instead
    // of calling front() on an empty vector.
    return edges.empty() ? SimEdge{} : edges.front();
  }
};

// The drive time of 1000 m at speed v and band factor, as the forecast's 32-bit steps give it.
double drive_time_s(float v, float band, float factor = 0.88f) {
  // For v = 100 and band 1: 0.88 × 100 × 1 / 3.6 ≈ 24.44 m/s, giving about 40.91 s for 1000 m.
  return 1000.0f / (factor * v * band / 3.6f);
}

TEST(BuildSimEdges, SpeedBandsChangeAtTheirLowerEdges) {
  struct Case {
    std::uint8_t limit;
    float band;
  };
  // Each pair brackets a band edge at 100, 80, 60, 50 or 30 km/h. For 79 the band is 0.9: 0.88 ×
  // 79 × 0.9 / 3.6 ≈ 17.38 m/s, about 57.5 s.
  const std::vector<Case> cases{{100, 1.0f}, {99, 0.95f}, {80, 0.95f}, {79, 0.9f},  {60, 0.9f},
                                {59, 0.78f}, {50, 0.78f}, {49, 0.72f}, {30, 0.72f}, {29, 0.6f}};
  const EvProfile profile = default_profile();
  for (const Case& c : cases) {
    // The living-street class speed stays below each limit, so the posted limit alone sets the
    // speed.
    const SingleEdge road = SingleEdge::make(kLivingStreet, c.limit);
    const SimEdge edge = road.simulate(profile);
    EXPECT_EQ(edge.length_m, 1000.0) << int{c.limit};
    EXPECT_EQ(edge.time_s, drive_time_s(static_cast<float>(c.limit), c.band)) << int{c.limit};
  }
}

TEST(BuildSimEdges, TimesAtTheLargerSpeedAndTakesTheEnergyOfTheProfile) {
  // A 50 km/h limit on a primary road (80 km/h): timed at 80, band 0.95.
  const SingleEdge road = SingleEdge::make(kPrimary, 50);
  const EvProfile profile = default_profile();
  const SimEdge edge = road.simulate(profile);
  EXPECT_EQ(edge.time_s, drive_time_s(80.0f, 0.95f));
  // Energy comes from the posted 50 km/h, not from the 80 km/h used for timing.
  EXPECT_EQ(edge.energy_wh, profile.compute_energy_inline("primary", 50.0f, false, 1000.0f, 0.0f, 0.0f));
}

TEST(BuildSimEdges, SpeedCapLimitsTheDrivingSpeedOnlyWhenAboveZero) {
  const SingleEdge road = SingleEdge::make(kLivingStreet, 100);
  EvProfile capped = default_profile();
  capped.speed_cap_kmh = 60.0f;
  // A binding cap replaces the whole 0.88 × band product: 1000 / (60 / 3.6) = 60 s.
  EXPECT_EQ(road.simulate(capped).time_s, static_cast<double>(1000.0f / (60.0f / 3.6f)));

  // Above the driving speed (0.88 × 100) the cap changes nothing; 0 and NaN are no cap.
  for (const float cap : {100.0f, 0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN()}) {
    EvProfile profile = default_profile();
    profile.speed_cap_kmh = cap;
    EXPECT_EQ(road.simulate(profile).time_s, drive_time_s(100.0f, 1.0f)) << cap;
  }
}

// A hub: 0 → 1, and node 1 has `out_degree` out-edges.
MappedGraph hub_graph(test_support::TempFile& file, std::uint8_t speed_limit_kmh, int out_degree) {
  test_support::GraphWriter writer;
  writer.add_node(48.0f, 11.0f);
  writer.add_node(48.01f, 11.0f);
  writer.add_edge(first_road(kLivingStreet, speed_limit_kmh));
  for (int i = 0; i < out_degree; ++i) {
    const auto leaf = writer.add_node(48.02f, 11.0f + 0.01f * static_cast<float>(i));
    writer.add_edge(1, leaf, 500.0f);
  }
  file = writer.write();
  return MappedGraph::open(file.path());
}

TEST(BuildSimEdges, JunctionDelayByTargetOutDegreeAndSpeed) {
  struct Case {
    std::uint8_t limit;
    int out_degree;
    double delay_s;  // with the default 3 s and minimum out-degree 3
  };
  // The delay is 3 s scaled by speed: × 0.5 from 80 km/h, × 1.0 from 50 to 79, × 1.8 at 49.
  // Out-degree 2 gives none. For 49 km/h: 0.88 × 49 × 0.72 / 3.6 ≈ 8.62 m/s, so about 115.96 s
  // plus 5.4 s.
  const std::vector<Case> cases{{100, 3, 3.0f * 0.5f}, {80, 3, 3.0f * 0.5f}, {79, 3, 3.0f * 1.0f},
                                {50, 3, 3.0f * 1.0f},  {49, 4, 3.0f * 1.8f}, {100, 2, 0.0}};
  const EvProfile profile = default_profile();
  const std::vector<std::uint32_t> path{0, 1};
  for (const Case& c : cases) {
    test_support::TempFile file;
    const MappedGraph graph = hub_graph(file, c.limit, c.out_degree);
    const auto edges = build_sim_edges(graph, path, profile);
    ASSERT_EQ(edges.size(), 1u);
    // The same banding as in the speed-band cases; the 30 to 49 band covers the 49 km/h case.
    const float band = c.limit >= 100  ? 1.0f
                       : c.limit >= 80 ? 0.95f
                       : c.limit >= 60 ? 0.9f
                       : c.limit >= 50 ? 0.78f
                                       : 0.72f;
    EXPECT_EQ(edges[0].time_s, drive_time_s(static_cast<float>(c.limit), band) + c.delay_s)
        << int{c.limit} << " out-degree " << c.out_degree;
  }
}

TEST(BuildSimEdges, StepWithoutEdgeIsZeroAndShortPathsOrCarProfilesGiveNothing) {
  const SingleEdge road = SingleEdge::make(kPrimary, 0);
  const RoutingProfile profile = default_profile();
  // 1 → 0 exists, 0 → 0 does not.
  const std::vector<std::uint32_t> path{1, 0, 0};
  // The 1 → 0 step uses the 1000 m back edge. The 0 → 0 step has no edge but still yields an
  // entry, all zeros, so the result keeps one entry per step.
  const auto edges = build_sim_edges(road.graph, path, profile);
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[1].length_m, 0.0);
  EXPECT_EQ(edges[1].time_s, 0.0);
  EXPECT_EQ(edges[1].energy_wh, 0.0);

  const std::vector<std::uint32_t> one{0};
  EXPECT_TRUE(build_sim_edges(road.graph, one, profile).empty());
  EXPECT_TRUE(build_sim_edges(road.graph, {}, profile).empty());
  const std::vector<std::uint32_t> two{0, 1};
  // A routing profile built from a car profile yields no edges even for a valid path.
  EXPECT_TRUE(build_sim_edges(road.graph, two, RoutingProfile(ventaro_routing::CarProfile{})).empty());
}

// Four edges of 100 m, 10 s and 10 Wh on a 1 kWh battery starting at 50 %: each edge takes 1 %.
std::vector<SimEdge> four_edges() { return std::vector<SimEdge>(4, SimEdge{100.0, 10.0, 10.0}); }

// A 1 kWh battery makes 10 Wh exactly 1 % of charge.
ChargePlanParams params(double reserve_pct = 5.0) {
  return {.capacity_kwh = 1.0, .initial_soc_pct = 50.0, .reserve_pct = reserve_pct, .target_pct = 80.0};
}

PlannedChargeStop stop_at(double distance_m, double departure_soc_pct, double charge_time_s) {
  PlannedChargeStop stop;
  // std::to_string prints six decimals, which is why the label checked later reads "stop at
  // 150.000000".
  stop.label = "stop at " + std::to_string(distance_m);
  stop.distance_on_route_m = distance_m;
  stop.departure_soc_pct = departure_soc_pct;
  stop.charge_time_s = charge_time_s;
  return stop;
}

using Samples = std::vector<std::pair<double, double>>;

void expect_samples(const Samples& actual, const Samples& expected) {
  // Sizes are asserted first so the loop never indexes past either vector; the ASSERT returns only
  // from this helper.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_DOUBLE_EQ(actual[i].first, expected[i].first) << "sample " << i;
    EXPECT_DOUBLE_EQ(actual[i].second, expected[i].second) << "sample " << i;
  }
}

void expect_legs(const std::vector<ForecastLeg>& actual, const std::vector<ForecastLeg>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_DOUBLE_EQ(actual[i].distance_m, expected[i].distance_m) << "leg " << i;
    EXPECT_DOUBLE_EQ(actual[i].time_s, expected[i].time_s) << "leg " << i;
    EXPECT_DOUBLE_EQ(actual[i].energy_wh, expected[i].energy_wh) << "leg " << i;
    EXPECT_DOUBLE_EQ(actual[i].departure_soc_pct, expected[i].departure_soc_pct) << "leg " << i;
    EXPECT_DOUBLE_EQ(actual[i].arrival_soc_pct, expected[i].arrival_soc_pct) << "leg " << i;
  }
}

TEST(AssembleCommittedForecast, WithoutStopsOneLegAndASampleAfterEveryEdge) {
  const auto edges = four_edges();
  // The warnings passed in are kept in the result, first in order.
  const SocForecastResult result = assemble_committed_forecast(params(), edges, {}, {"earlier"});
  // A sample at 0 m and one after each edge: 50 − 4 × 1 % = 46 %.
  expect_samples(result.soc_samples, {{0, 50}, {100, 49}, {200, 48}, {300, 47}, {400, 46}});
  expect_legs(result.legs, {{400, 40, 40, 50, 46}});
  EXPECT_DOUBLE_EQ(result.arrival_soc_pct, 46.0);
  EXPECT_DOUBLE_EQ(result.total_energy_wh, 40.0);
  EXPECT_DOUBLE_EQ(result.total_time_s, 40.0);
  EXPECT_DOUBLE_EQ(result.total_distance_m, 400.0);
  EXPECT_EQ(result.warnings, std::vector<std::string>{"earlier"});
}

TEST(AssembleCommittedForecast, StopResetsTheChargeAndLegTimesLeaveOutChargeTime) {
  const auto edges = four_edges();
  const SocForecastResult result = assemble_committed_forecast(params(), edges, {stop_at(200, 80, 600)}, {});
  // Three samples at 200 m: the end of the second edge (48), the arrival at the stop (48) and the
  // departure after charging (80).
  expect_samples(result.soc_samples,
                 {{0, 50}, {100, 49}, {200, 48}, {200, 48}, {200, 80}, {300, 79}, {400, 78}});
  expect_legs(result.legs, {{200, 20, 20, 50, 48}, {200, 20, 20, 80, 78}});
  // The 40 s of driving plus the 600 s charge gives 640 s, while each leg's time counts only
  // driving.
  EXPECT_DOUBLE_EQ(result.total_time_s, 640.0);
  EXPECT_DOUBLE_EQ(result.total_energy_wh, 40.0);
  EXPECT_DOUBLE_EQ(result.arrival_soc_pct, 78.0);
}

TEST(AssembleCommittedForecast, TwoStopsAtTheSameDistanceHaveAZeroLengthLegBetween) {
  const auto edges = four_edges();
  const SocForecastResult result =
      assemble_committed_forecast(params(), edges, {stop_at(150, 80, 600), stop_at(150, 90, 300)}, {});
  // Placed at the first boundary at or beyond 150 m: 200 m.
  expect_samples(
      result.soc_samples,
      {{0, 50}, {100, 49}, {200, 48}, {200, 48}, {200, 80}, {200, 80}, {200, 90}, {300, 89}, {400, 88}});
  expect_legs(result.legs, {{200, 20, 20, 50, 48}, {0, 0, 0, 80, 80}, {200, 20, 20, 90, 88}});
  EXPECT_DOUBLE_EQ(result.total_time_s, 940.0);
  ASSERT_EQ(result.stops.size(), 2u);
  EXPECT_EQ(result.stops[1].label, "stop at 150.000000");
}

TEST(AssembleCommittedForecast, StopBeyondTheStartOfTheLastEdgeIsListedButNeverPlaced) {
  const auto edges = four_edges();
  // The last edge starts at 300 m: a stop there is placed, one just beyond is not.
  const SocForecastResult placed = assemble_committed_forecast(params(), edges, {stop_at(300, 80, 600)}, {});
  EXPECT_EQ(placed.legs.size(), 2u);
  // Departing at 80 % and using the last edge's 1 % gives an arrival of 79 %.
  EXPECT_DOUBLE_EQ(placed.arrival_soc_pct, 79.0);

  const SocForecastResult unplaced =
      assemble_committed_forecast(params(), edges, {stop_at(300.5, 80, 600), stop_at(400, 90, 60)}, {});
  expect_samples(unplaced.soc_samples, {{0, 50}, {100, 49}, {200, 48}, {300, 47}, {400, 46}});
  expect_legs(unplaced.legs, {{400, 40, 40, 50, 46}});
  EXPECT_DOUBLE_EQ(unplaced.total_time_s, 40.0);
  EXPECT_EQ(unplaced.stops.size(), 2u);
}

TEST(AssembleCommittedForecast, WithoutEdgesOneLegOfZerosAtTheInitialCharge) {
  // With no edges the stop at 0 m is listed but not placed, and its 600 s charge time is left out
  // of the total.
  const SocForecastResult result = assemble_committed_forecast(params(), {}, {stop_at(0, 80, 600)}, {});
  expect_samples(result.soc_samples, {{0, 50}});
  expect_legs(result.legs, {{0, 0, 0, 50, 50}});
  EXPECT_DOUBLE_EQ(result.arrival_soc_pct, 50.0);
  EXPECT_EQ(result.total_time_s, 0.0);
  EXPECT_EQ(result.stops.size(), 1u);
}

TEST(AssembleCommittedForecast, WarnsOnlyWhenTheReserveIsAboveTheArrival) {
  const auto edges = four_edges();
  const double arrival = assemble_committed_forecast(params(), edges, {}, {}).arrival_soc_pct;

  // A reserve equal to the arrival gives no warning. One ULP above it does, appended after the
  // warnings passed in, and the one-decimal format prints both values as 46.0%.
  EXPECT_TRUE(assemble_committed_forecast(params(arrival), edges, {}, {}).warnings.empty());
  const auto just_above = std::nextafter(arrival, 100.0);
  EXPECT_EQ(assemble_committed_forecast(params(just_above), edges, {}, {"first"}).warnings,
            (std::vector<std::string>{"first", "Arrival SOC 46.0% is below threshold 46.0%"}));
}

TEST(AssembleCommittedForecast, ChargeIsNotClampedAndTheWarningShowsANegativeArrival) {
  // Each edge uses 350 Wh, or 35 % of 1 kWh, so 50 − 70 = −20 %; the charge is not clamped at
  // zero.
  const std::vector<SimEdge> edges(2, SimEdge{1000.0, 60.0, 350.0});
  const SocForecastResult result = assemble_committed_forecast(params(), edges, {}, {});
  EXPECT_DOUBLE_EQ(result.soc_samples.back().second, -20.0);
  EXPECT_EQ(result.warnings, std::vector<std::string>{"Arrival SOC -20.0% is below threshold 5.0%"});
}

}  // namespace
}  // namespace torvi_router::soc_forecast
