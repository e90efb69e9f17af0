#pragma once

// A routing profile prepared for one search: the string-keyed tables are looked up once
// per road class and country rather than once per edge, giving exactly the figures of the
// profile's own edge functions. Each type also gives the search heuristic's cost bound.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ventaro_routing/country.hpp"
#include "ventaro_routing/edge_view.hpp"
#include "ventaro_routing/profile.hpp"
#include "ventaro_routing/road_class.hpp"

namespace ventaro_routing {

// Index of an edge's road class into a per-class table: the vocabulary code, or the
// code count for an edge without a class. Found from the name's length and first letter,
// which differ for every vocabulary name, then confirmed.
inline std::optional<std::size_t> road_class_slot(std::optional<std::string_view> road_class) {
  constexpr std::size_t kNoClass = graph::ROAD_CLASS_NAMES.size();
  if (!road_class) return kNoClass;
  const std::string_view name = *road_class;
  if (name.empty()) return std::nullopt;
  std::size_t code = kNoClass;
  switch (name.size() * 256 + static_cast<unsigned char>(name[0])) {
    case 8 * 256 + 'm':
      code = 0;
      break;
    case 13 * 256 + 'm':
      code = 1;
      break;
    case 5 * 256 + 't':
      code = 2;
      break;
    case 10 * 256 + 't':
      code = 3;
      break;
    case 7 * 256 + 'p':
      code = 4;
      break;
    case 12 * 256 + 'p':
      code = 5;
      break;
    case 9 * 256 + 's':
      code = 6;
      break;
    case 14 * 256 + 's':
      code = 7;
      break;
    case 8 * 256 + 't':
      code = 8;
      break;
    case 13 * 256 + 't':
      code = 9;
      break;
    case 12 * 256 + 'u':
      code = 10;
      break;
    case 11 * 256 + 'r':
      code = 11;
      break;
    case 7 * 256 + 's':
      code = 12;
      break;
    case 13 * 256 + 'l':
      code = 13;
      break;
    default:
      return std::nullopt;
  }
  if (graph::ROAD_CLASS_NAMES[code] != name) return std::nullopt;
  return code;
}

// Class values of a profile for every vocabulary class and for "no class".
template <class Value>
using PerRoadClass = std::array<Value, graph::ROAD_CLASS_NAMES.size() + 1>;

// The countries whose tolls a profile avoids, as a table over two upper-case letters.
class TollTable {
 public:
  explicit TollTable(const TollAvoidance& avoid) : avoid_(&avoid) {
    for (const auto& [code, avoided] : avoid) {
      if (const auto index = letter_pair_index(code)) avoided_[*index] = avoided;
    }
    for (std::size_t number = 0; number < avoided_by_number_.size(); ++number) {
      avoided_by_number_[number] =
          toll_is_avoided(avoid, true, graph::country_code(static_cast<std::uint8_t>(number)));
    }
  }

  // For a stored edge: its toll flag and country number.
  [[nodiscard]] bool avoids(const graph::SearchEdge& edge) const {
    return edge.toll() && avoided_by_number_[edge.country_number];
  }

  [[nodiscard]] bool avoids(const graph::EdgeView& edge) const {
    if (!edge.toll || !edge.country || avoid_->empty()) return false;
    if (const auto index = letter_pair_index(*edge.country)) return avoided_[*index];
    return toll_is_avoided(*avoid_, edge.toll, edge.country);
  }

 private:
  static std::optional<std::size_t> letter_pair_index(std::string_view code) {
    if (code.size() != 2 || code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z')
      return std::nullopt;
    return static_cast<std::size_t>(code[0] - 'A') * 26 + static_cast<std::size_t>(code[1] - 'A');
  }

  const TollAvoidance* avoid_;
  std::array<bool, 26 * 26> avoided_{};
  std::array<bool, 256> avoided_by_number_{};  // by stored country number; none for 0 and above 46
};

// The per-class table slot of a stored road-class code.
inline std::size_t road_class_slot(std::uint8_t code) {
  return std::min<std::size_t>(code, graph::ROAD_CLASS_NAMES.size());
}

// The EV profile's search cost per edge. Refers to the profile, which must outlive it.
class EvEdgeCost {
 public:
  explicit EvEdgeCost(const EvProfile& profile) : profile_(&profile), tolls_(profile.toll_avoid_by_country) {
    for (std::size_t code = 0; code <= graph::ROAD_CLASS_NAMES.size(); ++code) {
      const auto name = graph::road_class_name(static_cast<std::uint8_t>(code));
      speed_[code] = class_speed_kmh(profile.speed_table, name);
      factor_[code] = profile.road_class_factor(name);
    }
    const double base = static_cast<double>(profile.base_consumption_wh_per_km) * 0.08;
    energy_per_km_bound_ = base;
    time_weight_ = profile.time_weight;
    max_speed_ms_ = static_cast<double>(profile.max_speed_kmh) / 3.6;
  }

  // The same figure as EvProfile::compute_cost_inline for the edge.
  [[nodiscard]] float cost(const graph::EdgeView& edge) const {
    if (tolls_.avoids(edge)) return kImpassableCost;
    const auto slot = road_class_slot(edge.road_class);
    if (!slot) {
      return profile_->compute_cost_inline(edge.road_class, posted_speed_limit(edge.speed_limit_kmh),
                                           edge.toll, edge.country, edge.length_m, edge.elev_from_m,
                                           edge.elev_to_m, edge.has_elevation);
    }
    return profile_->search_cost(speed_[*slot], factor_[*slot], posted_speed_limit(edge.speed_limit_kmh),
                                 edge.length_m, edge.elev_from_m, edge.elev_to_m, edge.has_elevation);
  }

  // The same figure for a stored edge.
  [[nodiscard]] float cost(const graph::SearchEdge& edge) const {
    if (tolls_.avoids(edge)) return kImpassableCost;
    const std::size_t slot = road_class_slot(edge.road_class_code);
    return profile_->search_cost(speed_[slot], factor_[slot], posted_speed_limit(edge.speed_limit_kmh),
                                 edge.length_m, edge.elev_from_m, edge.elev_to_m, edge.has_elevation());
  }

  // Estimated cost over a straight-line distance: a share of the base consumption plus
  // the time weight at the profile's top speed.
  [[nodiscard]] double heuristic(double distance_m) const {
    return distance_m * energy_per_km_bound_ / 1000.0 +
           distance_m * static_cast<double>(time_weight_) / max_speed_ms_;
  }

 private:
  const EvProfile* profile_;
  TollTable tolls_;
  PerRoadClass<float> speed_{};
  PerRoadClass<float> factor_{};
  double energy_per_km_bound_ = 0.0;
  float time_weight_ = 0.0f;
  double max_speed_ms_ = 0.0;
};

// The car profile's search cost per edge. Refers to the profile, which must outlive it.
class CarEdgeCost {
 public:
  explicit CarEdgeCost(const CarProfile& profile)
      : profile_(&profile), tolls_(profile.toll_avoid_by_country), max_speed_ms_(profile.max_speed_ms()) {
    for (std::size_t code = 0; code <= graph::ROAD_CLASS_NAMES.size(); ++code) {
      const auto name = graph::road_class_name(static_cast<std::uint8_t>(code));
      speed_[code] = class_speed_kmh(profile.speed_table, name);
      factor_[code] = profile.road_class_factor(name);
    }
  }

  // The same figure as CarProfile::compute_cost_inline for the edge.
  [[nodiscard]] float cost(const graph::EdgeView& edge) const {
    if (tolls_.avoids(edge)) return kImpassableCost;
    const auto slot = road_class_slot(edge.road_class);
    if (!slot) {
      return profile_->compute_cost_inline(edge.road_class, posted_speed_limit(edge.speed_limit_kmh),
                                           edge.toll, edge.country, edge.length_m);
    }
    return profile_->search_cost(speed_[*slot], factor_[*slot], posted_speed_limit(edge.speed_limit_kmh),
                                 edge.length_m);
  }

  // The same figure for a stored edge.
  [[nodiscard]] float cost(const graph::SearchEdge& edge) const {
    if (tolls_.avoids(edge)) return kImpassableCost;
    const std::size_t slot = road_class_slot(edge.road_class_code);
    return profile_->search_cost(speed_[slot], factor_[slot], posted_speed_limit(edge.speed_limit_kmh),
                                 edge.length_m);
  }

  // Metres with distance_only, else seconds at the profile's top speed.
  [[nodiscard]] double heuristic(double distance_m) const {
    return profile_->distance_only ? distance_m : distance_m / max_speed_ms_;
  }

 private:
  const CarProfile* profile_;
  TollTable tolls_;
  double max_speed_ms_;
  PerRoadClass<float> speed_{};
  PerRoadClass<float> factor_{};
};

// Calls `body` with the prepared cost of the profile's variant, so that a search is
// compiled once per variant and its inner loop calls no virtual function.
template <class Body>
decltype(auto) with_edge_cost(const RoutingProfile& profile, Body&& body) {
  if (const EvProfile* ev = profile.ev()) return body(EvEdgeCost(*ev));
  return body(CarEdgeCost(*profile.car()));
}

}  // namespace ventaro_routing
