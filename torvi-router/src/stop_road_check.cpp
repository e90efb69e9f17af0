#include "torvi_router/stop_road_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "torvi_router/charge_pins.hpp"
#include "torvi_router/charge_planner.hpp"
#include "torvi_router/grpc_service.hpp"
#include "torvi_router/spine.hpp"
#include "ventaro_routing/error.hpp"
#include "ventaro_routing/log.hpp"

namespace torvi_router {
namespace {

using soc_forecast::RouteStation;
using soc_forecast::SimEdge;
using ventaro_routing::graph::MappedGraph;

constexpr const char* kLogTarget = "torvi_router::grpc_service";
constexpr double kCorridorM = 5000.0;
// How far before a station the road turned down the next try is looked for at the least: the
// stations beside it are likely reached by the same long way round.
constexpr double kBesideTurnedDownM = 5000.0;
// A station whose road route is longer than its place along the remainder by more than this is
// reached by a way round: one at the corridor's edge costs at most twice its width there and
// back. Its own roads lead elsewhere, and the way out may be as long again, so it is checked.
constexpr double kDetourM = 2.0 * kCorridorM;
// After a turn-down, a more powerful station is taken over the one leaving the least of the trip
// when it leaves at most this much more.
constexpr double kStrongerWithinM = 5000.0;

ViaPoint via_point_of(const PlanRouteWaypoint& waypoint) {
  return ViaPoint{waypoint.latitude(), waypoint.longitude(), std::nullopt};
}

ViaPoint node_point(const MappedGraph& graph, std::uint32_t node) {
  const auto at = graph.node_lat_lon(node);
  return ViaPoint{at.lat, at.lon, node};
}

// The waypoints of `waypoints` that a stop does not pass on the way there.
std::vector<PlanRouteWaypoint> not_passed(std::span<const PlanRouteWaypoint> waypoints,
                                          const std::vector<bool>& passed) {
  std::vector<PlanRouteWaypoint> ahead;
  for (std::size_t i = 0; i < waypoints.size(); ++i) {
    if (!passed[i]) ahead.push_back(waypoints[i]);
  }
  return ahead;
}

// Where the remainder reaches the first of the waypoints ahead; its end when there is none.
double first_leg_end_m(const LegStart& leg, const MultiLegRoute& remainder) {
  if (leg.waypoints.empty() || remainder.leg_end_distances_m.empty()) return remainder.length_m;
  return remainder.leg_end_distances_m.front();
}

double energy_wh_of(std::span<const SimEdge> edges) {
  double energy_wh = 0.0;
  for (const SimEdge& edge : edges) energy_wh += edge.energy_wh;
  return energy_wh;
}

}  // namespace

bool is_pin(const PlanRouteWaypoint& waypoint) { return waypoint.type() == kChargeHerePin; }

std::vector<bool> waypoints_passed(std::size_t remaining, std::span<const double> leg_ends,
                                   double distance_along_m) {
  std::vector<bool> passed(remaining, false);
  for (std::size_t i = 0; i < remaining && i < leg_ends.size(); ++i) {
    passed[i] = distance_along_m > leg_ends[i];
  }
  return passed;
}

std::vector<RouteStation> automatic_candidates(std::vector<RouteStation> corridor,
                                               std::optional<std::size_t> charged_at) {
  if (charged_at) {
    std::erase_if(corridor, [&](const RouteStation& station) {
      return station.record_index == *charged_at && station.pass == 0;
    });
  }
  return corridor;
}

ChargeTripRoads::ChargeTripRoads(const TorviRouterGrpc& service_, const ViaPoint& destination_,
                                 const ventaro_routing::RoutingProfile& search_profile_,
                                 const ventaro_routing::RoutingProfile& forecast_profile_,
                                 const VehicleChargeInfo& vehicle_)
    : service(service_),
      context(*service_.spine),
      destination(destination_),
      search_profile(search_profile_),
      forecast_profile(forecast_profile_),
      vehicle(vehicle_) {}

Remainder ChargeTripRoads::remainder_from(const ViaPoint& start,
                                          std::span<const PlanRouteWaypoint> waypoints) const {
  std::vector<ViaPoint> via_points;
  via_points.reserve(waypoints.size());
  for (const auto& waypoint : waypoints) via_points.push_back(via_point_of(waypoint));
  Remainder remainder{route_multi_leg(service, start, via_points, destination, search_profile), {}};
  remainder.edges = soc_forecast::build_sim_edges(context.graph, remainder.route.node_path, forecast_profile);
  return remainder;
}

std::vector<RouteStation> ChargeTripRoads::stations_near(const MultiLegRoute& route) const {
  return soc_forecast::project_all_chargers_onto_route(context.graph, route.node_path, context.chargers,
                                                       context.charger_grid, vehicle.plug_types,
                                                       vehicle.max_charge_power_kw, kCorridorM);
}

std::vector<RouteStation> ChargeTripRoads::forced_stops(std::span<const PlanRouteWaypoint> waypoints,
                                                        const MultiLegRoute& route,
                                                        std::span<const RouteStation> corridor) const {
  return build_forced_stops_for_remainder(context.graph, waypoints, route.leg_end_distances_m, corridor,
                                          context.chargers, vehicle.plug_types, vehicle.max_charge_power_kw);
}

bool StopRoadCheck::TurnedDown::same_pass(const TurnedDown& other) const {
  return record_index == other.record_index && waypoints_ahead == other.waypoints_ahead;
}

bool StopRoadCheck::TurnedDown::same_start(const TurnedDown& other) const {
  return start.latitude == other.start.latitude && start.longitude == other.start.longitude &&
         start.node == other.start.node && start_soc_pct == other.start_soc_pct;
}

StopRoadCheck::StopRoadCheck(const ChargeTripRoads& roads, const soc_forecast::ChargePlanParams& params)
    : roads_(roads), params_(params) {}

TriedStop StopRoadCheck::try_stop(const LegStart& leg, const soc_forecast::Commit& choice,
                                  const MultiLegRoute& remainder) const {
  const RouteStation& station = choice.station;
  ventaro_routing::log::info(kLogTarget, "  → Commit ({}): '{}' @ {:.1f} km in remainder, arrival {:.1f}%",
                             choice.forced ? "forced" : "auto", station.label,
                             station.distance_along_m / 1000.0, choice.arrival_soc_pct);
  TriedStop tried;
  tried.choice = choice;
  // Waypoints whose legs end before the stop are driven on the way there; the route goes
  // through the ordinary ones.
  tried.passed =
      waypoints_passed(leg.waypoints.size(), remainder.leg_end_distances_m, station.distance_along_m);
  std::vector<ViaPoint> via_points;
  for (std::size_t i = 0; i < leg.waypoints.size(); ++i) {
    if (tried.passed[i] && !is_pin(leg.waypoints[i])) via_points.push_back(via_point_of(leg.waypoints[i]));
  }
  tried.stop_point = station.snap_node ? node_point(roads_.context.graph, *station.snap_node)
                                       : ViaPoint{station.lat, station.lon, std::nullopt};
  tried.route =
      route_multi_leg(roads_.service, leg.point, via_points, tried.stop_point, roads_.search_profile);
  tried.edges =
      soc_forecast::build_sim_edges(roads_.context.graph, tried.route.node_path, roads_.forecast_profile);
  const double capacity_wh = params_.capacity_kwh * 1000.0;
  tried.arrival_wh = capacity_wh * leg.soc_pct / 100.0 - energy_wh_of(tried.edges);
  tried.arrival_soc_pct = tried.arrival_wh / capacity_wh * 100.0;
  tried.trip_left_m = remainder.length_m - station.distance_along_m;
  return tried;
}

bool StopRoadCheck::above_reserve(const TriedStop& tried) const {
  return tried.arrival_soc_pct >= params_.reserve_pct;
}

std::string StopRoadCheck::below_reserve_warning(const TriedStop& tried, std::string_view why) const {
  const RouteStation& station = tried.choice.station;
  return fmt::format(
      "Charge stop '{}' (station id {}) is reached at {:.1f}% charge, below the {:.1f}% reserve: {}",
      station.label, station.charger_id, tried.arrival_soc_pct, params_.reserve_pct, why);
}

// The situation a station is tried from: its record, how many of the remaining waypoints
// still lie ahead of it (which tells the passes of a route by the station apart, and stays the
// same while the car has not passed it), and where the leg starts, with what charge.
StopRoadCheck::TurnedDown StopRoadCheck::situation_of(const LegStart& leg, const RouteStation& station,
                                                      const MultiLegRoute& remainder) {
  const auto passed = static_cast<std::size_t>(std::ranges::count(
      waypoints_passed(leg.waypoints.size(), remainder.leg_end_distances_m, station.distance_along_m), true));
  return TurnedDown{.record_index = station.record_index,
                    .waypoints_ahead = leg.waypoints.size() - passed,
                    .start = leg.point,
                    .start_soc_pct = leg.soc_pct};
}

void StopRoadCheck::leave_out_turned_down(const LegStart& leg, std::vector<RouteStation>& candidates,
                                          const Remainder& remainder) const {
  if (turned_down_.empty()) return;
  std::erase_if(candidates, [&](const RouteStation& station) {
    const TurnedDown now = situation_of(leg, station, remainder.route);
    return std::ranges::any_of(turned_down_, [&](const TurnedDown& before) {
      return still_turned_down(before, now, leg, remainder, station.distance_along_m);
    });
  });
}

// Whether a station turned down `before` is turned down in the situation `now`, where it lies
// `distance_along_m` along the remainder. A station the road does not reach stays so; what
// the rest of the trip is from a station depends only on the waypoints ahead of it, and the
// stops only come nearer.
bool StopRoadCheck::still_turned_down(const TurnedDown& before, const TurnedDown& now, const LegStart& leg,
                                      const Remainder& remainder, double distance_along_m) const {
  if (before.why == Verdict::kNotReached) return before.record_index == now.record_index;
  if (!before.same_pass(now)) return false;
  switch (before.why) {
    case Verdict::kNotNearer:
      return true;
    case Verdict::kBelowReserve: {
      const double extra_pct = before.road_extra_wh / (params_.capacity_kwh * 1000.0) * 100.0;
      const double predicted =
          soc_forecast::predicted_arrival_soc_pct(params_, remainder.edges, leg.soc_pct, distance_along_m);
      return !(predicted - extra_pct >= params_.reserve_pct);
    }
    default:
      return before.same_start(now);
  }
}

std::optional<TriedStop> StopRoadCheck::stop_reached_on_the_road(const LegStart& leg,
                                                                 soc_forecast::Commit choice,
                                                                 const Remainder& remainder,
                                                                 std::vector<RouteStation> candidates,
                                                                 std::vector<std::string>& warnings) {
  std::optional<TriedStop> best;
  std::optional<TriedStop> without_way_on;
  std::optional<std::unordered_map<std::uint32_t, RoadReach>> reach;
  const double critical_m = soc_forecast::reserve_crossing_m(params_, remainder.edges, leg.soc_pct, 0.0);
  // The road search goes from the leg's start straight to each station, not through the
  // waypoints on the way: it measures only the stations before the next waypoint.
  const double on_the_way_before_m = std::fmin(critical_m, first_leg_end_m(leg, remainder.route));
  std::exception_ptr first_error;
  bool reached_any = false;
  for (int tries = 1;; ++tries) {
    const RouteStation& station = choice.station;
    TurnedDown turned_down = situation_of(leg, station, remainder.route);
    double limit_m = station.distance_along_m - kBesideTurnedDownM;
    try {
      TriedStop tried = try_stop(leg, choice, remainder.route);
      reached_any = true;
      turned_down.why = judge(leg, tried, remainder);
      if (turned_down.why == Verdict::kServes) return tried;
      if (turned_down.why == Verdict::kBelowReserve) {
        turned_down.road_extra_wh = road_extra_wh(tried);
        limit_m = look_back_limit(leg, remainder, candidates, station, turned_down.road_extra_wh);
        if (!best || tried.arrival_soc_pct > best->arrival_soc_pct) best = std::move(tried);
      } else if (turned_down.why == Verdict::kNoWayOn && !without_way_on) {
        without_way_on = std::move(tried);
      }
    } catch (const ventaro_routing::Error& error) {
      ventaro_routing::log::info(kLogTarget, "  Road check: '{}' (station id {}) is not reached by road: {}",
                                 station.label, station.charger_id, error.to_string());
      if (!first_error) first_error = std::current_exception();
      turned_down.why = Verdict::kNotReached;
    }
    turned_down_.push_back(turned_down);
    if (tries == kMaxTriesPerStop) break;
    std::erase_if(candidates, [&](const RouteStation& candidate) {
      return turned_down.same_pass(situation_of(leg, candidate, remainder.route));
    });
    if (!reach) reach = road_reach_of(leg, candidates, remainder.route, on_the_way_before_m);
    auto next = least_left_on_the_way(leg, remainder, candidates, *reach, on_the_way_before_m);
    if (!next) {
      ventaro_routing::log::info(kLogTarget, "  Road check: looking back before {:.1f} km in remainder",
                                 limit_m / 1000.0);
      next = soc_forecast::pick_stop_before(
          params_, remainder.edges, soc_forecast::thin_out_close_stations(candidates), limit_m, leg.soc_pct);
    }
    if (!next) break;
    choice = std::move(*next);
  }
  if (best) {
    warnings.push_back(below_reserve_warning(*best, "no charger within reach by road arrives above it"));
    return best;
  }
  if (without_way_on || reached_any) return without_way_on;
  std::rethrow_exception(first_error);
}

// Whether the stop at a station the road reaches serves, and why not. After a stop, the car
// left it at the charge target: a station it reaches less than 5 points below that would
// charge little, a hop rather than a stop. A stop is only worth making when the rest of the
// trip from it by road, its way back out included, is shorter than from every stop before;
// the rest routed from it is kept in `tried`, so that the stop kept costs no search. Then the
// charge on arrival, and for a station reached by a way round, its way on.
StopRoadCheck::Verdict StopRoadCheck::judge(const LegStart& leg, TriedStop& tried,
                                            const Remainder& remainder) const {
  const RouteStation& station = tried.choice.station;
  if (!needs_the_charge(leg, tried.arrival_soc_pct)) {
    ventaro_routing::log::info(
        kLogTarget,
        "  Road check: '{}' (station id {}) is reached at {:.1f}%, too near the charge "
        "the car left with",
        station.label, station.charger_id, tried.arrival_soc_pct);
    return Verdict::kNotNeeded;
  }
  const bool below_reserve = !above_reserve(tried);
  if (leg.order.after_a_stop() || !below_reserve) {
    if (!route_the_rest_from(leg, tried)) return Verdict::kNoWayOn;
    if (!leg.order.brings_nearer(tried.next->route.length_m)) {
      ventaro_routing::log::info(kLogTarget,
                                 "  Road check: '{}' (station id {}) leaves {:.1f} km of the trip by road, "
                                 "no nearer than the stops before it",
                                 station.label, station.charger_id, tried.next->route.length_m / 1000.0);
      return Verdict::kNotNearer;
    }
  }
  if (below_reserve) {
    ventaro_routing::log::info(kLogTarget,
                               "  Road check: '{}' (station id {}) is reached at {:.1f}% by road, below the "
                               "reserve",
                               station.label, station.charger_id, tried.arrival_soc_pct);
    return Verdict::kBelowReserve;
  }
  if (!way_on_serves(leg, tried, remainder)) {
    ventaro_routing::log::info(kLogTarget,
                               "  Road check: '{}' (station id {}) is reached by a way round whose way "
                               "out leaves the car no better off than driving past it",
                               station.label, station.charger_id);
    return Verdict::kNoWayOn;
  }
  return Verdict::kServes;
}

// An automatic stop after the first is reached at least this many points below the charge
// target the car left the stop before with.
bool StopRoadCheck::needs_the_charge(const LegStart& leg, double arrival_soc_pct) const {
  constexpr double kLeastChargePoints = 5.0;
  return !leg.order.after_a_stop() || arrival_soc_pct <= params_.target_pct - kLeastChargePoints;
}

// Routes the rest of the trip from the station of `tried`, through the waypoints it does not
// pass on the way there, into `tried.next`; false when the road does not lead on from it.
bool StopRoadCheck::route_the_rest_from(const LegStart& leg, TriedStop& tried) const {
  try {
    tried.next = roads_.remainder_from(
        ViaPoint{tried.stop_point.latitude, tried.stop_point.longitude, tried.choice.station.snap_node},
        not_passed(leg.waypoints, tried.passed));
  } catch (const ventaro_routing::Error&) {
    return false;
  }
  return true;
}

// Whether the stop at a station reached above the reserve serves the trip. One reached by a
// way round (see kDetourM) serves only when the car leaving it at the charge target ends the
// rest of the trip with more charge than driving past it would leave (the rest of the trip from
// the station and from here share their road once the way out is back on the route, so this
// is the charge there), and when from the station the next choice finds a way on.
bool StopRoadCheck::way_on_serves(const LegStart& leg, TriedStop& tried, const Remainder& remainder) const {
  if (!(tried.route.length_m - tried.choice.station.distance_along_m > kDetourM)) return true;
  const RouteStation& station = tried.choice.station;
  const Remainder& next = *tried.next;
  const double capacity_wh = params_.capacity_kwh * 1000.0;
  const double charged_wh = capacity_wh * params_.target_pct / 100.0 - energy_wh_of(next.edges);
  const double driven_past_wh = capacity_wh * leg.soc_pct / 100.0 - energy_wh_of(remainder.edges);
  if (!(charged_wh > driven_past_wh)) return false;
  const std::vector<PlanRouteWaypoint> ahead = not_passed(leg.waypoints, tried.passed);
  const std::vector<RouteStation> nearby = roads_.stations_near(next.route);
  std::vector<RouteStation> candidates = automatic_candidates(nearby, station.record_index);
  StopOrder order = leg.order;
  order.stopped_at(station, tried.trip_left_m);
  order.left_from_last_stop(next.route.length_m);
  order.leave_out_not_ahead(candidates, next.route.length_m);
  const soc_forecast::StopChoice choice = soc_forecast::pick_next_stop(
      params_, next.edges, soc_forecast::thin_out_close_stations(std::move(candidates)),
      roads_.forced_stops(ahead, next.route, soc_forecast::thin_out_close_stations(nearby)),
      params_.target_pct);
  return !std::holds_alternative<soc_forecast::Unreachable>(choice);
}

// Where the road from the leg's start takes the car above the reserve: the energy to the road
// node of each candidate before `before_m` (the next tries lie there) on the road a route takes
// there, and the length of that road. The search ends once it has found them all.
std::unordered_map<std::uint32_t, RoadReach> StopRoadCheck::road_reach_of(
    const LegStart& leg, std::span<const RouteStation> candidates, const MultiLegRoute& remainder,
    double before_m) const {
  const ventaro_routing::EvProfile* profile = roads_.forecast_profile.ev();
  if (profile == nullptr || remainder.node_path.empty()) return {};
  std::vector<std::uint32_t> nodes;
  for (const RouteStation& station : candidates) {
    if (station.snap_node && station.distance_along_m <= before_m) nodes.push_back(*station.snap_node);
  }
  const double budget_wh = params_.capacity_kwh * 1000.0 * (leg.soc_pct - params_.reserve_pct) / 100.0;
  return reach_by_road(roads_.context.graph, roads_.search_profile, *profile, remainder.node_path.front(),
                       budget_wh, nodes);
}

// The candidates the road reaches above the reserve without a way round (see kDetourM).
std::vector<RouteStation> StopRoadCheck::on_the_way(
    std::span<const RouteStation> candidates, const std::unordered_map<std::uint32_t, RoadReach>& reach) {
  std::vector<RouteStation> kept;
  for (const RouteStation& station : candidates) {
    if (!station.snap_node) continue;
    const auto found = reach.find(*station.snap_node);
    if (found != reach.end() && found->second.length_m - station.distance_along_m <= kDetourM)
      kept.push_back(station);
  }
  return kept;
}

// The length of the rest of the trip by road from each of `stations`, all before the first
// waypoint ahead: its way back to the remainder and on along it. Only ways back to the route up
// to a little beyond `before_m` are followed, no longer than a way round, which is what stations
// the road reaches need.
std::unordered_map<std::uint32_t, double> StopRoadCheck::trip_left_from(
    std::span<const RouteStation> stations, const Remainder& remainder, double before_m) const {
  std::vector<std::uint32_t> nodes;
  for (const RouteStation& station : stations) nodes.push_back(*station.snap_node);
  const double to_m =
      std::min(remainder.route.leg_end_distances_m.empty() ? remainder.route.length_m
                                                           : remainder.route.leg_end_distances_m.front(),
               before_m + 2.0 * kDetourM);
  return trip_left_by_road(roads_.context.graph, roads_.search_profile, remainder.route.node_path, 0.0, to_m,
                           kDetourM, nodes);
}

// The next try after a turn-down: of the stations the road reaches above the reserve without a
// way round, the one that leaves the least of the trip by road, its way back out included, so
// that neither a station nearer (a stop more) nor one with a long way out (a slower trip) is
// taken over it. Only stations before `before_m`, the point where the charge along the remainder
// runs low, as for the first choice, or the next waypoint: the route to a station spends a little more than
// the search reckons, so one reached just above the reserve by the search would be reached below it. Only
// stations that bring the car nearer than the stops before and, after a stop, that the charge needs by what
// the road to them spends. As the first choice takes the most powerful station in the last 5 km before the
// charge runs low, the most powerful of those leaving at most 5 km more of the trip than the least is taken,
// a stop that charges much faster for a short way more, when the road reaches it with no less charge: the
// road search reckons a little less than a route spends.
std::optional<soc_forecast::Commit> StopRoadCheck::least_left_on_the_way(
    const LegStart& leg, const Remainder& remainder, std::span<const RouteStation> candidates,
    const std::unordered_map<std::uint32_t, RoadReach>& reach, double before_m) const {
  std::vector<RouteStation> stations = on_the_way(candidates, reach);
  const double capacity_wh = params_.capacity_kwh * 1000.0;
  std::erase_if(stations, [&](const RouteStation& station) {
    const double arrival_pct = leg.soc_pct - reach.at(*station.snap_node).energy_wh / capacity_wh * 100.0;
    return station.distance_along_m > before_m || !needs_the_charge(leg, arrival_pct);
  });
  if (stations.empty()) return std::nullopt;
  const std::unordered_map<std::uint32_t, double> all_left = trip_left_from(stations, remainder, before_m);
  std::vector<std::pair<const RouteStation*, double>> nearer;
  for (const RouteStation& station : stations) {
    const auto found = all_left.find(*station.snap_node);
    if (found != all_left.end() && leg.order.brings_nearer(found->second))
      nearer.emplace_back(&station, found->second);
  }
  if (nearer.empty()) return std::nullopt;
  const auto [least, least_left_m] =
      std::ranges::min(nearer, {}, [](const auto& each) { return each.second; });
  const double least_energy_wh = reach.at(*least->snap_node).energy_wh;
  const RouteStation* chosen = nullptr;
  double chosen_left_m = 0.0;
  for (const auto& [station, left_m] : nearer) {
    if (left_m > least_left_m + kStrongerWithinM || reach.at(*station->snap_node).energy_wh > least_energy_wh)
      continue;
    if (chosen == nullptr || station->power_kw > chosen->power_kw ||
        (station->power_kw == chosen->power_kw && left_m < chosen_left_m)) {
      chosen = station;
      chosen_left_m = left_m;
    }
  }
  if (chosen == nullptr) return std::nullopt;
  ventaro_routing::log::info(kLogTarget,
                             "  Road check: trying the station the road reaches that leaves the least of the "
                             "trip, {:.1f} km by road",
                             chosen_left_m / 1000.0);
  return soc_forecast::Commit{*chosen,
                              soc_forecast::predicted_arrival_soc_pct(params_, remainder.edges, leg.soc_pct,
                                                                      chosen->distance_along_m),
                              false};
}

// How much more the road to a station took than the forecast along the remainder said.
double StopRoadCheck::road_extra_wh(const TriedStop& tried) const {
  return (tried.choice.arrival_soc_pct - tried.arrival_soc_pct) / 100.0 * params_.capacity_kwh * 1000.0;
}

// Where the next try is looked for after `turned_down` was reached below the reserve with
// `extra_wh` more than forecast: before the point where the charge along the remainder falls
// below the reserve raised by that extra (the point moved back by the shortfall just measured),
// so that a station reached by an equally long way round still arrives above the reserve. Never
// beside the station turned down. When no station lies before that point, the way round was
// the station's own, and the look-back only skips the stations beside it.
double StopRoadCheck::look_back_limit(const LegStart& leg, const Remainder& remainder,
                                      std::span<const RouteStation> candidates,
                                      const RouteStation& turned_down, double extra_wh) const {
  const double beside_m = turned_down.distance_along_m - kBesideTurnedDownM;
  const double moved_back_m =
      soc_forecast::reserve_crossing_m(params_, remainder.edges, leg.soc_pct, extra_wh);
  const bool any_before = std::ranges::any_of(candidates, [&](const RouteStation& station) {
    return station.distance_along_m > 0.0 && station.distance_along_m <= moved_back_m;
  });
  return any_before ? std::min(moved_back_m, beside_m) : beside_m;
}

}  // namespace torvi_router
