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

// The fields of an edge record that a route search reads, as stored: the road class and
// country as their codes, so that per-class and per-country tables are indexed directly.
struct SearchEdge {
  std::uint32_t target = 0;
  float length_m = 0.0f;
  std::uint8_t road_class_code = 0;  // 14 and above: no class
  std::uint8_t speed_limit_kmh = 0;  // 0: no posted limit
  std::uint8_t country_number = 0;   // 1..46, else none
  std::uint8_t flags = 0;            // the record's flag byte
  float elev_from_m = 0.0f;
  float elev_to_m = 0.0f;

  [[nodiscard]] bool toll() const { return (flags & 0x01U) != 0; }
  [[nodiscard]] bool has_elevation() const { return (flags & 0x08U) != 0; }
  [[nodiscard]] std::uint8_t access() const { return static_cast<std::uint8_t>(flags >> 5); }
};

}  // namespace ventaro_routing::graph
