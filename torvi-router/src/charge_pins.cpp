/*
 * Turns the charge-here pins among the remaining waypoints into forced charge stops for the
 * planner. Each pin resolves to a charger record, either by its station id or else as the nearest
 * usable charger within the search radius. The pin is then placed at a distance along the
 * remainder, labelled, given its effective power and snapped to the graph. The resulting stops
 * come back sorted by that distance, and each keeps the index of its pin.
 */
#include "torvi_router/charge_pins.hpp"

#include <algorithm>

#include "spine_overlay/spine.hpp"
#include "torvi_router/plug_compat.hpp"
#include "torvi_router/white_space.hpp"
#include "ventaro_routing/geo.hpp"
#include "ventaro_routing/log.hpp"

namespace torvi_router {
namespace {

using routing_store::ChargerRecord;
using soc_forecast::RouteStation;
using ventaro_routing::haversine_m;

constexpr const char* kLogTarget = "torvi_router::grpc_service";
// A pin farther than this from every usable charger gets no stop.
constexpr double kPinSearchRadiusM = 250.0;
// The search radius handed to snap_charger_local when finding the stop's road node.
constexpr double kSnapRadiusM = 5000.0;

// A linear search; when ids are duplicated, the first record wins.
const ChargerRecord* charger_with_id(std::span<const ChargerRecord> chargers, std::int64_t id) {
  const auto found = std::find_if(chargers.begin(), chargers.end(),
                                  [id](const ChargerRecord& charger) { return charger.id == id; });
  return found == chargers.end() ? nullptr : &*found;
}

// The nearest usable charger within the search radius; the first of equal distances wins.
const ChargerRecord* nearest_usable_charger(std::span<const ChargerRecord> chargers, double lat, double lon,
                                            std::span<const std::string> plug_types,
                                            std::optional<float> max_charge_power_kw) {
  const ChargerRecord* best = nullptr;
  double best_m = 0.0;
  for (const ChargerRecord& charger : chargers) {
    const double distance = haversine_m(lat, lon, charger.lat, charger.lon);
    // The negated comparisons also skip a NaN distance, which would fail both tests.
    if (!(distance <= kPinSearchRadiusM) || (best != nullptr && !(distance < best_m))) continue;
    // The distance test runs first, so the plug and power check is only paid for chargers that
    // could win.
    if (!soc_forecast::charger_effective_kw_and_display(charger, plug_types, max_charge_power_kw)) continue;
    best = &charger;
    best_m = distance;
  }
  return best;
}

const ChargerRecord* charger_for_pin(const PlanRouteWaypoint& pin, std::span<const ChargerRecord> chargers,
                                     std::span<const std::string> plug_types,
                                     std::optional<float> max_charge_power_kw) {
  // A station id of 0 means none was given; an id missing from the records falls back to the
  // radius search rather than failing.
  if (pin.station_id() != 0) {
    if (const ChargerRecord* named = charger_with_id(chargers, pin.station_id())) return named;
  }
  return nearest_usable_charger(chargers, pin.latitude(), pin.longitude(), plug_types, max_charge_power_kw);
}

// Where the pin lies on the remainder: its leg's end, else the corridor station nearest to
// it, else the start.
double pin_distance_along(const PlanRouteWaypoint& pin, std::size_t index, std::span<const double> leg_ends,
                          std::span<const RouteStation> corridor) {
  // The pin at index i of the remaining waypoints ends leg i, so its leg end is its distance
  // whenever the route has that leg.
  if (index < leg_ends.size()) return leg_ends[index];
  const RouteStation* nearest = nullptr;
  double nearest_m = 0.0;
  for (const RouteStation& station : corridor) {
    const double distance = haversine_m(pin.latitude(), pin.longitude(), station.lat, station.lon);
    if (nearest == nullptr || distance < nearest_m) {
      nearest = &station;
      nearest_m = distance;
    }
  }
  // With no corridor stations, the pin is placed at the start, 0 m.
  return nearest != nullptr ? nearest->distance_along_m : 0.0;
}

std::string pin_label(const PlanRouteWaypoint& pin, const ChargerRecord& charger) {
  const std::string_view trimmed = trim_white_space(pin.label());
  // A label that is empty or only white space gives way to the charger's own label.
  return trimmed.empty() ? soc_forecast::charger_label(charger) : std::string(trimmed);
}

}  // namespace

std::vector<RouteStation> build_forced_stops_for_remainder(const ventaro_routing::graph::MappedGraph& graph,
                                                           std::span<const PlanRouteWaypoint> remaining,
                                                           std::span<const double> leg_end_distances_m,
                                                           std::span<const RouteStation> corridor,
                                                           std::span<const ChargerRecord> chargers,
                                                           std::span<const std::string> plug_types,
                                                           std::optional<float> max_charge_power_kw) {
  std::vector<RouteStation> forced;
  for (std::size_t i = 0; i < remaining.size(); ++i) {
    const PlanRouteWaypoint& pin = remaining[i];
    // Ordinary waypoints make no stop, but their index still counts, so pin_index and the leg ends
    // stay aligned with remaining.
    if (pin.type() != kChargeHerePin) continue;
    const ChargerRecord* charger = charger_for_pin(pin, chargers, plug_types, max_charge_power_kw);
    if (charger == nullptr) {
      ventaro_routing::log::info(kLogTarget,
                                 "Forced charge stop '{}' at ({:.5f},{:.5f}) station_id={}: no compatible "
                                 "charger found (id miss + nothing within {:.0f} m matches plugs)",
                                 pin.label(), pin.latitude(), pin.longitude(), pin.station_id(),
                                 kPinSearchRadiusM);
      continue;
    }
    const double distance_along_m = pin_distance_along(pin, i, leg_end_distances_m, corridor);
    std::string label = pin_label(pin, *charger);
    // Checked again because a charger found by id skipped the plug test; such a charger without a
    // fitting plug drops the pin, with no radius search tried.
    auto power = soc_forecast::charger_effective_kw_and_display(*charger, plug_types, max_charge_power_kw);
    if (!power) {
      ventaro_routing::log::info(kLogTarget,
                                 "Forced charge stop '{}' skipped: no resolvable power for charger id {}",
                                 label, charger->id);
      continue;
    }
    // record_index is the charger's position in chargers, taken from the pointer difference;
    // offset_m is zero and forced is set for every stop built here.
    forced.push_back(RouteStation{
        .label = std::move(label),
        .display = std::move(power->display),
        .snap_node = spine_overlay::snap_charger_local(graph, charger->lat, charger->lon, kSnapRadiusM),
        .distance_along_m = distance_along_m,
        .lat = charger->lat,
        .lon = charger->lon,
        .charger_id = charger->id,
        .record_index = static_cast<std::size_t>(charger - chargers.data()),
        .power_kw = power->effective_kw,
        .offset_m = 0.0,
        .forced = true,
        .pin_index = i});
  }
  // Stable, so that pins at the same distance, such as two on one leg end, keep their waypoint
  // order.
  std::stable_sort(forced.begin(), forced.end(), [](const RouteStation& a, const RouteStation& b) {
    return a.distance_along_m < b.distance_along_m;
  });
  return forced;
}

}  // namespace torvi_router
