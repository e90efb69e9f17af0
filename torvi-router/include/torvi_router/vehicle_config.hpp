#pragma once

// Finding and reading the vehicle file, a YAML description of the vehicle.

#include <filesystem>
#include <string_view>

#include "ventaro_routing/config.hpp"

namespace torvi_router {

// Reads "<config_dir>/vehicles/<name>.yaml". Each part joins as a path component, so an
// absolute name replaces the folder part.
[[nodiscard]] ventaro_routing::EvConfig load_ev_config_named(const std::filesystem::path& config_dir,
                                                             std::string_view name);

// Reads one vehicle file. Errors carry the context "read vehicle YAML <path>" when the file
// cannot be read as UTF-8 text, and "parse vehicle YAML <path>" when it does not map onto the
// record or holds a number that is not finite or a charging value out of its range (capacity
// and charging power above 0, `charge_target_pct` above 0 and at most 1, `min_charge_kwh`
// from 0 to the capacity); the cause then names the key.
[[nodiscard]] ventaro_routing::EvConfig load_ev_config_yaml(const std::filesystem::path& path);

}  // namespace torvi_router
