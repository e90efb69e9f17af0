#pragma once

// The vehicle record: mass, battery, consumption model, routing preferences, charging limits
// and plugs, and the tuning of the state-of-charge forecast. It holds the values as read;
// limits and fallbacks for absent optional values are applied by its consumers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ventaro_routing {

struct EvConfig {
  std::optional<std::string> name;
  float vehicle_mass_kg = 2000.0f;
  float battery_capacity_kwh = 75.0f;
  float base_consumption_wh_per_km = 180.0f;
  float regen_efficiency = 0.65f;
  float motor_efficiency = 0.9f;
  float aero_factor = 0.6f;
  std::optional<float> time_weight;
  // Keyed by road-class name; overlay the profile's built-in tables.
  std::map<std::string, float> road_class_factors;
  std::map<std::string, float> speed_table;  // km/h
  std::optional<float> initial_charge_kwh;
  std::optional<float> min_charge_kwh;
  float charge_target_pct = 0.8f;  // a fraction: 0.8 means 80 %
  std::optional<float> max_charge_power_kw;
  std::vector<std::string> plug_types;
  std::optional<float> forecast_drive_speed_factor;
  std::optional<float> forecast_intersection_delay_s;
  std::optional<std::uint32_t> forecast_intersection_min_out_degree;

  // The record used when no vehicle file is given: every key at its absent value.
  [[nodiscard]] static EvConfig defaults() { return EvConfig{}; }

  bool operator==(const EvConfig&) const = default;
};

}  // namespace ventaro_routing

namespace ventaro_routing {

// Maps one YAML document onto the record. Keys are matched exactly; unknown keys are skipped
// with their values, a repeated key is an error, and a document without content gives the
// defaults. Throws `Error` with the reader's description of the first fault, also when the
// text holds more than one document.
[[nodiscard]] EvConfig ev_config_from_yaml(std::string_view text);

}  // namespace ventaro_routing
