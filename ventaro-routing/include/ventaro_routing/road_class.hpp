#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ventaro_routing::graph {

// Road-class code of an edge record -> name. The profiles key their tables by these
// names, so the names are the interface; codes 14 and above mean "no class".
inline constexpr std::array<std::string_view, 14> ROAD_CLASS_NAMES = {
    "motorway",     "motorway_link", "trunk",          "trunk_link",   "primary",
    "primary_link", "secondary",     "secondary_link", "tertiary",     "tertiary_link",
    "unclassified", "residential",   "service",        "living_street"};

[[nodiscard]] constexpr std::optional<std::string_view> road_class_name(std::uint8_t code) {
  if (code >= ROAD_CLASS_NAMES.size()) return std::nullopt;
  return ROAD_CLASS_NAMES[code];
}

}  // namespace ventaro_routing::graph
