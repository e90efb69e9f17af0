/*
 * Tests the routing cost models: EvProfile built from an EvConfig, its per-edge search cost and
 * energy, CarProfile's time or distance cost, and copying a RoutingProfile. cost_of and energy_of
 * evaluate one flat 1000 m edge with no toll or country, so their results depend only on the road
 * class and the posted limit. The worked expectations recompute the formulas inline, so a change
 * to any constant shows up as a mismatch.
 */
#include "ventaro_routing/profile.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace ventaro_routing {
namespace {

// A flat 1 km edge of the given class, optionally with a posted limit.
float cost_of(const EvProfile& profile, std::optional<std::string_view> road_class,
              std::optional<float> limit = std::nullopt) {
  // After the limit come: no toll, no country, 1000 m, both elevations 0 and the last flag off.
  return profile.compute_cost_inline(road_class, limit, false, std::nullopt, 1000.0f, 0.0f, 0.0f, false);
}

float energy_of(const EvProfile& profile, std::optional<std::string_view> road_class,
                std::optional<float> limit = std::nullopt) {
  return profile.compute_energy_inline(road_class, limit, false, 1000.0f, 0.0f, 0.0f);
}

TEST(EvProfileFromConfig, DefaultsOfTheVehicleRecord) {
  const EvProfile profile = EvProfile::from_config(EvConfig{});
  EXPECT_EQ(profile.name, "ev-default");
  EXPECT_EQ(profile.max_speed_kmh, 120.0f);
  EXPECT_EQ(profile.time_weight, 4.5f);
  EXPECT_EQ(profile.forecast_drive_speed_factor, 0.88f);
  EXPECT_EQ(profile.forecast_intersection_delay_s, 3.0f);
  EXPECT_EQ(profile.forecast_intersection_min_out_degree, 3u);
  // speed_cap_kmh is empty by default, so no cap applies.
  EXPECT_FALSE(profile.speed_cap_kmh);
  EXPECT_TRUE(profile.toll_avoid_by_country.empty());
  EXPECT_EQ(profile.speed_table.size(), 14u);
  EXPECT_EQ(profile.road_class_factors.size(), 16u);
  EXPECT_EQ(profile.road_class_factors.at("primary"), 1.05f);
  EXPECT_EQ(profile.vehicle_mass_kg, 2000.0f);
  EXPECT_EQ(profile.base_consumption_wh_per_km, 180.0f);
}

TEST(EvProfileFromConfig, SpeedTableOverlayRaisesTheMaximum) {
  EvConfig config;
  // Overlay entries replace the defaults per class and may lower them, as primary does.
  // max_speed_kmh is the largest speed in the resulting table, so 150 beats the default 120.
  config.speed_table = {{"motorway", 150.0f}, {"primary", 20.0f}};
  EXPECT_EQ(EvProfile::from_config(config).max_speed_kmh, 150.0f);
  EXPECT_EQ(EvProfile::from_config(config).speed_table.at("primary"), 20.0f);

  // A class that no edge carries still counts towards the maximum.
  config.speed_table = {{"hyperloop", 200.0f}};
  EXPECT_EQ(EvProfile::from_config(config).max_speed_kmh, 200.0f);
}

TEST(EvProfileFromConfig, LimitsOfTheVehicleValues) {
  struct Case {
    float drive_factor;
    float expected_drive_factor;
    std::uint32_t min_out_degree;
    std::uint32_t expected_min_out_degree;
    float delay;
    float expected_delay;
  };
  // Traced limits: the drive factor is clamped to [0.3, 1.0], the minimum out-degree is raised to
  // at least 2, the delay is raised to at least 0, and class factors below 1.0 become 1.0.
  for (const Case& c : {Case{0.1f, 0.3f, 1, 2, -2.0f, 0.0f}, Case{1.7f, 1.0f, 0, 2, 5.0f, 5.0f},
                        Case{0.5f, 0.5f, 4, 4, 0.0f, 0.0f}}) {
    EvConfig config;
    config.forecast_drive_speed_factor = c.drive_factor;
    config.forecast_intersection_min_out_degree = c.min_out_degree;
    config.forecast_intersection_delay_s = c.delay;
    config.road_class_factors = {{"residential", 0.5f}, {"motorway", 2.0f}};
    config.time_weight = -1.0f;
    const EvProfile profile = EvProfile::from_config(config);
    EXPECT_EQ(profile.forecast_drive_speed_factor, c.expected_drive_factor);
    EXPECT_EQ(profile.forecast_intersection_min_out_degree, c.expected_min_out_degree);
    EXPECT_EQ(profile.forecast_intersection_delay_s, c.expected_delay);
    EXPECT_EQ(profile.road_class_factors.at("residential"), 1.0f);
    EXPECT_EQ(profile.road_class_factors.at("motorway"), 2.0f);
    EXPECT_EQ(profile.time_weight, -1.0f);  // not limited
  }
}

TEST(EvProfileCost, UnclassifiedEdgeWorkedExample) {
  const EvProfile profile = EvProfile::from_config(EvConfig{});
  // 40 km/h and factor 1.15: (180 Wh base + 20.6 aero + 90 s x 4.5 time) x 1.15.
  const float v = 40.0f / 3.6f;
  // At 40 km/h v is about 11.1 m/s. The aero term is 1000 x 0.6 v^2 / 3600 ≈ 20.6 Wh and the time
  // term is 90 s x 4.5 = 405. The result is (180 + 20.6 + 405) x 1.15 ≈ 696.4.
  const float expected = ((180.0f + 1000.0f * (v * (0.6f * v)) / 3600.0f) + 1000.0f * 4.5f / v) * 1.15f;
  EXPECT_FLOAT_EQ(cost_of(profile, std::nullopt), expected);
  // A missing class costs the same as "unclassified".
  EXPECT_EQ(cost_of(profile, std::nullopt), cost_of(profile, "unclassified"));
  EXPECT_NEAR(cost_of(profile, std::nullopt), 696.4f, 0.1f);
}

TEST(EvProfileCost, SearchUsesTheFasterSpeedCappedAndEnergyTheSlower) {
  const EvProfile profile = EvProfile::from_config(EvConfig{});
  // 130 km/h on a primary road: the cost drives at min(max(130, 80), 120) = 120 km/h.
  EXPECT_EQ(cost_of(profile, "primary", 130.0f), cost_of(profile, "primary", 120.0f));
  EXPECT_NE(cost_of(profile, "primary", 130.0f), cost_of(profile, "primary"));
  // The energy drives at min(130, 80) = 80 km/h.
  EXPECT_EQ(energy_of(profile, "primary", 130.0f), energy_of(profile, "primary"));
  // A 50 km/h limit uses less energy than the default 80 km/h, because the aero term grows with
  // speed.
  EXPECT_LT(energy_of(profile, "primary", 50.0f), energy_of(profile, "primary"));
}

TEST(EvProfileCost, SteepDownhillFloorsAtOneTenth) {
  EvProfile profile = EvProfile::from_config(EvConfig{});
  // Falling from 500 m to 100 m over 100 m gives negative potential energy. The cost is floored at
  // 0.1 instead of going to zero or below.
  const auto cost = profile.compute_cost_inline("residential", std::nullopt, false, std::nullopt, 100.0f,
                                                500.0f, 100.0f, true);
  EXPECT_EQ(cost, 0.1f);
  EXPECT_LT(profile.potential_energy_wh(500.0f, 100.0f, true), 0.0f);
  const auto energy = [&] {
    return profile.compute_energy_inline("residential", std::nullopt, true, 100.0f, 500.0f, 100.0f);
  };
  EXPECT_EQ(energy(), 0.1f);
  profile.energy_scale = 0.5;  // 0.05 is raised to 0.1 again
  EXPECT_EQ(energy(), 0.1f);
  // At 3.0 the floored 0.1 becomes 0.3, so the floor applies before scaling as well as after it.
  profile.energy_scale = 3.0;
  EXPECT_EQ(energy(), 0.1f * 3.0f);
}

TEST(EvProfileCost, ElevationTermsAndPerRequestFactors) {
  EvProfile profile = EvProfile::from_config(EvConfig{});
  // 100 m up with 2000 kg: 100 x 19620 / (0.9 x 3600) Wh.
  EXPECT_FLOAT_EQ(profile.potential_energy_wh(0.0f, 100.0f, true), 100.0f * 19620.0f / (0.9f * 3600.0f));
  EXPECT_EQ(profile.potential_energy_wh(0.0f, 100.0f, false), 0.0f);
  const auto uphill = [&] {
    return profile.compute_energy_inline("motorway", std::nullopt, true, 1000.0f, 0.0f, 50.0f);
  };
  const float before = uphill();
  // Doubling uphill_energy_factor raises the energy of a 50 m climb.
  profile.uphill_energy_factor = 2.0;
  EXPECT_GT(uphill(), before);
  // The per-request factors and the speed cap never change the search cost.
  const float cost_before = cost_of(profile, "motorway");
  profile.speed_cap_kmh = 60.0f;
  profile.energy_scale = 2.0;
  EXPECT_EQ(cost_of(profile, "motorway"), cost_before);
  EXPECT_EQ(energy_of(profile, "motorway"), energy_of(profile, "trunk_link"));  // both at 60 km/h
}

TEST(EvProfileCost, TimeWeightZeroRemovesTheTimeTerm) {
  EvConfig config;
  config.time_weight = 0.0f;
  const EvProfile profile = EvProfile::from_config(config);
  const float v = 120.0f / 3.6f;
  // With no time term the cost is the base plus the aero term at 120 km/h, which holds only while
  // the default motorway factor is 1.0.
  EXPECT_FLOAT_EQ(cost_of(profile, "motorway"), 180.0f + 1000.0f * (v * (0.6f * v)) / 3600.0f);
  config.time_weight = -3.0f;
  // A negative weight costs the same as zero, so the time term is dropped, not subtracted.
  EXPECT_EQ(cost_of(EvProfile::from_config(config), "motorway"), cost_of(profile, "motorway"));
}

TEST(EvProfileCost, TollAvoidancePerCountry) {
  EvProfile profile = EvProfile::from_config(EvConfig{});
  const auto toll_cost = [&](bool toll, std::optional<std::string_view> country) {
    return profile.compute_cost_inline("motorway", std::nullopt, toll, country, 1000.0f, 0.0f, 0.0f, false);
  };
  const float normal = cost_of(profile, "motorway");
  // Avoidance needs a toll edge, a country present in the map and a true entry for it; any other
  // combination costs as normal.
  EXPECT_EQ(toll_cost(true, "AT"), normal);  // empty map
  profile.toll_avoid_by_country = {{"AT", true}, {"DE", false}};
  EXPECT_EQ(toll_cost(true, "AT"), kImpassableCost);
  EXPECT_EQ(toll_cost(true, "DE"), normal);
  EXPECT_EQ(toll_cost(true, "FR"), normal);
  EXPECT_EQ(toll_cost(true, std::nullopt), normal);
  EXPECT_EQ(toll_cost(false, "AT"), normal);
  EXPECT_EQ(profile.compute_energy_inline("motorway", std::nullopt, false, 1000.0f, 0.0f, 0.0f),
            energy_of(profile, "motorway"));
}

TEST(EvProfileClassFactor, LookupRules) {
  EvProfile profile = EvProfile::from_config(EvConfig{});
  // The lookup clamps factors to at least 1.0 when it reads them, so factors set after from_config
  // are limited too.
  EXPECT_EQ(profile.road_class_factor(std::nullopt), 1.15f);
  EXPECT_EQ(profile.road_class_factor("living_street"), 1.55f);
  EXPECT_EQ(profile.road_class_factor("bridleway"), 1.18f);
  profile.road_class_factors["service"] = 0.25f;  // set after building: still at least 1.0
  EXPECT_EQ(profile.road_class_factor("service"), 1.0f);
}

TEST(CarProfileCost, SecondsMetresAndTolls) {
  CarProfile car;
  car.speed_table = {{"primary", 90.0f}, {"unclassified", 36.0f}};
  car.road_class_factors = {{"primary", 0.5f}};
  // Car cost is in seconds: 1000 m at 90 km/h is 40 s, times the factor 0.5 gives 20. A 45 km/h
  // limit gives 80 s x 0.5 = 40, taking the smaller of limit and table speed.
  EXPECT_FLOAT_EQ(car.compute_cost_inline("primary", std::nullopt, false, std::nullopt, 1000.0f), 20.0f);
  EXPECT_FLOAT_EQ(car.compute_cost_inline("primary", 45.0f, false, std::nullopt, 1000.0f),
                  40.0f);  // the smaller
  // A missing class uses unclassified's 36 km/h, which is 100 s. "service" is not in the table and
  // gives 120 s, matching 30 km/h, the maximum an empty table reports.
  EXPECT_FLOAT_EQ(car.compute_cost_inline(std::nullopt, std::nullopt, false, std::nullopt, 1000.0f), 100.0f);
  EXPECT_FLOAT_EQ(car.compute_cost_inline("service", std::nullopt, false, std::nullopt, 1000.0f), 120.0f);
  EXPECT_DOUBLE_EQ(car.max_speed_ms(), 90.0 / 3.6);
  car.toll_avoid_by_country = {{"CH", true}};
  EXPECT_EQ(car.compute_cost_inline("primary", std::nullopt, true, "CH", 1000.0f), kImpassableCost);
  car.distance_only = true;
  // distance_only makes the cost the edge length in metres, ignoring the limit and the factor.
  EXPECT_EQ(car.compute_cost_inline("primary", 45.0f, false, std::nullopt, 1234.5f), 1234.5f);
  EXPECT_DOUBLE_EQ(CarProfile{}.max_speed_ms(), 30.0 / 3.6);
}

TEST(RoutingProfile, CopiesShareNothing) {
  const RoutingProfile shared = EvProfile::from_config(EvConfig{});
  RoutingProfile copy = shared;
  // Changing a copy's maps through ev() leaves the original as it was, so each copy holds its own
  // profile; car() is null for an EV profile.
  copy.ev()->toll_avoid_by_country["AT"] = true;
  copy.ev()->speed_table["motorway"] = 10.0f;
  EXPECT_TRUE(shared.ev()->toll_avoid_by_country.empty());
  EXPECT_EQ(shared.ev()->speed_table.at("motorway"), 120.0f);
  EXPECT_EQ(shared.car(), nullptr);
}

}  // namespace
}  // namespace ventaro_routing
