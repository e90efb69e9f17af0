/*
 * Forecasts state of charge along a route of simulated edges and chooses where to charge.
 * pick_next_stop walks the edges, subtracting each edge's energy. A forced station lying at or
 * before an edge's start is committed first. The first edge that takes the charge below the
 * reserve triggers a search for a station before that edge's start. That search prefers the most
 * powerful station in the last 5 km before the critical point; otherwise it takes the farthest
 * station before it. trip_goes_on_from reruns the choice from a station onward, starting at the
 * charge target.
 */
#include "torvi_router/stop_choice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace torvi_router::soc_forecast {
namespace {

// How far before the critical point a station still counts as a good place to charge.
constexpr double kReserveWindowM = 5000.0;

// The energy left on arrival at `distance_m`: every edge that starts before it is driven.
double energy_on_arrival(double start_energy_wh, std::span<const SimEdge> edges, double distance_m) {
  double energy = start_energy_wh;
  double edge_start = 0.0;
  for (const SimEdge& edge : edges) {
    // Only whole edges count. An edge starting at 900 m counts in full for a distance of 1000 m
    // even if it is 500 m long, while an edge starting exactly at the distance is not counted.
    if (edge_start < distance_m) energy -= edge.energy_wh;
    edge_start += edge.length_m;
  }
  return energy;
}

Commit commit_at(const RouteStation& station, double capacity_wh, double start_energy_wh,
                 std::span<const SimEdge> edges, bool forced) {
  const double arrival_wh = energy_on_arrival(start_energy_wh, edges, station.distance_along_m);
  // The arrival charge as a percentage of capacity; for example, 12 000 Wh in a 60 000 Wh battery
  // gives 20 %.
  return Commit{station, arrival_wh / capacity_wh * 100.0, forced};
}

// The most powerful station in the window before the critical point; a later one of equal
// power wins when it lies no farther from the route.
const RouteStation* strongest_in_window(std::span<const RouteStation> stations, double critical_m) {
  // The window is clamped at zero; for example, a critical point at 3 km gives a window from 0 to
  // 3 km.
  const double window_start = std::max(critical_m - kReserveWindowM, 0.0);
  const RouteStation* best = nullptr;
  for (const RouteStation& station : stations) {
    const double at = station.distance_along_m;
    // This excludes stations at or behind 0 m and stations past the critical point; because the
    // test is negated, NaN distances are excluded as well.
    if (!(at > 0.0 && at <= critical_m && at >= window_start)) continue;
    if (best == nullptr || station.power_kw > best->power_kw ||
        (station.power_kw == best->power_kw && station.offset_m <= best->offset_m)) {
      best = &station;
    }
  }
  return best;
}

// The farthest station before the critical point; of equal distances the later one.
const RouteStation* farthest_before(std::span<const RouteStation> stations, double critical_m) {
  const RouteStation* best = nullptr;
  for (const RouteStation& station : stations) {
    const double at = station.distance_along_m;
    if (!(at > 0.0 && at <= critical_m)) continue;
    if (best == nullptr || at >= best->distance_along_m) best = &station;
  }
  return best;
}

}  // namespace

// Both placeholders print the same distance rounded to whole km; for example, 123 456 m prints 123
// km twice.
Unreachable no_charger_within(double critical_m) {
  const double critical_km = critical_m / 1000.0;
  return Unreachable{fmt::format(
      "No compatible charger reachable within {:.0f} km from current position (critical at {:.0f} km)",
      critical_km, critical_km)};
}

bool trip_goes_on_from(const ChargePlanParams& params, std::span<const SimEdge> edges,
                       std::span<const RouteStation> stations, std::span<const RouteStation> forced,
                       double distance_m) {
  // The edges that start before the station are driven to it, as on arrival.
  std::size_t first = 0;
  // offset_m ends at the start of the first edge that is not driven, which may lie past
  // distance_m. For example, edges of 3 km and 4 km with a station at 5 km give first = 2 and an
  // offset of 7 km.
  double offset_m = 0.0;
  while (first < edges.size() && offset_m < distance_m) offset_m += edges[first++].length_m;
  const auto beyond = [&](std::span<const RouteStation> along) {
    std::vector<RouteStation> kept;
    for (RouteStation station : along) {
      // Stations are re-measured from that offset, and those at or behind it are dropped. The pick
      // functions only consider stations beyond 0 anyway.
      station.distance_along_m -= offset_m;
      if (station.distance_along_m > 0.0) kept.push_back(std::move(station));
    }
    return kept;
  };
  // The simulation restarts at the charge target, as if the car had charged at the station. Only
  // an Unreachable result counts as the trip not going on; a forced commit or Reached both pass.
  return !std::holds_alternative<Unreachable>(
      pick_next_stop(params, edges.subspan(first), beyond(stations), beyond(forced), params.target_pct));
}

double predicted_arrival_soc_pct(const ChargePlanParams& params, std::span<const SimEdge> edges,
                                 double current_soc_pct, double distance_m) {
  const double capacity_wh = params.capacity_kwh * 1000.0;
  // For example, 60 kWh at 50 % starts with 30 000 Wh.
  return energy_on_arrival(capacity_wh * current_soc_pct / 100.0, edges, distance_m) / capacity_wh * 100.0;
}

// Returns the start of the first edge that takes the energy below the reserve plus extra_wh, or
// the full route length when that never happens. For example, starting with 30 kWh, a floor of 6
// kWh and 50 km edges of 10 kWh each, the third edge leaves 0 Wh, so 100 km is returned.
double reserve_crossing_m(const ChargePlanParams& params, std::span<const SimEdge> edges,
                          double current_soc_pct, double extra_wh) {
  const double capacity_wh = params.capacity_kwh * 1000.0;
  const double floor_wh = capacity_wh * params.reserve_pct / 100.0 + extra_wh;
  double energy = capacity_wh * current_soc_pct / 100.0;
  double edge_start = 0.0;
  for (const SimEdge& edge : edges) {
    energy -= edge.energy_wh;
    // The negated test also stops on a NaN energy.
    if (!(energy >= floor_wh)) return edge_start;
    edge_start += edge.length_m;
  }
  return edge_start;
}

std::optional<Commit> pick_stop_before(const ChargePlanParams& params, std::span<const SimEdge> edges,
                                       std::span<const RouteStation> stations, double limit_m,
                                       double current_soc_pct) {
  const RouteStation* chosen = strongest_in_window(stations, limit_m);
  // When the 5 km window holds no station, this falls back to the farthest station before the
  // limit.
  if (chosen == nullptr) chosen = farthest_before(stations, limit_m);
  if (chosen == nullptr) return std::nullopt;
  const double capacity_wh = params.capacity_kwh * 1000.0;
  // The arrival charge is computed from the start of `edges`, so current_soc_pct must be the
  // charge there; a stop chosen here is never marked forced.
  return commit_at(*chosen, capacity_wh, capacity_wh * current_soc_pct / 100.0, edges, false);
}

StopChoice pick_next_stop(const ChargePlanParams& params, std::span<const SimEdge> edges,
                          std::span<const RouteStation> stations, std::span<const RouteStation> forced,
                          double current_soc_pct) {
  const double capacity_wh = params.capacity_kwh * 1000.0;
  const double start_energy_wh = capacity_wh * current_soc_pct / 100.0;
  const double reserve_wh = capacity_wh * params.reserve_pct / 100.0;
  // Only the front of `forced` is ever committed here.
  const RouteStation* pending = forced.empty() ? nullptr : &forced.front();

  double edge_start = 0.0;
  double energy = start_energy_wh;
  for (const SimEdge& edge : edges) {
    // A forced station is honoured as long as it is reached above the reserve.
    if (pending != nullptr && pending->distance_along_m <= edge_start) {
      return commit_at(*pending, capacity_wh, start_energy_wh, edges, true);
    }
    energy -= edge.energy_wh;
    // The critical point is the start of the edge that breaches the reserve. For example, 10 km
    // edges of 2 kWh each, starting from 9 kWh with a 4 kWh reserve, leave 3 kWh after the third
    // edge, so the search looks before 20 km.
    if (energy < reserve_wh) {
      if (auto chosen = pick_stop_before(params, edges, stations, edge_start, current_soc_pct))
        return *chosen;
      return no_charger_within(edge_start);
    }
    edge_start += edge.length_m;
  }
  // A forced station lying beyond the last edge's start is still committed after the whole route
  // has been driven above the reserve.
  if (pending != nullptr) return commit_at(*pending, capacity_wh, start_energy_wh, edges, true);
  // The destination is reached without falling below the reserve and with no forced stop pending.
  return Reached{};
}

}  // namespace torvi_router::soc_forecast
