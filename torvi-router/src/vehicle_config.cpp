#include "torvi_router/vehicle_config.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "ventaro_routing/error.hpp"
#include "ventaro_routing/io.hpp"
#include "ventaro_routing/utf8.hpp"

namespace torvi_router {

using ventaro_routing::Error;
using ventaro_routing::EvConfig;

namespace {

// Every state-of-charge figure of a plan divides by the capacity: a vehicle without a
// positive, finite one could only be planned with figures that mean nothing.
void require_usable_battery(const EvConfig& config) {
  const float capacity = config.battery_capacity_kwh;
  if (!(std::isfinite(capacity) && capacity > 0.0f)) {
    throw Error(fmt::format("battery_capacity_kwh must be a finite number above 0, got {}", capacity));
  }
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
    require_usable_battery(config);
    return config;
  });
}

}  // namespace torvi_router
