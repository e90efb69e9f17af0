#include "torvi_router/nav_progress.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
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

// The nearest point of segment `i` of the polyline to a position.
struct SegmentPoint {
  double distance_m = 0.0;
  double progress_m = 0.0;
  double share = 0.0;  // of the segment's length, from its first point
};

// Whether a segment's nearest point is nearer the position than the points of the polyline on
// either side of it: inside the segment, or at its end when the polyline moves away from there
// (`next_nearest_at_start`, or no next segment). A nearest point at a segment's start is such a
// place only at the start of the polyline; elsewhere the segment before holds it.
bool nearest_at_end(const SegmentPoint& point, bool next_nearest_at_start) {
  if (point.share > 0.0 && point.share < 1.0) return true;
  return point.share == 1.0 && next_nearest_at_start;
}

SegmentPoint nearest_on_segment(const std::vector<LatLonDeg>& polyline, const std::vector<double>& along_m,
                                std::size_t i, LatLonDeg position) {
  const LatLonDeg& a = polyline[i];
  const LatLonDeg& b = polyline[i + 1];
  const double dlat = b.lat - a.lat;
  const double dlon = b.lon - a.lon;
  const double length_deg2 = dlat * dlat + dlon * dlon;
  double t = 0.0;
  // Written so that NaN takes the degenerate branch and leaves t defined.
  if (!(length_deg2 < kDegenerateSegmentDeg2)) {
    t = ((position.lat - a.lat) * dlat + (position.lon - a.lon) * dlon) / length_deg2;
    t = std::fmin(std::fmax(t, 0.0), 1.0);
  }
  return {.distance_m = haversine_m(position.lat, position.lon, a.lat + dlat * t, a.lon + dlon * t),
          .progress_m = along_m[i] + (along_m[i + 1] - along_m[i]) * t,
          .share = t};
}

// How well a place on the polyline agrees with the expected progress: within the reach of the
// vehicle's travel since its last fix first, as that travel can take it no further either way,
// then not behind the earliest, then nearer the expected progress. A progress that is not a
// number agrees least.
struct ExpectedFit {
  bool within_reach = false;
  bool not_behind = false;
  double gap_m = std::numeric_limits<double>::infinity();

  [[nodiscard]] bool better_than(const ExpectedFit& other) const {
    if (within_reach != other.within_reach) return within_reach;
    if (not_behind != other.not_behind) return not_behind;
    return gap_m < other.gap_m;
  }
};

ExpectedFit fit_to(const ExpectedProgress& expected, double progress_m) {
  const double gap_m = std::fabs(progress_m - expected.progress_m);
  const bool within_reach = progress_m <= expected.furthest_m && progress_m >= expected.furthest_back_m;
  return {.within_reach = within_reach,
          .not_behind = within_reach && progress_m >= expected.earliest_m,
          .gap_m = std::isnan(gap_m) ? std::numeric_limits<double>::infinity() : gap_m};
}

// The fused odometer, while its source is good and its reading a distance.
std::optional<double> usable_odometer_km(const VehicleSnapshot& snapshot) {
  const double odometer_km = snapshot.odometer_fused_km;
  if (!snapshot.source_ok || !std::isfinite(odometer_km) || odometer_km < 0.0) return std::nullopt;
  return odometer_km;
}

// The larger of the GPS and the vehicle's speed; 0 when neither is reported.
double reported_speed_kmh(const VehicleSnapshot& snapshot) {
  double speed_kmh = 0.0;
  for (const double reported : {snapshot.speed_kmh, snapshot.vehicle_speed_kmh}) {
    if (std::isfinite(reported)) speed_kmh = std::fmax(speed_kmh, reported);
  }
  return speed_kmh;
}

// The straight line between two positions; 0 when either is no place.
double straight_m(LatLonDeg from, LatLonDeg to) {
  const double metres = haversine_m(from.lat, from.lon, to.lat, to.lon);
  return std::isnan(metres) ? 0.0 : metres;
}

// The last fix moved on by the distance travelled since; without one, the start of the route.
ExpectedProgress expected_progress(const std::optional<LastFix>& last, double travelled_m) {
  if (!last) return {};
  const double progress_m = last->progress_m + travelled_m;
  return {.progress_m = progress_m,
          .furthest_m = progress_m + match_travel_slack_m,
          .earliest_m = last->progress_m - match_back_slack_m,
          .furthest_back_m = last->progress_m - travelled_m - match_back_slack_m};
}

// Whether `position` is one the vehicle's GPS has sent since its last fix. Telemetry changes the
// snapshot too, and leaves the last position the GPS sent in it.
bool new_fix(const std::optional<LastFix>& last, LatLonDeg position) {
  return !last || position.lat != last->position.lat || position.lon != last->position.lon;
}

// The furthest the vehicle has been placed by this fix at `matched_m` and `progress_m`. A
// vehicle matched behind the earliest place matching allowed, as no place within both bounds was
// possible, counts on from there: one that has turned back is followed back, and after a GPS
// glitch the travel since, never less than the straight line from the glitch, brings matching
// back to the vehicle at the next fix.
double furthest_placed(const std::optional<LastFix>& last, const ExpectedProgress& expected, double matched_m,
                       double progress_m) {
  const double placed_m = std::fmax(matched_m, progress_m);
  if (!last || !(matched_m >= expected.earliest_m)) return placed_m;
  return std::fmax(last->progress_m, placed_m);
}

// Adds the reported speed in `snapshot`, read at `now`, over the time since the last read to the
// travel by speed since the last fix. The speed of each read counts only for its own interval, so
// a vehicle that stood still while its GPS held one position counts none of that time once it
// moves on.
void integrate_speed(LastFix& last, const VehicleSnapshot& snapshot,
                     std::chrono::steady_clock::time_point now) {
  if (now <= last.read_at) return;
  const std::chrono::duration<double> interval = now - last.read_at;
  last.speed_travel_m += reported_speed_kmh(snapshot) / 3.6 * interval.count();
  last.read_at = now;
}

// How far the odometer, else the reported speed, takes the vehicle from its last fix to
// `snapshot`.
double reckoned_since(const LastFix& last, const VehicleSnapshot& snapshot) {
  const std::optional<double> odometer_km = usable_odometer_km(snapshot);
  if (odometer_km && last.odometer_km) return std::fmax((*odometer_km - *last.odometer_km) * 1000.0, 0.0);
  return last.speed_travel_m;
}

// How far the vehicle at `position` has travelled since its last fix, `reckoned_m` by odometer
// or speed: never less than the straight line between the two positions, so an odometer that
// reads 0 or stands still while the fixes move counts for nothing, and through a GPS outage the
// odometer or the speed goes on counting from the last fix.
double travelled_since(const LastFix& last, double reckoned_m, LatLonDeg position) {
  return std::fmax(reckoned_m, straight_m(last.position, position));
}

// Counts the vehicle at `position`, `reckoned_m` from its last fix by odometer or speed, and
// returns the distance it has newly travelled beyond the next stop's point since the last count;
// infinite at the first fix, before which nothing tells how far it has come. `beyond` says
// whether it is beyond that point, `fresh` whether the GPS sent `position`.
double count_travel(TravelCount& travel, const std::optional<LastFix>& last, double reckoned_m,
                    LatLonDeg position, bool beyond, bool fresh) {
  if (!last || !beyond) {
    travel = TravelCount{.reckoned_m = -reckoned_m, .lines_end = position};
    return last ? 0.0 : std::numeric_limits<double>::infinity();
  }
  if (const double line_m = straight_m(*travel.lines_end, position); fresh && line_m >= travel_line_min_m) {
    travel.lines_m += line_m;
    travel.lines_end = position;
  }
  const double total_m = std::fmax(travel.reckoned_m + reckoned_m, travel.lines_m - travel_line_error_m);
  const double newly_m = std::fmax(total_m - travel.counted_m, 0.0);
  travel.counted_m = std::fmax(travel.counted_m, total_m);
  return newly_m;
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
bool follow_charging(NavState& state, const VehicleSnapshot& snapshot, double progress_m,
                     double travelled_m) {
  const PlannedStop* ahead = state.stops.next();
  if (snapshot.is_charging && ahead && ahead->zone_holds(progress_m)) state.charging_stop = *ahead;
  state.stops.follow(progress_m, travelled_m, snapshot.is_charging);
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
      polyline_along_m(lengths_along(polyline)),
      maneuvers(take_maneuvers(plan)),
      energy(take_plan_energy(plan)),
      total_distance_m(plan.total_distance_m()),
      planned_arrival_soc_percent(plan.arrival_soc_percent()),
      battery_capacity_wh(battery_capacity_kwh * 1000.0),
      stops(plan.charge_stops()) {}

std::vector<double> lengths_along(const std::vector<LatLonDeg>& polyline) {
  std::vector<double> along;
  along.reserve(polyline.size());
  double length_m = 0.0;
  for (std::size_t i = 0; i < polyline.size(); ++i) {
    if (i > 0)
      length_m += haversine_m(polyline[i - 1].lat, polyline[i - 1].lon, polyline[i].lat, polyline[i].lon);
    along.push_back(length_m);
  }
  return along;
}

PolylineMatch match_to_polyline(const std::vector<LatLonDeg>& polyline, const std::vector<double>& along_m,
                                LatLonDeg position, const ExpectedProgress& expected) {
  PolylineMatch match;
  if (polyline.empty() || along_m.size() != polyline.size()) return match;
  if (polyline.size() == 1) {
    match.offroute_m = haversine_m(position.lat, position.lon, polyline[0].lat, polyline[0].lon);
    return match;
  }
  const std::size_t segments = polyline.size() - 1;
  for (std::size_t i = 0; i < segments; ++i) {
    const double distance_m = nearest_on_segment(polyline, along_m, i, position).distance_m;
    if (distance_m < match.offroute_m) match.offroute_m = distance_m;
  }
  // Each place as near as the nearest, within the ambiguity, is where the vehicle may be.
  const double within_m = match.offroute_m + match_ambiguity_m;
  bool matched = false;
  ExpectedFit best;
  const auto offer = [&](const SegmentPoint& place) {
    if (!(place.distance_m <= within_m)) return;
    const ExpectedFit fit = fit_to(expected, place.progress_m);
    if (matched && !fit.better_than(best)) return;
    matched = true;
    best = fit;
    match.progress_m = place.progress_m;
  };
  SegmentPoint previous = nearest_on_segment(polyline, along_m, 0, position);
  if (previous.share == 0.0) offer(previous);  // the start of the polyline
  for (std::size_t i = 1; i < segments; ++i) {
    const SegmentPoint point = nearest_on_segment(polyline, along_m, i, position);
    if (nearest_at_end(previous, point.share == 0.0)) offer(previous);
    previous = point;
  }
  if (nearest_at_end(previous, true)) offer(previous);
  return match;
}

double clamp_progress(double progress_m, double total_distance_m) {
  const double upper = std::fmax(total_distance_m, 0.0);  // NaN total: 0
  if (std::isnan(progress_m)) return 0.0;
  return std::clamp(progress_m, 0.0, upper);
}

double follow_odometer(NavState& state, const VehicleSnapshot& snapshot, double matched_progress_m) {
  const std::optional<double> odometer_km = usable_odometer_km(snapshot);
  if (!odometer_km) {
    state.odometer_anchor_km.reset();
    return matched_progress_m;
  }
  if (state.odometer_anchor_km) {
    const double reckoned_m =
        clamp_progress(state.anchor_progress_m + (*odometer_km - *state.odometer_anchor_km) * 1000.0,
                       state.total_distance_m);
    if (std::fabs(reckoned_m - matched_progress_m) <= odometer_follow_limit_m) return reckoned_m;
  }
  state.odometer_anchor_km = odometer_km;
  state.anchor_progress_m = matched_progress_m;
  return matched_progress_m;
}

std::optional<PositionFix> position_from_snapshot(NavState& state, const VehicleSnapshot& snapshot,
                                                  std::chrono::steady_clock::time_point now) {
  LatLonDeg position{snapshot.latitude, snapshot.longitude};
  const auto at_origin = [&] { return position.lat == 0.0 && position.lon == 0.0; };
  const bool gps_fix = !at_origin();
  if (!gps_fix && !state.polyline.empty()) position = state.polyline.front();
  if (at_origin()) return std::nullopt;

  const bool fresh = gps_fix && new_fix(state.last_fix, position);
  if (state.last_fix) integrate_speed(*state.last_fix, snapshot, now);
  const double reckoned_m = state.last_fix ? reckoned_since(*state.last_fix, snapshot) : 0.0;
  const double travelled_m = state.last_fix ? travelled_since(*state.last_fix, reckoned_m, position) : 0.0;
  const ExpectedProgress expected = expected_progress(state.last_fix, travelled_m);
  const PolylineMatch match = match_to_polyline(state.polyline, state.polyline_along_m, position, expected);
  const double matched_m = usable_progress(match.progress_m, state.total_distance_m);
  const double progress_m = follow_odometer(state, snapshot, matched_m);
  const double newly_m = count_travel(state.travel, state.last_fix, reckoned_m, position,
                                      state.stops.beyond_next(progress_m), fresh);
  const bool soc_is_current = follow_charging(state, snapshot, progress_m, newly_m);
  if (fresh) {
    state.travel.reckoned_m += reckoned_m;
    state.last_fix = LastFix{.position = position,
                             .progress_m = furthest_placed(state.last_fix, expected, matched_m, progress_m),
                             .odometer_km = usable_odometer_km(snapshot),
                             .read_at = now};
  }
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
