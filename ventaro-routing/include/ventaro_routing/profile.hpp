#pragma once

// Routing profiles: what one road edge costs the route search, the energy it takes,
// and the speed bound of the search heuristic. The server builds one EV profile from
// the vehicle record; the car variant exists for callers that route by time or length.

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ventaro_routing/config.hpp"

namespace ventaro_routing {

// An edge cost of this value (the largest finite 32-bit float) or more is impassable.
inline constexpr float kImpassableCost = std::numeric_limits<float>::max();

// Road class an edge without one is looked up as, and the speed of a class a table lacks.
inline constexpr std::string_view kUnclassifiedRoadClass = "unclassified";
inline constexpr float kMissingClassSpeedKmh = 30.0f;

// String-keyed tables allow lookups by string_view without building a string.
using SpeedTable = std::map<std::string, float, std::less<>>;    // road class -> km/h
using FactorTable = std::map<std::string, float, std::less<>>;   // road class -> cost multiplier
using TollAvoidance = std::map<std::string, bool, std::less<>>;  // country code -> avoid its tolls

SpeedTable default_speed_table();
FactorTable default_road_class_factors();

// The speed of a road class: an absent class counts as "unclassified", a class the table
// lacks runs at 30 km/h.
float class_speed_kmh(const SpeedTable& table, std::optional<std::string_view> road_class);

// True when the edge is a toll road in a country whose tolls are avoided.
bool toll_is_avoided(const TollAvoidance& avoid, bool toll, std::optional<std::string_view> country);

// Posted speed limit of an edge as the profiles take it: the graph's 0 means none.
inline std::optional<float> posted_speed_limit(unsigned speed_limit_kmh) {
  if (speed_limit_kmh == 0) return std::nullopt;
  return static_cast<float>(speed_limit_kmh);
}

struct EvProfile {
  std::string name;
  std::optional<float> speed_cap_kmh;  // per request; enters the energy only
  SpeedTable speed_table;
  TollAvoidance toll_avoid_by_country;  // per request
  FactorTable road_class_factors;
  double energy_scale = 1.0;  // per request; the three factors enter the energy only
  double uphill_energy_factor = 1.0;
  double downhill_energy_factor = 1.0;
  float vehicle_mass_kg = 0.0f;
  float battery_capacity_kwh = 0.0f;
  float base_consumption_wh_per_km = 0.0f;
  float regen_efficiency = 0.0f;
  float motor_efficiency = 0.0f;
  float aero_factor = 0.0f;
  float time_weight = 0.0f;  // cost units per second of travel
  float max_speed_kmh = 0.0f;
  float forecast_drive_speed_factor = 0.0f;
  float forecast_intersection_delay_s = 0.0f;
  std::uint32_t forecast_intersection_min_out_degree = 0;

  static EvProfile from_config(const EvConfig& config);

  // Search cost of an edge; kImpassableCost for a toll road whose country is avoided.
  [[nodiscard]] float compute_cost_inline(std::optional<std::string_view> road_class,
                                          std::optional<float> speed_limit_kmh, bool toll,
                                          std::optional<std::string_view> country, float length_m,
                                          float elev_from_m, float elev_to_m, bool has_elevation) const {
    if (toll_is_avoided(toll_avoid_by_country, toll, country)) return kImpassableCost;
    return search_cost(class_speed_kmh(speed_table, road_class), road_class_factor(road_class),
                       speed_limit_kmh, length_m, elev_from_m, elev_to_m, has_elevation);
  }

  // Energy to drive an edge in Wh, at least 0.1; tolls play no part.
  [[nodiscard]] float compute_energy_inline(std::optional<std::string_view> road_class,
                                            std::optional<float> speed_limit_kmh, bool has_elevation,
                                            float length_m, float elev_from_m, float elev_to_m) const {
    return energy(class_speed_kmh(speed_table, road_class), speed_limit_kmh, has_elevation, length_m,
                  elev_from_m, elev_to_m);
  }

  // Cost multiplier of a road class, at least 1.0; 1.18 for a name the table lacks.
  [[nodiscard]] float road_class_factor(std::optional<std::string_view> road_class) const;

  // The arithmetic of the two edge functions once the class values are looked up, so that
  // callers which resolve the tables per road class get exactly the same figures.
  [[nodiscard]] float search_cost(float class_speed, float class_factor, std::optional<float> speed_limit_kmh,
                                  float length_m, float elev_from_m, float elev_to_m,
                                  bool has_elevation) const {
    const float km = length_m / 1000.0f;
    const float pe = potential_energy_wh(elev_from_m, elev_to_m, has_elevation);
    float speed = class_speed;
    if (speed_limit_kmh) speed = std::fmax(*speed_limit_kmh, speed);
    speed = std::fmin(speed, max_speed_kmh);
    const float v = speed / 3.6f;
    const float aero = length_m * (v * (aero_factor * v)) / 3600.0f;
    const float time = time_weight > 0.0f ? length_m * time_weight / v : 0.0f;
    const float cost = (((km * base_consumption_wh_per_km) + pe) + aero + time) * class_factor;
    return std::fmax(cost, 0.1f);
  }

  [[nodiscard]] float energy(float class_speed, std::optional<float> speed_limit_kmh, bool has_elevation,
                             float length_m, float elev_from_m, float elev_to_m) const {
    const float km = length_m / 1000.0f;
    float pe = 0.0f;
    if (has_elevation) {
      const float dh = elev_to_m - elev_from_m;
      const double factor = dh > 0.0f ? uphill_energy_factor : downhill_energy_factor;
      pe = potential_energy_wh(elev_from_m, elev_to_m, true) * static_cast<float>(factor);
    }
    float speed = class_speed;
    if (speed_limit_kmh) speed = std::fmin(*speed_limit_kmh, speed);
    if (speed_cap_kmh && *speed_cap_kmh > 0.0f) speed = std::fmin(speed, *speed_cap_kmh);
    const float v = speed / 3.6f;
    const float aero = length_m * (v * (aero_factor * v)) / 3600.0f;
    const float raw = std::fmax(((km * base_consumption_wh_per_km) + pe) + aero, 0.1f);
    return std::fmax(raw * static_cast<float>(energy_scale), 0.1f);
  }

  // Energy of climbing (or, regenerated, of descending) an edge; negative downhill.
  [[nodiscard]] float potential_energy_wh(float elev_from_m, float elev_to_m, bool has_elevation) const {
    if (!has_elevation) return 0.0f;
    const float dh = elev_to_m - elev_from_m;
    const float pe = dh * (vehicle_mass_kg * 9.81f);
    if (dh > 0.0f) return pe / (motor_efficiency * 3600.0f);
    return pe * regen_efficiency / 3600.0f;
  }
};

struct CarProfile {
  std::string name;
  SpeedTable speed_table;
  FactorTable road_class_factors;  // multiplies the travel time; 1.0 for a missing class
  TollAvoidance toll_avoid_by_country;
  bool distance_only = false;  // cost in metres instead of seconds

  // Travel time in seconds (or the length with distance_only); kImpassableCost for an
  // avoided toll road.
  [[nodiscard]] float compute_cost_inline(std::optional<std::string_view> road_class,
                                          std::optional<float> speed_limit_kmh, bool toll,
                                          std::optional<std::string_view> country, float length_m) const {
    if (toll_is_avoided(toll_avoid_by_country, toll, country)) return kImpassableCost;
    return search_cost(class_speed_kmh(speed_table, road_class), road_class_factor(road_class),
                       speed_limit_kmh, length_m);
  }

  [[nodiscard]] float road_class_factor(std::optional<std::string_view> road_class) const;

  // The largest of 30 km/h and every speed of the table, in m/s.
  [[nodiscard]] double max_speed_ms() const;

  // The arithmetic of compute_cost_inline once the class values are looked up.
  [[nodiscard]] float search_cost(float class_speed, float class_factor, std::optional<float> speed_limit_kmh,
                                  float length_m) const {
    if (distance_only) return length_m;
    float speed = class_speed;
    if (speed_limit_kmh) speed = std::fmin(*speed_limit_kmh, speed);
    const float seconds = (length_m / 1000.0f) / speed * 3600.0f;
    return seconds * class_factor;
  }
};

// The search profile: an EV or a car profile. A plain value; copies share nothing.
class RoutingProfile {
 public:
  RoutingProfile(EvProfile ev) : variant_(std::move(ev)) {}     // NOLINT(google-explicit-constructor)
  RoutingProfile(CarProfile car) : variant_(std::move(car)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] const EvProfile* ev() const { return std::get_if<EvProfile>(&variant_); }
  [[nodiscard]] EvProfile* ev() { return std::get_if<EvProfile>(&variant_); }
  [[nodiscard]] const CarProfile* car() const { return std::get_if<CarProfile>(&variant_); }
  [[nodiscard]] CarProfile* car() { return std::get_if<CarProfile>(&variant_); }

  // Calls `visitor` with the EvProfile or CarProfile held.
  template <class Visitor>
  decltype(auto) visit(Visitor&& visitor) const {
    return std::visit(std::forward<Visitor>(visitor), variant_);
  }

 private:
  std::variant<EvProfile, CarProfile> variant_;
};

}  // namespace ventaro_routing
