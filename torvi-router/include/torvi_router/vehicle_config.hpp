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
// record or its battery capacity is not a finite number above 0.
[[nodiscard]] ventaro_routing::EvConfig load_ev_config_yaml(const std::filesystem::path& path);

}  // namespace torvi_router
