#pragma once

// Charging stations that a route passes close to, each placed at a distance along the route
// once for every pass of the route by it, with stations close together thinned out to the
// better one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "routing_store/charger_grid.hpp"
#include "routing_store/charger_records.hpp"
#include "ventaro_routing/graph.hpp"

namespace torvi_router::soc_forecast {

// A candidate stop on the current remainder route.
struct RouteStation {
  std::string label;
  std::string display;  // plug display text
  std::optional<std::uint32_t> snap_node;
  double distance_along_m = 0.0;  // along the remainder route
  double lat = 0.0;               // the charger record's position
  double lon = 0.0;
  std::int64_t charger_id = 0;  // the file's id, which records may share
  // The charger record's index in the station list (file order): tells stations apart.
  std::size_t record_index = 0;
  double power_kw = 0.0;  // effective power for the vehicle
  double offset_m = 0.0;  // from the charger to the route node it was placed at; 0 when forced
  bool forced = false;    // built from a charge-here pin
  // Forced stations: the index, among the remaining waypoints, of the pin that produced it.
  std::optional<std::size_t> pin_index;
  // Which pass of the route by the station this is, counting from 0 along the route: a route
  // that comes by a station again (there and back, a loop) offers it once for each pass.
  // 0 for forced stations.
  std::size_t pass = 0;

  bool operator==(const RouteStation&) const = default;
};

// How a station is named: its operator, else its network, else "Station #" and its id.
std::string charger_label(const routing_store::ChargerRecord& charger);

// Stations within `max_distance_m` of `path` that the vehicle can use, ascending by
// distance along the path; of stations less than 2000 m apart along it the better one stays.
// Each pass of the path by a station gives an entry, at the pass's nearest node: a pass begins
// at a node within `max_distance_m` of the station and ends before the first node more than
// twice `max_distance_m` from it, or after six times `max_distance_m` along the path, where a
// new pass begins.
std::vector<RouteStation> project_chargers_onto_route(const ventaro_routing::graph::MappedGraph& graph,
                                                      std::span<const std::uint32_t> path,
                                                      std::span<const routing_store::ChargerRecord> chargers,
                                                      std::span<const std::string> plug_types,
                                                      std::optional<float> max_charge_power_kw,
                                                      double max_distance_m);

// The same stations, looking only at the records that `grid`, built over `chargers`, places
// near the path.
std::vector<RouteStation> project_chargers_onto_route(
    const ventaro_routing::graph::MappedGraph& graph, std::span<const std::uint32_t> path,
    std::span<const routing_store::ChargerRecord> chargers, const routing_store::ChargerGrid& grid,
    std::span<const std::string> plug_types, std::optional<float> max_charge_power_kw, double max_distance_m);

// The same stations before they are thinned out, looking only at the records that `grid`,
// built over `chargers`, places near the path. The charging-stop planner thins them once it has
// set aside the stations it may not take, so that a station set aside hides none beside it.
std::vector<RouteStation> project_all_chargers_onto_route(
    const ventaro_routing::graph::MappedGraph& graph, std::span<const std::uint32_t> path,
    std::span<const routing_store::ChargerRecord> chargers, const routing_store::ChargerGrid& grid,
    std::span<const std::string> plug_types, std::optional<float> max_charge_power_kw, double max_distance_m);

// Of stations less than 2000 m apart along the route (`sorted` ascends by distance along it),
// the more powerful, or at equal power the one nearer the route; a station that replaces
// another is compared with the next at its own distance.
std::vector<RouteStation> thin_out_close_stations(std::vector<RouteStation> sorted);

}  // namespace torvi_router::soc_forecast
