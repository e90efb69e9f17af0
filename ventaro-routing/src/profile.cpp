/*
 * Builds the routing profiles' tables. These are the default speeds and cost factors per road
 * class, lookups that fall back when a class is absent, and EvProfile::from_config, which overlays
 * configured entries on the defaults and clamps the tunables. A missing road class is always
 * looked up as kUnclassifiedRoadClass.
 */
#include "ventaro_routing/profile.hpp"

#include <algorithm>

namespace ventaro_routing {

namespace {

// EvProfile::road_class_factor uses this factor for classes absent from its table, whereas
// CarProfile uses 1.0.
constexpr float kUnlistedClassFactor = 1.18f;

std::string_view class_or_unclassified(std::optional<std::string_view> road_class) {
  return road_class.value_or(kUnclassifiedRoadClass);
}

}  // namespace

SpeedTable default_speed_table() {
  return {{"motorway", 120.0f}, {"motorway_link", 80.0f}, {"trunk", 100.0f},       {"trunk_link", 60.0f},
          {"primary", 80.0f},   {"primary_link", 50.0f},  {"secondary", 70.0f},    {"secondary_link", 40.0f},
          {"tertiary", 60.0f},  {"tertiary_link", 30.0f}, {"unclassified", 40.0f}, {"residential", 30.0f},
          {"service", 20.0f},   {"living_street", 10.0f}};
}

FactorTable default_road_class_factors() {
  return {
      {"motorway", 1.0f},     {"motorway_link", 1.0f},  {"trunk", 1.0f},         {"trunk_link", 1.0f},
      {"primary", 1.05f},     {"primary_link", 1.06f},  {"secondary", 1.12f},    {"secondary_link", 1.14f},
      {"tertiary", 1.22f},    {"tertiary_link", 1.24f}, {"unclassified", 1.15f}, {"road", 1.15f},
      {"residential", 1.45f}, {"living_street", 1.55f}, {"service", 1.5f},       {"track", 1.6f}};
}

// A missing class is looked up as unclassified. If that entry is absent too, kMissingClassSpeedKmh
// is returned.
float class_speed_kmh(const SpeedTable& table, std::optional<std::string_view> road_class) {
  const auto found = table.find(class_or_unclassified(road_class));
  return found != table.end() ? found->second : kMissingClassSpeedKmh;
}

// Tolls are avoided only when the edge is tolled, its country is known, and that country maps to
// true. Unlisted countries are not avoided.
bool toll_is_avoided(const TollAvoidance& avoid, bool toll, std::optional<std::string_view> country) {
  if (!toll || !country || avoid.empty()) return false;
  const auto found = avoid.find(*country);
  return found != avoid.end() && found->second;
}

EvProfile EvProfile::from_config(const EvConfig& config) {
  EvProfile profile;
  profile.name = "ev-default";
  profile.speed_table = default_speed_table();
  for (const auto& [road_class, speed] : config.speed_table)
    profile.speed_table.insert_or_assign(road_class, speed);
  profile.road_class_factors = default_road_class_factors();
  for (const auto& [road_class, factor] : config.road_class_factors) {
    // Configured factors are raised to at least 1.0, so a factor of 0.8 becomes 1.0.
    profile.road_class_factors.insert_or_assign(road_class, std::fmax(factor, 1.0f));
  }
  // The maximum starts at kMissingClassSpeedKmh, so it covers the speed that unknown classes
  // receive.
  profile.max_speed_kmh = kMissingClassSpeedKmh;
  for (const auto& [road_class, speed] : profile.speed_table) {
    profile.max_speed_kmh = std::fmax(profile.max_speed_kmh, speed);
  }

  profile.forecast_drive_speed_factor = 0.88f;
  if (const auto factor = config.forecast_drive_speed_factor) {
    // The factor is clamped into [0.3, 1.0]; for example, 1.2 becomes 1.0 and 0.1 becomes 0.3.
    profile.forecast_drive_speed_factor = *factor < 0.3f ? 0.3f : (*factor > 1.0f ? 1.0f : *factor);
  }
  profile.forecast_intersection_delay_s = 3.0f;
  if (const auto delay = config.forecast_intersection_delay_s) {
    // A negative delay becomes 0.
    profile.forecast_intersection_delay_s = std::fmax(*delay, 0.0f);
  }
  profile.forecast_intersection_min_out_degree = 3;
  if (const auto degree = config.forecast_intersection_min_out_degree) {
    // Degrees below 2 are raised to 2.
    profile.forecast_intersection_min_out_degree = std::max<std::uint32_t>(*degree, 2);
  }
  // The time weight is 4.5 when the config gives none.
  profile.time_weight = config.time_weight.value_or(4.5f);

  // The vehicle and battery figures are copied as given, without any clamping.
  profile.vehicle_mass_kg = config.vehicle_mass_kg;
  profile.battery_capacity_kwh = config.battery_capacity_kwh;
  profile.base_consumption_wh_per_km = config.base_consumption_wh_per_km;
  profile.regen_efficiency = config.regen_efficiency;
  profile.motor_efficiency = config.motor_efficiency;
  profile.aero_factor = config.aero_factor;
  return profile;
}

float EvProfile::road_class_factor(std::optional<std::string_view> road_class) const {
  const auto found = road_class_factors.find(class_or_unclassified(road_class));
  // Stored factors are read as at least 1.0, whichever table they came from.
  return found != road_class_factors.end() ? std::fmax(found->second, 1.0f) : kUnlistedClassFactor;
}

float CarProfile::road_class_factor(std::optional<std::string_view> road_class) const {
  const auto found = road_class_factors.find(class_or_unclassified(road_class));
  // Car factors are used exactly as stored, with no lower bound, and unlisted classes use 1.0.
  return found != road_class_factors.end() ? found->second : 1.0f;
}

double CarProfile::max_speed_ms() const {
  float fastest = kMissingClassSpeedKmh;
  for (const auto& [road_class, speed] : speed_table) fastest = std::fmax(fastest, speed);
  // km/h divided by 3.6 gives m/s; for example, 120 km/h becomes about 33.3 m/s.
  return static_cast<double>(fastest) / 3.6;
}

}  // namespace ventaro_routing
