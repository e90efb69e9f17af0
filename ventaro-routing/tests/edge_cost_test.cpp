/*
 * Tests that EvEdgeCost and CarEdgeCost each give exactly their profile's compute_cost_inline
 * figure. This must hold both for stored SearchEdge records and for the same edges decoded as
 * EdgeView. The edges cover a grid of road class codes, speed limits, countries and flag bits.
 * Further tests check that road_class_slot follows the road-class name table and that each
 * heuristic gives its expected figure for a fixed distance.
 */
#include "ventaro_routing/edge_cost.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "ventaro_routing/country.hpp"

namespace ventaro_routing {
namespace {

// Every road class, with and without limits, tolls and elevations, as the search reads
// them from a record.
std::vector<graph::SearchEdge> sample_stored_edges() {
  std::vector<graph::SearchEdge> edges;
  // 16 codes times 5 limits times 6 country numbers gives 480 edges. Odd country numbers set bit
  // 0x01 and a 50 km/h limit sets bit 0x08, so each bit is on for some edges and off for others.
  // Every edge gets elevations, 200 m falling to 180 + code.
  for (std::uint8_t code = 0; code <= 15; ++code) {
    for (const std::uint8_t limit : {0, 10, 50, 130, 250}) {
      for (const std::uint8_t country : {0, 1, 5, 46, 47, 255}) {
        graph::SearchEdge edge;
        edge.length_m = 123.4f + static_cast<float>(code);
        edge.road_class_code = code;
        edge.speed_limit_kmh = limit;
        edge.country_number = country;
        edge.flags = static_cast<std::uint8_t>((country % 2 == 1 ? 0x01U : 0U) | (limit == 50 ? 0x08U : 0U));
        edge.elev_from_m = 200.0f;
        edge.elev_to_m = 180.0f + static_cast<float>(code);
        edges.push_back(edge);
      }
    }
  }
  return edges;
}

// The same edges decoded for every other reader.
std::vector<graph::EdgeView> sample_edges() {
  // The edges are decoded in the same order as the stored list, so index i names the same edge in
  // both lists.
  std::vector<graph::EdgeView> edges;
  for (const graph::SearchEdge& stored : sample_stored_edges()) {
    graph::EdgeView edge;
    edge.length_m = stored.length_m;
    edge.road_class = graph::road_class_name(stored.road_class_code);
    edge.speed_limit_kmh = stored.speed_limit_kmh;
    edge.country = graph::country_code(stored.country_number);
    edge.toll = stored.toll();
    edge.has_elevation = stored.has_elevation();
    edge.elev_from_m = stored.elev_from_m;
    edge.elev_to_m = stored.elev_to_m;
    edges.push_back(edge);
  }
  return edges;
}

TEST(EdgeCost, EvTablesGiveTheProfilesOwnFigures) {
  EvConfig config;
  config.speed_table = {{"residential", 25.0f}, {"service", 0.0f}};
  config.road_class_factors = {{"tertiary", 1.7f}};
  EvProfile profile = EvProfile::from_config(config);
  // The test changes the toll table and removes two table entries after from_config, so the cost
  // must follow the profile it is given.
  profile.toll_avoid_by_country = {{"AT", true}, {"TR", false}, {"at", true}};
  profile.speed_table.erase("living_street");  // a class the table lacks runs at 30 km/h
  profile.road_class_factors.erase("secondary");
  const EvEdgeCost cost(profile);
  const auto stored = sample_stored_edges();
  const auto decoded = sample_edges();
  // The comparison is exact float equality, so the stored and decoded paths must agree bit for bit
  // with compute_cost_inline.
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const graph::EdgeView& edge = decoded[i];
    const float expected = profile.compute_cost_inline(
        edge.road_class, posted_speed_limit(edge.speed_limit_kmh), edge.toll, edge.country, edge.length_m,
        edge.elev_from_m, edge.elev_to_m, edge.has_elevation);
    EXPECT_EQ(cost.cost(edge), expected)
        << edge.road_class.value_or("none") << " " << int(edge.speed_limit_kmh);
    EXPECT_EQ(cost.cost(stored[i]), expected) << "stored edge " << i;
  }
}

TEST(EdgeCost, CarTablesGiveTheProfilesOwnFigures) {
  CarProfile car;
  car.speed_table = {{"motorway", 130.0f}, {"unclassified", 45.0f}};
  car.road_class_factors = {{"motorway", 0.8f}};
  car.toll_avoid_by_country = {{"AT", true}};
  // Both car modes are checked against the same edges. A fresh CarEdgeCost is built for each mode,
  // after distance_only is set.
  for (const bool distance_only : {false, true}) {
    car.distance_only = distance_only;
    const CarEdgeCost cost(car);
    const auto stored = sample_stored_edges();
    const auto decoded = sample_edges();
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      const graph::EdgeView& edge = decoded[i];
      const float expected = car.compute_cost_inline(
          edge.road_class, posted_speed_limit(edge.speed_limit_kmh), edge.toll, edge.country, edge.length_m);
      EXPECT_EQ(cost.cost(edge), expected) << edge.road_class.value_or("none");
      EXPECT_EQ(cost.cost(stored[i]), expected) << "stored edge " << i;
    }
  }
}

TEST(EdgeCost, RoadClassSlotsFollowTheVocabulary) {
  // Each known name's slot is its index in ROAD_CLASS_NAMES. No class maps to one past the last
  // index. A misspelt name, "track" or an empty name gives no slot.
  for (std::uint8_t code = 0; code < graph::ROAD_CLASS_NAMES.size(); ++code) {
    EXPECT_EQ(road_class_slot(graph::ROAD_CLASS_NAMES[code]), code);
  }
  EXPECT_EQ(road_class_slot(std::nullopt), graph::ROAD_CLASS_NAMES.size());
  EXPECT_EQ(road_class_slot("motorwax"), std::nullopt);
  EXPECT_EQ(road_class_slot("track"), std::nullopt);
  EXPECT_EQ(road_class_slot(""), std::nullopt);
}

TEST(EdgeCost, HeuristicBounds) {
  const EvProfile ev = EvProfile::from_config(EvConfig{});
  // 14.4 Wh/km plus 4.5 per second at 120 km/h.
  EXPECT_DOUBLE_EQ(EvEdgeCost(ev).heuristic(1000.0),
                   1000.0 * (180.0 * 0.08) / 1000.0 + 1000.0 * 4.5 / (120.0 / 3.6));
  CarProfile car;
  car.speed_table = {{"motorway", 144.0f}};
  // 144 km/h is 40 m/s, so 1000 m takes 25 s, and that is the figure expected here.
  EXPECT_DOUBLE_EQ(CarEdgeCost(car).heuristic(1000.0), 25.0);
  car.distance_only = true;
  // With distance_only set, the estimate is the distance itself: 1000 m gives 1000.
  EXPECT_EQ(CarEdgeCost(car).heuristic(1000.0), 1000.0);
}

}  // namespace
}  // namespace ventaro_routing
