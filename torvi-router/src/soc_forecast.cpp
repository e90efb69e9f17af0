#include "torvi_router/soc_forecast.hpp"

#include <fmt/format.h>

#include <cmath>

#include "spine_overlay/stitch.hpp"

namespace torvi_router::soc_forecast {

using ventaro_routing::EvProfile;
using ventaro_routing::graph::EdgeView;
using ventaro_routing::graph::MappedGraph;

// Speed and time are 32-bit figures; the junction delay is formed in 32 bits and added to the
// widened time. The class speed is looked up once for both the energy and the time.
SimEdge simulate_edge(const MappedGraph& graph, const EvProfile& profile, const EdgeView& edge,
                      std::uint32_t target) {
  const float class_speed = ventaro_routing::class_speed_kmh(profile.speed_table, edge.road_class);
  const auto limit = ventaro_routing::posted_speed_limit(edge.speed_limit_kmh);
  const float energy =
      profile.energy(class_speed, limit, edge.has_elevation, edge.length_m, edge.elev_from_m, edge.elev_to_m);
  // The larger of limit and class speed, where the energy takes the smaller.
  const float speed = limit ? std::fmax(*limit, class_speed) : class_speed;
  float drive_speed =
      profile.forecast_drive_speed_factor * speed * spine_overlay::stitch::speed_band_factor(speed);
  if (profile.speed_cap_kmh && *profile.speed_cap_kmh > 0.0f) {
    drive_speed = std::fmin(drive_speed, *profile.speed_cap_kmh);
  }
  double time_s = edge.length_m / (drive_speed / 3.6f);
  if (graph.out_degree(target) >= profile.forecast_intersection_min_out_degree) {
    time_s += profile.forecast_intersection_delay_s * spine_overlay::stitch::junction_delay_multiplier(speed);
  }
  return {edge.length_m, time_s, energy};
}

namespace {

std::vector<SimEdge> build_ev_sim_edges(const MappedGraph& graph, std::span<const std::uint32_t> path,
                                        const EvProfile& profile) {
  std::vector<SimEdge> edges;
  edges.reserve(path.size() - 1);
  for (std::size_t i = 1; i < path.size(); ++i) {
    const auto edge = graph.edge_between(path[i - 1], path[i]);
    edges.push_back(edge ? simulate_edge(graph, profile, *edge, path[i]) : SimEdge{});
  }
  return edges;
}

// The walk of the forecast: position, clock and charge, and the leg being driven.
class ForecastWalk {
 public:
  explicit ForecastWalk(const ChargePlanParams& params)
      : capacity_wh_(params.capacity_kwh * 1000.0),
        energy_wh_(capacity_wh_ * params.initial_soc_pct / 100.0),
        leg_departure_soc_(params.initial_soc_pct) {
    samples_.emplace_back(0.0, params.initial_soc_pct);
  }

  [[nodiscard]] double distance_m() const { return distance_m_; }
  [[nodiscard]] double soc_pct() const { return energy_wh_ / capacity_wh_ * 100.0; }

  // Places every stop in `stops` (all at the current position), in order.
  void place_stops(std::span<const PlannedChargeStop> stops) {
    double departure = leg_departure_soc_;
    for (std::size_t i = 0; i < stops.size(); ++i) {
      if (i == 0) {
        samples_.emplace_back(distance_m_, soc_pct());
        close_leg();
      } else {
        // A second stop at the same place: a leg of no length between the two.
        samples_.emplace_back(distance_m_, departure);
        legs_.push_back({0.0, 0.0, 0.0, departure, departure});
      }
      departure = stops[i].departure_soc_pct;
      samples_.emplace_back(distance_m_, departure);
      clock_s_ += stops[i].charge_time_s;
      energy_wh_ = capacity_wh_ * departure / 100.0;
    }
    start_leg(departure);
  }

  void drive(const SimEdge& edge) {
    distance_m_ += edge.length_m;
    energy_wh_ -= edge.energy_wh;
    clock_s_ += edge.time_s;
    total_energy_wh_ += edge.energy_wh;
    leg_energy_wh_ += edge.energy_wh;
    samples_.emplace_back(distance_m_, soc_pct());
  }

  // Closes the last leg and hands over everything walked.
  void finish(SocForecastResult& result) {
    close_leg();
    result.legs = std::move(legs_);
    result.soc_samples = std::move(samples_);
    result.arrival_soc_pct = soc_pct();
    result.total_energy_wh = total_energy_wh_;
    result.total_time_s = clock_s_;
    result.total_distance_m = distance_m_;
  }

 private:
  void close_leg() {
    legs_.push_back({distance_m_ - leg_start_m_, clock_s_ - leg_start_clock_s_, leg_energy_wh_,
                     leg_departure_soc_, soc_pct()});
  }

  void start_leg(double departure_soc) {
    leg_start_m_ = distance_m_;
    leg_start_clock_s_ = clock_s_;
    leg_energy_wh_ = 0.0;
    leg_departure_soc_ = departure_soc;
  }

  double capacity_wh_;
  double energy_wh_;
  double distance_m_ = 0.0;
  double clock_s_ = 0.0;
  double total_energy_wh_ = 0.0;
  double leg_start_m_ = 0.0;
  double leg_start_clock_s_ = 0.0;
  double leg_energy_wh_ = 0.0;
  double leg_departure_soc_;
  std::vector<ForecastLeg> legs_;
  std::vector<std::pair<double, double>> samples_;
};

}  // namespace

std::vector<SimEdge> build_sim_edges(const MappedGraph& graph, std::span<const std::uint32_t> path,
                                     const ventaro_routing::RoutingProfile& profile) {
  const EvProfile* ev = profile.ev();
  if (ev == nullptr || path.size() < 2) return {};
  return build_ev_sim_edges(graph, path, *ev);
}

SocForecastResult assemble_committed_forecast(const ChargePlanParams& params, std::span<const SimEdge> edges,
                                              std::vector<PlannedChargeStop> stops,
                                              std::vector<std::string> warnings) {
  SocForecastResult result;
  ForecastWalk walk(params);
  std::size_t next_stop = 0;
  for (const SimEdge& edge : edges) {
    // Stops are placed at the first edge boundary at or beyond their distance.
    std::size_t end = next_stop;
    while (end < stops.size() && walk.distance_m() >= stops[end].distance_on_route_m) ++end;
    if (end > next_stop) {
      walk.place_stops(std::span(stops).subspan(next_stop, end - next_stop));
      next_stop = end;
    }
    walk.drive(edge);
  }
  walk.finish(result);
  if (edges.empty()) {
    // Nothing driven: one leg of zeros at the initial charge, whatever the capacity.
    result.legs = {{0.0, 0.0, 0.0, params.initial_soc_pct, params.initial_soc_pct}};
  }

  if (params.reserve_pct > result.arrival_soc_pct) {
    warnings.push_back(fmt::format("Arrival SOC {:.1f}% is below threshold {:.1f}%", result.arrival_soc_pct,
                                   params.reserve_pct));
  }
  result.stops = std::move(stops);
  result.warnings = std::move(warnings);
  return result;
}

}  // namespace torvi_router::soc_forecast
