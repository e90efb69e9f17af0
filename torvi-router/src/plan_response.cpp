/*
 * Checks a route plan response for NaN or infinite figures, and fills in the lists built from its
 * node path. first_non_finite_figure scans the totals, then each leg, each SOC sample and each
 * charge stop in that order, and describes the first bad figure, or returns nullopt when all are
 * finite. add_path_lists appends one polyline point per path node from the graph's coordinates,
 * then the elevation profile, maneuvers and per-segment maximum speeds built from the same path.
 */
#include "torvi_router/plan_response.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "torvi_router/maneuver.hpp"
#include "torvi_router/multi_leg.hpp"

namespace torvi_router {
namespace {

// Pairs a value with its field name so a report can say which field failed.
struct Figure {
  std::string_view name;
  double value;
};

// The returned pointer points into figures, so callers format it before that storage goes away.
const Figure* first_non_finite(std::span<const Figure> figures) {
  for (const Figure& figure : figures) {
    if (!std::isfinite(figure.value)) return &figure;
  }
  return nullptr;
}

// The first non-finite figure of the entries of the list `list`, named after its entry.
template <class Entries, class FiguresOf>
std::optional<std::string> first_non_finite_entry(std::string_view list, const Entries& entries,
                                                  FiguresOf figures_of) {
  // An int index because protobuf repeated fields size and index with int.
  for (int i = 0; i < entries.size(); ++i) {
    const auto figures = figures_of(entries.Get(i));
    if (const Figure* figure = first_non_finite(figures)) {
      // E.g. a NaN third leg energy gives "legs[2].energy_wh = nan".
      return fmt::format("{}[{}].{} = {}", list, i, figure->name, figure->value);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> first_non_finite_figure(const PlanRouteResponse& response) {
  // Totals are checked first, so a bad total is reported even when entries are bad too.
  const std::array<Figure, 4> totals{{{"total_distance_m", response.total_distance_m()},
                                      {"total_time_s", response.total_time_s()},
                                      {"total_energy_wh", response.total_energy_wh()},
                                      {"arrival_soc_percent", response.arrival_soc_percent()}}};
  if (const Figure* figure = first_non_finite(totals))
    return fmt::format("{} = {}", figure->name, figure->value);
  // The order legs, soc_profile, charge_stops decides which of several bad figures is reported.
  if (auto found = first_non_finite_entry("legs", response.legs(), [](const RouteLeg& leg) {
        return std::array<Figure, 5>{{{"distance_m", leg.distance_m()},
                                      {"time_s", leg.time_s()},
                                      {"energy_wh", leg.energy_wh()},
                                      {"departure_soc_percent", leg.departure_soc_percent()},
                                      {"arrival_soc_percent", leg.arrival_soc_percent()}}};
      })) {
    return found;
  }
  if (auto found = first_non_finite_entry("soc_profile", response.soc_profile(), [](const SocSample& sample) {
        return std::array<Figure, 2>{
            {{"distance_m", sample.distance_m()}, {"soc_percent", sample.soc_percent()}}};
      })) {
    return found;
  }
  return first_non_finite_entry("charge_stops", response.charge_stops(), [](const ChargeStop& stop) {
    return std::array<Figure, 5>{{{"arrival_soc_percent", stop.arrival_soc_percent()},
                                  {"departure_soc_percent", stop.departure_soc_percent()},
                                  {"charge_time_s", stop.charge_time_s()},
                                  {"charge_energy_kwh", stop.charge_energy_kwh()},
                                  {"distance_along_m", stop.distance_along_m()}}};
  });
}

void add_path_lists(PlanRouteResponse& response, const ventaro_routing::graph::MappedGraph& graph,
                    std::span<const std::uint32_t> path) {
  // One point per node, reserved up front so a long path does not regrow the list.
  response.mutable_route_polyline()->Reserve(static_cast<int>(path.size()));
  for (const std::uint32_t node : path) {
    const auto at = graph.node_lat_lon(node);
    LatLon* point = response.add_route_polyline();
    point->set_latitude(at.lat);
    point->set_longitude(at.lon);
  }
  for (auto& sample : build_elevation_profile(path, graph))
    *response.add_elevation_profile() = std::move(sample);
  for (auto& instruction : maneuver::build_maneuvers(graph, path)) {
    *response.add_maneuvers() = std::move(instruction);
  }
  const auto speeds = build_segment_speeds(path, graph);
  // The speeds are appended as one range after the other lists.
  response.mutable_segment_max_speed_kmh()->Add(speeds.begin(), speeds.end());
}

}  // namespace torvi_router
