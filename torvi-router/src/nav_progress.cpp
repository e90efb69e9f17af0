#include "torvi_router/nav_progress.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "torvi_router/maneuver.hpp"
#include "ventaro_routing/geo.hpp"

namespace torvi_router {
namespace {

using ventaro_routing::haversine_m;

// Segments shorter than this (in squared degrees) project onto their first point.
constexpr double kDegenerateSegmentDeg2 = 1e-18;

std::vector<LatLonDeg> take_polyline(PlanRouteResponse& plan) {
  std::vector<LatLonDeg> points;
  points.reserve(static_cast<std::size_t>(plan.route_polyline_size()));
  for (const LatLon& point : plan.route_polyline()) points.push_back({point.latitude(), point.longitude()});
  plan.clear_route_polyline();
  return points;
}

std::vector<ManeuverInstruction> take_maneuvers(PlanRouteResponse& plan) {
  std::vector<ManeuverInstruction> maneuvers;
  maneuvers.reserve(static_cast<std::size_t>(plan.maneuvers_size()));
  for (ManeuverInstruction& maneuver : *plan.mutable_maneuvers()) maneuvers.push_back(std::move(maneuver));
  plan.clear_maneuvers();
  return maneuvers;
}

PlanEnergy take_plan_energy(PlanRouteResponse& plan) {
  PlanEnergy energy(plan.soc_profile(), plan.total_energy_wh(), plan.total_distance_m());
  plan.clear_soc_profile();
  return energy;
}

double first_leg_departure_soc(const PlanRouteResponse& plan) {
  return plan.legs_size() > 0 ? plan.legs(0).departure_soc_percent() : 0.0;
}

// The end of the route for the plan's energy: past the last sample of its profile.
constexpr double kRouteEnd = std::numeric_limits<double>::infinity();

// A good reading, and none from before the vehicle last charged.
bool soc_reading_since_charge(const NavState& state, const VehicleSnapshot& snapshot) {
  return snapshot.has_soc_reading &&
         (!state.soc_readings_at_charge || snapshot.soc_readings > *state.soc_readings_at_charge);
}

// A charge puts energy back: the stop it happens at goes behind the vehicle, the forecast takes
// the vehicle to leave it with the plan's departure charge, and the capacity estimate counts
// again, all until the first good reading taken since the charge. Returns whether the
// snapshot's charge is such a reading, taken off the charger.
bool follow_charging(NavState& state, const VehicleSnapshot& snapshot, double progress_m) {
  const PlannedStop* ahead = state.stops.next();
  if (snapshot.is_charging && ahead && ahead->zone_holds(progress_m)) state.charging_stop = *ahead;
  state.stops.follow(progress_m, snapshot.is_charging);
  if (snapshot.is_charging) {
    state.soc_readings_at_charge = snapshot.soc_readings;
    state.soc_baseline.reset();
    return false;
  }
  if (!soc_reading_since_charge(state, snapshot)) return false;
  state.charging_stop.reset();
  if (!state.soc_baseline) {
    state.soc_baseline = SocBaseline{.progress_m = progress_m, .soc_percent = snapshot.soc_percent};
  }
  return true;
}

// Only a finite total of 0 or more says where the route ends; any other is not a length.
bool has_valid_total(double total_distance_m) {
  return std::isfinite(total_distance_m) && total_distance_m >= 0.0;
}

// NaN comes from a polyline with points that are not finite, which lose the length before them.
double usable_progress(double matched_progress_m, double total_distance_m) {
  if (std::isnan(matched_progress_m)) return 0.0;
  return has_valid_total(total_distance_m) ? matched_progress_m
                                           : clamp_progress(matched_progress_m, total_distance_m);
}

// The share of the plan still ahead at `progress_m`: all of it when the plan's total is no
// length above 0 (an infinite total would make it NaN).
double share_ahead(double total_distance_m, double progress_m) {
  if (!(total_distance_m > 0.0 && std::isfinite(total_distance_m))) return 1.0;
  return std::fmax(total_distance_m - progress_m, 0.0) / total_distance_m;
}

// The plan's energy from `from_m` to the destination: shaped by the plan's profile where it has
// a usable one, else the plan's total energy times the share of the plan ahead.
double energy_to_destination(const NavState& state, double from_m) {
  if (state.energy.follows_profile()) return state.energy.between(from_m, kRouteEnd);
  return state.plan.total_energy_wh() * share_ahead(state.total_distance_m, from_m);
}

// Where the forecast starts: the vehicle and its live charge, or the stop it charges at and
// the plan's departure charge there.
struct ForecastStart {
  double progress_m;
  double soc_percent;
};

ForecastStart forecast_start(const NavState& state, const PositionFix& fix) {
  if (const std::optional<PlannedStop>& stop = state.charging_stop) {
    return {.progress_m = stop->distance_m, .soc_percent = stop->departure_soc_percent};
  }
  return {.progress_m = fix.progress_m, .soc_percent = fix.soc_percent};
}

void set_window(NavigationUpdate& update, const NavState& state, double progress_m) {
  maneuver::UpcomingWindow window =
      maneuver::upcoming_window(state.maneuvers, upcoming_window_size, progress_m);
  for (ManeuverInstruction& instruction : window.upcoming_maneuvers) {
    *update.add_upcoming_maneuvers() = std::move(instruction);
  }
  update.set_next_maneuver_id(window.next_maneuver_id);
  update.set_next_instruction(std::move(window.next_instruction));
  update.set_distance_to_next_maneuver_m(window.distance_to_next_maneuver_m);
}

// The fields that progress and charge re-plan updates share.
NavigationUpdate forecast_update(NavUpdateKind kind, const NavState& state, const PositionFix& fix,
                                 const ArrivalForecast& forecast) {
  NavigationUpdate update;
  update.set_update_kind(kind);
  update.set_remaining_distance_m(forecast.remaining_m);
  update.set_remaining_time_s(state.plan.total_time_s() * forecast.fraction);
  update.set_remaining_energy_wh(state.plan.total_energy_wh() * forecast.fraction);
  update.set_current_soc_percent(fix.soc_percent);
  update.set_predicted_arrival_soc_percent(forecast.predicted_arrival_soc_percent);
  set_window(update, state, fix.progress_m);
  return update;
}

}  // namespace

NavState::NavState(PlanRouteResponse sent_plan, double battery_capacity_kwh)
    : plan(std::move(sent_plan)),
      polyline(take_polyline(plan)),
      maneuvers(take_maneuvers(plan)),
      energy(take_plan_energy(plan)),
      total_distance_m(plan.total_distance_m()),
      planned_arrival_soc_percent(plan.arrival_soc_percent()),
      battery_capacity_wh(battery_capacity_kwh * 1000.0),
      stops(plan.charge_stops()) {}

PolylineMatch match_to_polyline(const std::vector<LatLonDeg>& polyline, LatLonDeg position) {
  PolylineMatch match;
  if (polyline.empty()) return match;
  if (polyline.size() == 1) {
    match.offroute_m = haversine_m(position.lat, position.lon, polyline[0].lat, polyline[0].lon);
    return match;
  }
  double length_before = 0.0;
  for (std::size_t i = 0; i + 1 < polyline.size(); ++i) {
    const LatLonDeg& a = polyline[i];
    const LatLonDeg& b = polyline[i + 1];
    const double segment_m = haversine_m(a.lat, a.lon, b.lat, b.lon);
    const double dlat = b.lat - a.lat;
    const double dlon = b.lon - a.lon;
    const double length_deg2 = dlat * dlat + dlon * dlon;
    double t = 0.0;
    // Written so that NaN takes the degenerate branch and leaves t defined.
    if (!(length_deg2 < kDegenerateSegmentDeg2)) {
      t = ((position.lat - a.lat) * dlat + (position.lon - a.lon) * dlon) / length_deg2;
      t = std::fmin(std::fmax(t, 0.0), 1.0);
    }
    const double distance = haversine_m(position.lat, position.lon, a.lat + dlat * t, a.lon + dlon * t);
    if (distance < match.offroute_m) {
      match.offroute_m = distance;
      match.progress_m = length_before + segment_m * t;
    }
    length_before += segment_m;
  }
  return match;
}

double clamp_progress(double progress_m, double total_distance_m) {
  const double upper = std::fmax(total_distance_m, 0.0);  // NaN total: 0
  if (std::isnan(progress_m)) return 0.0;
  return std::clamp(progress_m, 0.0, upper);
}

double follow_odometer(NavState& state, const VehicleSnapshot& snapshot, double matched_progress_m) {
  const double odometer_km = snapshot.odometer_fused_km;
  if (!snapshot.source_ok || !std::isfinite(odometer_km) || odometer_km < 0.0) {
    state.odometer_anchor_km.reset();
    return matched_progress_m;
  }
  if (state.odometer_anchor_km) {
    const double reckoned_m = clamp_progress(
        state.anchor_progress_m + (odometer_km - *state.odometer_anchor_km) * 1000.0, state.total_distance_m);
    if (std::fabs(reckoned_m - matched_progress_m) <= odometer_follow_limit_m) return reckoned_m;
  }
  state.odometer_anchor_km = odometer_km;
  state.anchor_progress_m = matched_progress_m;
  return matched_progress_m;
}

std::optional<PositionFix> position_from_snapshot(NavState& state, const VehicleSnapshot& snapshot) {
  LatLonDeg position{snapshot.latitude, snapshot.longitude};
  const auto at_origin = [&] { return position.lat == 0.0 && position.lon == 0.0; };
  if (at_origin() && !state.polyline.empty()) position = state.polyline.front();
  if (at_origin()) return std::nullopt;

  const PolylineMatch match = match_to_polyline(state.polyline, position);
  const double matched_m = usable_progress(match.progress_m, state.total_distance_m);
  const double progress_m = follow_odometer(state, snapshot, matched_m);
  const bool soc_is_current = follow_charging(state, snapshot, progress_m);
  return PositionFix{.lat = position.lat,
                     .lon = position.lon,
                     .soc_percent = snapshot.soc_percent,
                     .progress_m = progress_m,
                     .offroute_m = match.offroute_m,
                     .soc_is_current = soc_is_current};
}

std::optional<PositionFix> read_position(NavState& state, const TelemetryHandle& telemetry) {
  return position_from_snapshot(state, telemetry.snapshot());
}

double estimated_capacity_wh(const NavState& state, const PositionFix& fix) {
  if (!state.soc_baseline) return state.battery_capacity_wh;
  const double driven_wh = state.energy.between(state.soc_baseline->progress_m, fix.progress_m);
  const double soc_spent = state.soc_baseline->soc_percent - fix.soc_percent;
  const double planned_pct = driven_wh / state.battery_capacity_wh * 100.0;
  const bool far_enough = driven_wh >= capacity_estimate_min_share * state.battery_capacity_wh;
  const bool beyond_reading_noise = soc_spent - planned_pct > capacity_estimate_noise_margin_pct;
  // Written so that NaN keeps the vehicle's battery too.
  if (!(driven_wh > 0.0) || !(soc_spent >= capacity_estimate_min_drop_pct) ||
      !(far_enough || beyond_reading_noise)) {
    return state.battery_capacity_wh;
  }
  return driven_wh / soc_spent * 100.0;
}

ArrivalForecast forecast_arrival(const NavState& state, const PositionFix& fix) {
  ArrivalForecast forecast;
  forecast.remaining_m = std::fmax(state.total_distance_m - fix.progress_m, 0.0);
  forecast.fraction = share_ahead(state.total_distance_m, fix.progress_m);
  const ForecastStart start = forecast_start(state, fix);
  const double capacity_wh = estimated_capacity_wh(state, fix);
  const auto charge_after = [&](double energy_wh) {
    return start.soc_percent - energy_wh / capacity_wh * 100.0;
  };
  if (const PlannedStop* stop = state.stops.next()) {
    const double at_stop = charge_after(state.energy.between(start.progress_m, stop->distance_m));
    forecast.checkpoint = {.predicted_soc_percent = at_stop,
                           .planned_soc_percent = stop->arrival_soc_percent,
                           .charging_stop = true};
    forecast.predicted_arrival_soc_percent = at_stop < 0.0 ? at_stop : state.planned_arrival_soc_percent;
    return forecast;
  }
  const double at_destination = charge_after(energy_to_destination(state, start.progress_m));
  forecast.checkpoint = {.predicted_soc_percent = at_destination,
                         .planned_soc_percent = state.planned_arrival_soc_percent,
                         .charging_stop = false};
  forecast.predicted_arrival_soc_percent = at_destination;
  return forecast;
}

NavigationUpdate first_update(const NavState& state) {
  NavigationUpdate update;
  update.set_update_kind(nav_update_eta);
  update.set_remaining_distance_m(state.plan.total_distance_m());
  update.set_remaining_time_s(state.plan.total_time_s());
  update.set_remaining_energy_wh(state.plan.total_energy_wh());
  update.set_current_soc_percent(first_leg_departure_soc(state.plan));
  update.set_predicted_arrival_soc_percent(state.plan.arrival_soc_percent());
  set_window(update, state, 0.0);
  return update;
}

NavigationUpdate progress_update(const NavState& state, const PositionFix& fix,
                                 const ArrivalForecast& forecast) {
  return forecast_update(nav_update_eta, state, fix, forecast);
}

NavigationUpdate reroute_update(const NavState& state, const PositionFix& fix,
                                const ArrivalForecast& forecast) {
  NavigationUpdate update;
  update.set_update_kind(nav_update_reroute);
  update.set_remaining_distance_m(forecast.remaining_m);
  update.set_current_soc_percent(fix.soc_percent);
  update.set_predicted_arrival_soc_percent(state.planned_arrival_soc_percent);
  set_window(update, state, fix.progress_m);
  update.set_next_instruction("Re-routing...");
  update.set_distance_to_next_maneuver_m(0.0);
  return update;
}

NavigationUpdate charge_replan_update(const NavState& state, const PositionFix& fix,
                                      const ArrivalForecast& forecast) {
  NavigationUpdate update = forecast_update(nav_update_charge_replan, state, fix, forecast);
  update.set_predicted_arrival_soc_percent(forecast.checkpoint.predicted_soc_percent);
  return update;
}

}  // namespace torvi_router
