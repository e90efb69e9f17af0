/*
 * Decides which of a charger's connectors fit a vehicle's plugs, and derives from them a charging
 * power and a display text. Plug names are trimmed and lowercased before any comparison, and
 * "type2" and "type2_cable" count as the same plug. A charger with connector offers is judged by
 * those offers alone. Otherwise it is judged by its comma-separated plug list and its own power
 * fields. charger_effective_kw_and_display combines these steps: it takes the best matching power,
 * caps it by an optional maximum, rejects powers under a small floor or NaN, and lists the
 * matching offers for display.
 */
#include "torvi_router/plug_compat.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "torvi_router/white_space.hpp"

namespace torvi_router::soc_forecast {
namespace {

using routing_store::ChargerRecord;
using routing_store::ConnectorOffer;

// Floor in kW below which a charger counts as having no usable power.
constexpr float kMinUsableKw = 0.05f;

// Lowercases ASCII capitals only and leaves all other bytes as they are, e.g. " Type2 " becomes
// "type2".
std::string normalised_plug(std::string_view plug) {
  std::string name(trim_white_space(plug));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return name;
}

// Symmetric, so the order of the two names does not matter.
bool is_type2_pair(std::string_view a, std::string_view b) {
  return (a == "type2" && b == "type2_cable") || (a == "type2_cable" && b == "type2");
}

// Both names normalised.
bool same_plug(std::string_view a, std::string_view b) { return a == b || is_type2_pair(a, b); }

// Splits at every comma, normalises each piece and drops empty ones, e.g. "CCS, ,Type2" gives
// ["ccs", "type2"]; the loop ends on the piece that has no comma after it.
std::vector<std::string> split_plug_types(std::string_view text) {
  std::vector<std::string> names;
  while (true) {
    const std::size_t comma = text.find(',');
    // With no comma left, substr(0, npos) takes the rest of the text.
    std::string name = normalised_plug(text.substr(0, comma));
    if (!name.empty()) names.push_back(std::move(name));
    if (comma == std::string_view::npos) return names;
    text.remove_prefix(comma + 1);
  }
}

// True if any vehicle plug equals any listed name; an empty vehicle list gives false.
bool listed_plugs_match(std::string_view plug_types, std::span<const std::string> vehicle_plugs) {
  const std::vector<std::string> listed = split_plug_types(plug_types);
  return std::any_of(vehicle_plugs.begin(), vehicle_plugs.end(), [&](const std::string& vehicle_plug) {
    const std::string wanted = normalised_plug(vehicle_plug);
    return std::any_of(listed.begin(), listed.end(),
                       [&](const std::string& name) { return same_plug(wanted, name); });
  });
}

// Without connector offers the charger's own power fields are the candidates; the type-2
// maxima count only for a vehicle that takes a type-2 plug.
std::optional<float> power_without_offers(const ChargerRecord& charger,
                                          std::span<const std::string> vehicle_plugs) {
  // An empty vehicle plug list skips this check, so every power field below is a candidate.
  if (!vehicle_plugs.empty() && !charger_has_compatible_plug(charger, vehicle_plugs)) return std::nullopt;
  std::optional<float> best;
  // Keeps the largest present candidate; std::fmax returns the other argument when one of them is
  // NaN.
  const auto consider = [&](std::optional<float> candidate) {
    if (candidate) best = best ? std::fmax(*best, *candidate) : *candidate;
  };
  consider(charger.power_kw);
  // offer_matches_vehicle accepts any plug for an empty vehicle list, so both type-2 maxima count
  // then.
  if (offer_matches_vehicle("type2", vehicle_plugs)) consider(charger.type2_max_kw);
  if (offer_matches_vehicle("type2_cable", vehicle_plugs)) consider(charger.type2_cable_max_kw);
  return best;
}

// Largest power among the offers matching the vehicle, or nullopt if none match; since best starts
// at 0, matching offers with only negative powers give 0, which usable() later rejects.
std::optional<float> power_of_offers(std::span<const ConnectorOffer> offers,
                                     std::span<const std::string> vehicle_plugs) {
  bool any_match = false;
  float best = 0.0f;
  for (const ConnectorOffer& offer : offers) {
    if (!offer_matches_vehicle(offer.plug, vehicle_plugs)) continue;
    any_match = true;
    best = std::fmax(best, offer.power_kw);
  }
  if (!any_match) return std::nullopt;
  return best;
}

// Exact, case-sensitive and untrimmed: unknown spellings are shown as written.
std::string_view plug_display_name(std::string_view plug) {
  if (plug == "ccs") return "CCS";
  if (plug == "type1") return "Typ 1";
  if (plug == "type2") return "Typ 2 Dose";
  if (plug == "type2_cable") return "Typ 2 Stecker";
  if (plug == "schuko") return "Schuko";
  if (plug == "chademo") return "CHAdeMO";
  return plug;
}

// Power is rounded to whole kW and the count is shown only from two upward, e.g. ccs, 150.4 kW,
// count 2 gives "CCS 150 kW × 2".
std::string offer_display(const ConnectorOffer& offer) {
  std::string part = fmt::format("{} {:.0f} kW", plug_display_name(offer.plug), offer.power_kw);
  if (offer.count >= 2) part += fmt::format(" × {}", offer.count);
  return part;
}

// Joins matching offers in their given order with " · "; empty when none match.
std::string offers_display(std::span<const ConnectorOffer> offers, std::span<const std::string> vehicle_plugs) {
  std::string display;
  for (const ConnectorOffer& offer : offers) {
    if (!offer_matches_vehicle(offer.plug, vehicle_plugs)) continue;
    if (!display.empty()) display += " · ";
    display += offer_display(offer);
  }
  return display;
}

// NaN powers count as unusable: a NaN would otherwise pass the floor and reach charge times.
bool usable(float kw) { return kw >= kMinUsableKw; }

}  // namespace

// An empty vehicle plug list accepts every offer; vehicle plug names are normalised again on each
// comparison.
bool offer_matches_vehicle(std::string_view plug, std::span<const std::string> vehicle_plugs) {
  if (vehicle_plugs.empty()) return true;
  const std::string offered = normalised_plug(plug);
  return std::any_of(vehicle_plugs.begin(), vehicle_plugs.end(), [&](const std::string& vehicle_plug) {
    return same_plug(offered, normalised_plug(vehicle_plug));
  });
}

bool charger_has_compatible_plug(const ChargerRecord& charger, std::span<const std::string> vehicle_plugs) {
  if (!charger.connector_offers.empty()) {
    return std::any_of(
        charger.connector_offers.begin(), charger.connector_offers.end(),
        [&](const ConnectorOffer& offer) { return offer_matches_vehicle(offer.plug, vehicle_plugs); });
  }
  // A charger with neither offers nor a plug list is never compatible.
  return charger.plug_types && listed_plugs_match(*charger.plug_types, vehicle_plugs);
}

// Example: best matching power 150 and max 50 give 50; a max of 0.01 gives nullopt through the
// second floor check.
std::optional<ChargerPowerDisplay> charger_effective_kw_and_display(
    const ChargerRecord& charger, std::span<const std::string> vehicle_plugs,
    std::optional<float> max_power_kw) {
  const bool has_offers = !charger.connector_offers.empty();
  const std::optional<float> raw_kw = has_offers ? power_of_offers(charger.connector_offers, vehicle_plugs)
                                                 : power_without_offers(charger, vehicle_plugs);
  // A NaN power fails usable() because every comparison with NaN is false.
  if (!raw_kw || !usable(*raw_kw)) return std::nullopt;
  const float kw = max_power_kw ? std::fmin(*raw_kw, *max_power_kw) : *raw_kw;
  if (!usable(kw)) return std::nullopt;
  // The display text stays empty for a charger without connector offers.
  return ChargerPowerDisplay{kw, has_offers ? offers_display(charger.connector_offers, vehicle_plugs) : ""};
}

}  // namespace torvi_router::soc_forecast
