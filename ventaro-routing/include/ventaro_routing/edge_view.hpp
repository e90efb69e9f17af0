#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ventaro_routing::graph {

// One edge decoded by value from its record. Nothing in it points into the file: the
// road class and country are the vocabularies' constant texts.
struct EdgeView {
  std::uint32_t target = 0;
  float length_m = 0.0f;
  std::optional<std::string_view> road_class;  // a ROAD_CLASS_NAMES entry
  std::uint8_t speed_limit_kmh = 0;            // 0: no posted limit
  std::optional<std::string_view> country;     // a COUNTRY_CODES entry
  float elev_from_m = 0.0f;                    // decoded whatever has_elevation says
  float elev_to_m = 0.0f;
  bool has_elevation = false;
  bool toll = false;
  std::uint8_t access = 0;  // 0..7; the route search gives each class its rule
  bool flag_bit1 = false;
  bool flag_bit2 = false;
  std::uint32_t ref_label = 0;  // 1-based label indices, 0 = none
  std::uint32_t name_label = 0;
  std::uint32_t dest_label = 0;
  std::uint32_t dest_ref_label = 0;
  std::uint8_t lanes = 0;
};

}  // namespace ventaro_routing::graph
