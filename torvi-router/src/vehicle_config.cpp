#include "torvi_router/vehicle_config.hpp"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ventaro_routing/error.hpp"
#include "ventaro_routing/io.hpp"
#include "ventaro_routing/utf8.hpp"

namespace torvi_router {

using ventaro_routing::Error;
using ventaro_routing::EvConfig;

namespace {

void require_finite(std::string_view key, float value) {
  if (!std::isfinite(value)) throw Error(fmt::format("{} must be a finite number, got {}", key, value));
}

void require_finite(std::string_view key, const std::optional<float>& value) {
  if (value) require_finite(key, *value);
}

void require_finite(std::string_view key, const std::map<std::string, float>& values) {
  for (const auto& [name, value] : values) require_finite(fmt::format("{}.{}", key, name), value);
}

void require_above_zero(std::string_view key, float value) {
  if (!(std::isfinite(value) && value > 0.0f)) {
    throw Error(fmt::format("{} must be a finite number above 0, got {}", key, value));
  }
}

// The charging values feed every state-of-charge figure of a plan: the capacity is divided
// by, the target is where every stop leaves, the reserve is what a plan must keep, and the
// power sets every stop's duration. Out of these ranges the figures would mean nothing. A
// reserve above the target stays allowed: the planner reports what it cannot reach.
void require_usable_charging(const EvConfig& config) {
  const float capacity = config.battery_capacity_kwh;
  if (const auto reserve = config.min_charge_kwh; reserve && !(*reserve >= 0.0f && *reserve <= capacity)) {
    throw Error(fmt::format("min_charge_kwh must be a number from 0 to battery_capacity_kwh ({}), got {}",
                            capacity, *reserve));
  }
  const float target = config.charge_target_pct;
  if (!(target > 0.0f && target <= 1.0f)) {
    throw Error(fmt::format("charge_target_pct must be a number above 0 and at most 1, got {}", target));
  }
  if (const auto power = config.max_charge_power_kw) require_above_zero("max_charge_power_kw", *power);
}

// Every number of the file, in the order of its keys, is finite and the charging values lie
// in their ranges; the first that does not names its key.
void require_usable_numbers(const EvConfig& config) {
  require_finite("vehicle_mass_kg", config.vehicle_mass_kg);
  require_above_zero("battery_capacity_kwh", config.battery_capacity_kwh);
  require_finite("base_consumption_wh_per_km", config.base_consumption_wh_per_km);
  require_finite("regen_efficiency", config.regen_efficiency);
  require_finite("motor_efficiency", config.motor_efficiency);
  require_finite("aero_factor", config.aero_factor);
  require_finite("time_weight", config.time_weight);
  require_finite("road_class_factors", config.road_class_factors);
  require_finite("speed_table", config.speed_table);
  require_finite("initial_charge_kwh", config.initial_charge_kwh);
  require_usable_charging(config);
  require_finite("forecast_drive_speed_factor", config.forecast_drive_speed_factor);
  require_finite("forecast_intersection_delay_s", config.forecast_intersection_delay_s);
}

}  // namespace

EvConfig load_ev_config_named(const std::filesystem::path& config_dir, std::string_view name) {
  return load_ev_config_yaml(config_dir / "vehicles" / (std::string(name) + ".yaml"));
}

EvConfig load_ev_config_yaml(const std::filesystem::path& path) {
  const std::string text = ventaro_routing::with_context("read vehicle YAML " + path.string(), [&] {
    std::string content = ventaro_routing::read_file(path);
    if (!ventaro_routing::is_valid_utf8(content)) throw Error("stream did not contain valid UTF-8");
    return content;
  });
  return ventaro_routing::with_context("parse vehicle YAML " + path.string(), [&] {
    EvConfig config = ventaro_routing::ev_config_from_yaml(text);
    require_usable_numbers(config);
    return config;
  });
}

}  // namespace torvi_router
