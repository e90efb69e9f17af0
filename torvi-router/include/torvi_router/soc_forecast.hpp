#pragma once

// The numeric core of the state-of-charge forecast: per-edge driving time and energy of a
// road node path, and the walk of those figures over a planned trip with its committed
// charging stops. Also the records the charging-stop planner shares with it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/profile.hpp"

namespace torvi_router::soc_forecast {

// The charging parameters of one PlanRouteV2 call; vehicle values are widened from 32 bits.
struct ChargePlanParams {
  double capacity_kwh = 0.0;
  double initial_soc_pct = 0.0;
  double reserve_pct = 0.0;
  double target_pct = 0.0;  // state of charge after a charging stop
};

// Forecast figures of the step from node i to node i + 1 of a path.
struct SimEdge {
  double length_m = 0.0;
  double time_s = 0.0;
  double energy_wh = 0.0;
};

// A committed charging stop.
struct PlannedChargeStop {
  std::string label;
  std::string display;  // plug display text
  std::optional<std::uint32_t> snap_node;
  double lat = 0.0;
  double lon = 0.0;
  std::int64_t charger_id = 0;
  double distance_on_route_m = 0.0;  // from the trip start along the planned route
  double arrival_soc_pct = 0.0;
  double departure_soc_pct = 0.0;
  double charge_time_s = 0.0;
  double charge_energy_kwh = 0.0;
  double power_kw = 0.0;
  bool user_requested = false;  // honours a charge-here pin
};

struct ForecastLeg {
  double distance_m = 0.0;
  double time_s = 0.0;  // driving time only
  double energy_wh = 0.0;
  double departure_soc_pct = 0.0;
  double arrival_soc_pct = 0.0;
};

struct SocForecastResult {
  std::vector<ForecastLeg> legs;
  std::vector<PlannedChargeStop> stops;
  std::vector<std::pair<double, double>> soc_samples;  // (distance m, state of charge %)
  std::vector<std::string> warnings;
  double arrival_soc_pct = 0.0;
  double total_energy_wh = 0.0;
  double total_time_s = 0.0;
  double total_distance_m = 0.0;
};

// The forecast of one edge of the graph into `target`.
SimEdge simulate_edge(const ventaro_routing::graph::MappedGraph& graph,
                      const ventaro_routing::EvProfile& profile, const ventaro_routing::graph::EdgeView& edge,
                      std::uint32_t target);

// One entry per consecutive node pair of `path`; empty for fewer than two nodes or a car
// profile.
std::vector<SimEdge> build_sim_edges(const ventaro_routing::graph::MappedGraph& graph,
                                     std::span<const std::uint32_t> path,
                                     const ventaro_routing::RoutingProfile& profile);

// Walks `edges` (the whole trip) with the stops in commit order; takes over `warnings` and
// extends it.
SocForecastResult assemble_committed_forecast(const ChargePlanParams& params, std::span<const SimEdge> edges,
                                              std::vector<PlannedChargeStop> stops,
                                              std::vector<std::string> warnings);

}  // namespace torvi_router::soc_forecast
