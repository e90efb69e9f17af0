#include "torvi_router/charge_planner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "torvi_router/charge_pins.hpp"
#include "torvi_router/charger_projection.hpp"
#include "torvi_router/grpc_service.hpp"
#include "torvi_router/multi_leg.hpp"
#include "torvi_router/plan_response.hpp"
#include "torvi_router/road_reach.hpp"
#include "torvi_router/spine.hpp"
#include "torvi_router/stop_choice.hpp"
#include "ventaro_routing/error.hpp"
#include "ventaro_routing/geo.hpp"
#include "ventaro_routing/log.hpp"

namespace torvi_router {
namespace {

using soc_forecast::PlannedChargeStop;
using soc_forecast::RouteStation;
using soc_forecast::SimEdge;
using ventaro_routing::haversine_m;
using ventaro_routing::graph::MappedGraph;

constexpr const char* kLogTarget = "torvi_router::grpc_service";
constexpr double kCorridorM = 5000.0;
// Time at a stop beside charging: arriving and plugging in, then unplugging and leaving.
constexpr double kArrivalOverheadS = 120.0;
constexpr double kDepartureOverheadS = 240.0;
constexpr double kMinChargePowerKw = 0.05;
// How far before a station the road turned down the next try is looked for at the least: the
// stations beside it are likely reached by the same long way round.
constexpr double kBesideTurnedDownM = 5000.0;
// A stop must leave less of the trip ahead than the last one by more than this.
constexpr double kSamePlaceM = 1.0;
// A station whose road route is longer than its place along the remainder by more than this is
// reached by a way round: one at the corridor's edge costs at most twice its width there and
// back. Its own roads lead elsewhere, and the way out may be as long again, so it is checked.
constexpr double kDetourM = 2.0 * kCorridorM;

std::string optional_node_text(std::optional<std::uint32_t> node) {
  return node ? fmt::format("Some({})", *node) : std::string("None");
}

ViaPoint via_point_of(const PlanRouteWaypoint& waypoint) {
  return ViaPoint{waypoint.latitude(), waypoint.longitude(), std::nullopt};
}

RouteViaWaypoint route_via_waypoint(const PlanRouteWaypoint& waypoint, double distance_along_m) {
  RouteViaWaypoint via;
  via.set_label(waypoint.label());
  via.set_distance_along_m(distance_along_m);
  via.set_latitude(waypoint.latitude());
  via.set_longitude(waypoint.longitude());
  return via;
}

bool is_pin(const PlanRouteWaypoint& waypoint) { return waypoint.type() == kChargeHerePin; }

// The stations the automatic choice may take. The station just charged at is not among them
// on the pass the car leaves it by, the first of the next remainder: its road node may lie off
// the route (beside a motorway, say), so that pass can reach some distance from the start. A
// later pass, such as the way back of a trip there and back, is a candidate like any other.
// Stations are told apart by their record; records may share an id.
std::vector<RouteStation> automatic_candidates(std::vector<RouteStation> corridor,
                                               std::optional<std::size_t> charged_at) {
  if (charged_at) {
    std::erase_if(corridor, [&](const RouteStation& station) {
      return station.record_index == *charged_at && station.pass == 0;
    });
  }
  return corridor;
}

// Leaves out the stations whose place on the remainder, `remainder_m` long, leaves no less of the
// trip ahead than `trip_left_m`, less a metre.
void leave_out_not_ahead_of(std::vector<RouteStation>& candidates, double remainder_m, double trip_left_m) {
  std::erase_if(candidates, [&](const RouteStation& station) {
    return !(remainder_m - station.distance_along_m < trip_left_m - kSamePlaceM);
  });
}

double energy_wh_of(std::span<const SimEdge> edges) {
  double energy_wh = 0.0;
  for (const SimEdge& edge : edges) energy_wh += edge.energy_wh;
  return energy_wh;
}

// Which of the remaining waypoints, whose i-th leg ends at `leg_ends[i]`, a stop at
// `distance_along_m` on the remainder passes on the way there.
std::vector<bool> waypoints_passed(std::size_t remaining, std::span<const double> leg_ends,
                                   double distance_along_m) {
  std::vector<bool> passed(remaining, false);
  for (std::size_t i = 0; i < remaining && i < leg_ends.size(); ++i) {
    passed[i] = distance_along_m > leg_ends[i];
  }
  return passed;
}

// The i-th leg end of a route, or 0 when it has none.
double leg_end_or_zero(const MultiLegRoute& route, std::size_t i) {
  return i < route.leg_end_distances_m.size() ? route.leg_end_distances_m[i] : 0.0;
}

ViaPoint node_point(const MappedGraph& graph, std::uint32_t node) {
  const auto at = graph.node_lat_lon(node);
  return ViaPoint{at.lat, at.lon, node};
}

// The route planned so far, joined piece by piece.
struct AccumulatedRoute {
  std::vector<std::uint32_t> node_path;
  std::vector<std::int64_t> osm_ids;
  std::vector<SimEdge> sim_edges;
  double length_m = 0.0;

  void append(const MultiLegRoute& route, std::span<const SimEdge> edges) {
    append_segment(node_path, osm_ids, sim_edges, length_m, route, edges);
  }
};

// A station the road check turned down, and the situation it was tried from.
struct TurnedDown {
  std::size_t record_index = 0;
  std::size_t waypoints_ahead = 0;
  ViaPoint start;
  double start_soc_pct = 0.0;
  // What the road took beyond the forecast when it reached the station below the reserve; none
  // when the road did not reach it.
  std::optional<double> road_extra_wh;

  [[nodiscard]] bool same_pass(const TurnedDown& other) const {
    return record_index == other.record_index && waypoints_ahead == other.waypoints_ahead;
  }
  [[nodiscard]] bool same_start(const TurnedDown& other) const {
    return start.latitude == other.start.latitude && start.longitude == other.start.longitude &&
           start.node == other.start.node && start_soc_pct == other.start_soc_pct;
  }
};

TurnedDown with_road_extra(TurnedDown turned_down, double extra_wh) {
  turned_down.road_extra_wh = extra_wh;
  return turned_down;
}

class ContinuationPlanner {
 public:
  ContinuationPlanner(const TorviRouterGrpc& service, ChargeTrip trip,
                      const ventaro_routing::RoutingProfile& search_profile,
                      const ventaro_routing::RoutingProfile& forecast_profile,
                      const soc_forecast::ChargePlanParams& params, const VehicleChargeInfo& vehicle)
      : service_(service),
        context_(*service.spine),
        destination_lat_(trip.destination_lat),
        destination_lon_(trip.destination_lon),
        search_profile_(search_profile),
        forecast_profile_(forecast_profile),
        params_(params),
        vehicle_(vehicle),
        remaining_(std::move(trip.waypoints)),
        start_{trip.start_lat, trip.start_lon, std::nullopt},
        current_soc_pct_(params.initial_soc_pct) {}

  PlanRouteResponse plan() {
    for (int iteration = 0;; ++iteration) {
      if (stops_.size() == static_cast<std::size_t>(kMaxChargeCommits)) {
        // Out of commits: the rest of the trip is driven as it is.
        drive_remainder_to_destination(iteration);
        break;
      }
      if (!iterate(iteration)) break;
    }
    return respond();
  }

 private:
  struct Remainder {
    MultiLegRoute route;
    std::vector<SimEdge> edges;
  };

  // One iteration; false when the trip is complete.
  bool iterate(int iteration) {
    log_iteration(iteration);
    Remainder remainder = route_remainder(iteration);
    if (remainder.edges.empty()) return false;
    const std::vector<RouteStation> nearby = stations_near(remainder.route);
    const std::vector<RouteStation> corridor = soc_forecast::thin_out_close_stations(nearby);
    const std::vector<RouteStation> forced = forced_stops(remaining_, remainder.route, corridor);
    ventaro_routing::log::info(
        kLogTarget, "  remainder: {:.1f} km, {} sim edges, {} corridor stations, {} forced stops",
        remainder.route.length_m / 1000.0, remainder.edges.size(), corridor.size(), forced.size());
    std::vector<RouteStation> candidates = automatic_candidates(nearby, charged_at_);
    leave_out_behind_last_stop(candidates, remainder.route.length_m);
    soc_forecast::StopChoice choice = choose_untried_first(remainder, candidates, forced);
    if (std::holds_alternative<soc_forecast::Reached>(choice)) {
      ventaro_routing::log::info(kLogTarget, "  → Reached: appending final remainder ({:.1f} km)",
                                 remainder.route.length_m / 1000.0);
      list_waypoints_reached(remainder.route);
      accumulated_.append(remainder.route, remainder.edges);
      return false;
    }
    if (const auto* unreachable = std::get_if<soc_forecast::Unreachable>(&choice)) {
      ventaro_routing::log::info(kLogTarget, "  → Unreachable: {}", unreachable->message);
      warnings_.push_back(unreachable->message);
      accumulated_.append(remainder.route, remainder.edges);
      return false;
    }
    const auto& chosen = std::get<soc_forecast::Commit>(choice);
    if (chosen.forced) {
      if (at_station_just_left(chosen.station, remainder.route)) {
        // A second pin at the station just left, with nothing driven since: no second stop.
        warnings_.push_back(pin_reached_warning(remaining_[*chosen.station.pin_index]));
        remaining_.erase(remaining_.begin() + static_cast<std::ptrdiff_t>(*chosen.station.pin_index));
        return true;
      }
      commit(honoured_pin_stop(chosen, remainder.route));
    } else {
      commit(stop_reached_on_the_road(chosen, remainder, std::move(candidates)));
    }
    return true;
  }

  // Every stop takes the car farther along the trip than the last: of a station the remainder
  // passes no farther on than the last stop (the remainder from a station whose road node lies
  // off the route can pass stations behind it, and the station itself), less of the trip must lie
  // ahead than did of the last stop.
  void leave_out_behind_last_stop(std::vector<RouteStation>& candidates, double remainder_m) const {
    if (last_stop_trip_left_m_) leave_out_not_ahead_of(candidates, remainder_m, *last_stop_trip_left_m_);
  }

  // Every pass of every usable station in the route's corridor, not yet thinned out: the
  // candidates are thinned only once the stations the car may not take are set aside, so that a
  // station set aside (one the road turned down, say) hides none of those close to it.
  [[nodiscard]] std::vector<RouteStation> stations_near(const MultiLegRoute& route) const {
    return soc_forecast::project_all_chargers_onto_route(context_.graph, route.node_path, context_.chargers,
                                                         context_.charger_grid, vehicle_.plug_types,
                                                         vehicle_.max_charge_power_kw, kCorridorM);
  }

  [[nodiscard]] std::vector<RouteStation> forced_stops(std::span<const PlanRouteWaypoint> waypoints,
                                                       const MultiLegRoute& route,
                                                       std::span<const RouteStation> corridor) const {
    return build_forced_stops_for_remainder(context_.graph, waypoints, route.leg_end_distances_m, corridor,
                                            context_.chargers, vehicle_.plug_types,
                                            vehicle_.max_charge_power_kw);
  }

  // The situation a station is tried from: its record, how many of the remaining waypoints
  // still lie ahead of it (which tells the passes of a route by the station apart, and stays the
  // same while the car has not passed it), and where the leg starts, with what charge.
  [[nodiscard]] TurnedDown situation_of(const RouteStation& station, const MultiLegRoute& remainder) const {
    const auto passed = static_cast<std::size_t>(std::ranges::count(
        waypoints_passed(remaining_.size(), remainder.leg_end_distances_m, station.distance_along_m), true));
    return TurnedDown{.record_index = station.record_index,
                      .waypoints_ahead = remaining_.size() - passed,
                      .start = start_,
                      .start_soc_pct = current_soc_pct_,
                      .road_extra_wh = std::nullopt};
  }

  // Leaves out the stations the road has turned down in this plan, on the same pass. One the road
  // did not reach is tried again only from another leg start. One reached below the reserve is
  // tried again only when the forecast, less what the road took beyond it then, now reaches it at
  // or above the reserve: from the same situation it never is, from a stop close enough it is.
  void leave_out_turned_down(std::vector<RouteStation>& candidates, const Remainder& remainder) const {
    if (turned_down_.empty()) return;
    std::erase_if(candidates, [&](const RouteStation& station) {
      const TurnedDown now = situation_of(station, remainder.route);
      return std::ranges::any_of(turned_down_, [&](const TurnedDown& before) {
        if (!before.same_pass(now)) return false;
        if (!before.road_extra_wh) return before.same_start(now);
        const double extra_pct = *before.road_extra_wh / (params_.capacity_kwh * 1000.0) * 100.0;
        const double predicted = soc_forecast::predicted_arrival_soc_pct(
            params_, remainder.edges, current_soc_pct_, station.distance_along_m);
        return !(predicted - extra_pct >= params_.reserve_pct);
      });
    });
  }

  // The choice among the stations the road has not turned down; only when none of them is left
  // does a station turned down before count again, so that the plan still stops where it can.
  soc_forecast::StopChoice choose_untried_first(const Remainder& remainder,
                                                std::vector<RouteStation>& candidates,
                                                std::span<const RouteStation> forced) const {
    std::vector<RouteStation> untried = candidates;
    leave_out_turned_down(untried, remainder);
    soc_forecast::StopChoice choice = soc_forecast::pick_next_stop(
        params_, remainder.edges, soc_forecast::thin_out_close_stations(untried), forced, current_soc_pct_);
    if (!std::holds_alternative<soc_forecast::Unreachable>(choice) || untried.size() == candidates.size())
      candidates = std::move(untried);
    else
      choice = soc_forecast::pick_next_stop(params_, remainder.edges,
                                            soc_forecast::thin_out_close_stations(candidates), forced,
                                            current_soc_pct_);
    return choice;
  }

  void log_iteration(int iteration) const {
    ventaro_routing::log::info(
        kLogTarget,
        "Continuation iter {}: routing from ({:.4f},{:.4f})[node={}] → ({:.4f},{:.4f}) "
        "through {} waypoints, current_soc={:.1f}%",
        iteration, start_.latitude, start_.longitude, optional_node_text(start_.node), destination_lat_,
        destination_lon_, remaining_.size(), current_soc_pct_);
  }

  // Routes and simulates the rest of the trip from `start` through `waypoints`.
  [[nodiscard]] Remainder remainder_from(const ViaPoint& start,
                                         std::span<const PlanRouteWaypoint> waypoints) const {
    std::vector<ViaPoint> via_points;
    via_points.reserve(waypoints.size());
    for (const auto& waypoint : waypoints) via_points.push_back(via_point_of(waypoint));
    const ViaPoint destination{destination_lat_, destination_lon_, std::nullopt};
    Remainder remainder{route_multi_leg(service_, start, via_points, destination, search_profile_), {}};
    remainder.edges =
        soc_forecast::build_sim_edges(context_.graph, remainder.route.node_path, forecast_profile_);
    return remainder;
  }

  // The rest of the trip through every remaining waypoint; the road check of the last stop may
  // have routed it already. A remainder without simulated edges ends the trip here: it is
  // appended as it is, with a warning.
  Remainder route_remainder(int iteration) {
    Remainder remainder =
        prepared_remainder_ ? std::move(*prepared_remainder_) : remainder_from(start_, remaining_);
    prepared_remainder_.reset();
    if (remainder.edges.empty()) {
      warnings_.push_back(fmt::format(
          "Continuation iter {}: no sim edges on remainder; stopping with what we have", iteration));
      accumulated_.append(remainder.route, {});
    }
    return remainder;
  }

  void drive_remainder_to_destination(int iteration) {
    Remainder remainder = route_remainder(iteration);
    if (!remainder.edges.empty()) accumulated_.append(remainder.route, remainder.edges);
  }

  static std::string pin_reached_warning(const PlanRouteWaypoint& pin) {
    return fmt::format(
        "Manual charge-here pin '{}' at ({:.5f},{:.5f}) was reached without committing a charge stop (route "
        "had enough SOC); shown only as via waypoint",
        pin.label(), pin.latitude(), pin.longitude());
  }

  // The destination is reached: ordinary waypoints are listed where their legs end; pins
  // that needed no charge only get a warning.
  void list_waypoints_reached(const MultiLegRoute& route) {
    for (std::size_t i = 0; i < remaining_.size(); ++i) {
      const PlanRouteWaypoint& waypoint = remaining_[i];
      if (is_pin(waypoint)) {
        warnings_.push_back(pin_reached_warning(waypoint));
      } else {
        via_waypoints_.push_back(route_via_waypoint(waypoint, start_offset_m_ + leg_end_or_zero(route, i)));
      }
    }
  }

  // A pin at the record the last stop charged at, with nothing to drive before it: no ordinary
  // waypoint lies on the way, so its stop would be reached from the station itself.
  [[nodiscard]] bool at_station_just_left(const RouteStation& forced, const MultiLegRoute& remainder) const {
    if (!forced.pin_index || charged_at_ != forced.record_index) return false;
    const std::vector<bool> passed =
        waypoints_passed(remaining_.size(), remainder.leg_end_distances_m, forced.distance_along_m);
    for (std::size_t i = 0; i < remaining_.size(); ++i) {
      if (passed[i] && !is_pin(remaining_[i])) return false;
    }
    return true;
  }

  // A stop as it would be driven: the partial route from the iteration start, through the
  // waypoints it passes, to the station, and the charge on arrival there.
  struct TriedStop {
    soc_forecast::Commit choice;
    std::vector<bool> passed;  // by index among the remaining waypoints
    ViaPoint stop_point;
    MultiLegRoute route;
    std::vector<SimEdge> edges;
    double arrival_wh = 0.0;
    double arrival_soc_pct = 0.0;
    double trip_left_m = 0.0;  // of the remainder, from the station's place on it to its end
    // The rest of the trip from the station, when the road check routed it.
    std::optional<Remainder> next;
  };

  // Routes to the chosen station; changes nothing of the plan. Throws the routing error.
  [[nodiscard]] TriedStop try_stop(const soc_forecast::Commit& choice, const MultiLegRoute& remainder) const {
    const RouteStation& station = choice.station;
    ventaro_routing::log::info(kLogTarget, "  → Commit ({}): '{}' @ {:.1f} km in remainder, arrival {:.1f}%",
                               choice.forced ? "forced" : "auto", station.label,
                               station.distance_along_m / 1000.0, choice.arrival_soc_pct);
    TriedStop tried;
    tried.choice = choice;
    // Waypoints whose legs end before the stop are driven on the way there; the route goes
    // through the ordinary ones.
    tried.passed =
        waypoints_passed(remaining_.size(), remainder.leg_end_distances_m, station.distance_along_m);
    std::vector<ViaPoint> via_points;
    for (std::size_t i = 0; i < remaining_.size(); ++i) {
      if (tried.passed[i] && !is_pin(remaining_[i])) via_points.push_back(via_point_of(remaining_[i]));
    }
    tried.stop_point = station.snap_node ? node_point(context_.graph, *station.snap_node)
                                         : ViaPoint{station.lat, station.lon, std::nullopt};
    tried.route = route_multi_leg(service_, start_, via_points, tried.stop_point, search_profile_);
    tried.edges = soc_forecast::build_sim_edges(context_.graph, tried.route.node_path, forecast_profile_);
    const double capacity_wh = params_.capacity_kwh * 1000.0;
    tried.arrival_wh = capacity_wh * current_soc_pct_ / 100.0 - energy_wh_of(tried.edges);
    tried.arrival_soc_pct = tried.arrival_wh / capacity_wh * 100.0;
    tried.trip_left_m = remainder.length_m - station.distance_along_m;
    return tried;
  }

  [[nodiscard]] bool above_reserve(const TriedStop& tried) const {
    return tried.arrival_soc_pct >= params_.reserve_pct;
  }

  [[nodiscard]] std::string below_reserve_warning(const TriedStop& tried, std::string_view why) const {
    const RouteStation& station = tried.choice.station;
    return fmt::format(
        "Charge stop '{}' (station id {}) is reached at {:.1f}% charge, below the {:.1f}% reserve: {}",
        station.label, station.charger_id, tried.arrival_soc_pct, params_.reserve_pct, why);
  }

  // A pin is honoured whatever the charge on arrival; below the reserve it is said so.
  TriedStop honoured_pin_stop(const soc_forecast::Commit& choice, const MultiLegRoute& remainder) {
    TriedStop tried = try_stop(choice, remainder);
    if (!above_reserve(tried))
      warnings_.push_back(below_reserve_warning(tried, "a charge-here pin asks for it"));
    return tried;
  }

  // The automatic stop checked on the road: while the road takes the car to the chosen station
  // below the reserve, or not at all, or the way on from it does not serve (see
  // `way_on_serves`), that station is remembered as turned down and the next one is looked for
  // farther back (see `look_back_limit`), up to kMaxTriesPerStop stations. The first reached
  // above the reserve with a way on is kept; failing that, the one reached with the most charge,
  // with a warning, and failing that the first one reached above the reserve. When the road
  // reaches none of them, the first one's routing error ends the plan, as a route that cannot be
  // planned does.
  TriedStop stop_reached_on_the_road(soc_forecast::Commit choice, const Remainder& remainder,
                                     std::vector<RouteStation> candidates) {
    std::optional<TriedStop> best;
    std::optional<TriedStop> without_way_on;
    std::optional<std::unordered_map<std::uint32_t, RoadReach>> reach;
    const double critical_m =
        soc_forecast::reserve_crossing_m(params_, remainder.edges, current_soc_pct_, 0.0);
    std::exception_ptr first_error;
    for (int tries = 1;; ++tries) {
      const RouteStation& station = choice.station;
      const TurnedDown turned_down = situation_of(station, remainder.route);
      double limit_m = 0.0;
      try {
        TriedStop tried = try_stop(choice, remainder.route);
        if (!above_reserve(tried)) {
          ventaro_routing::log::info(
              kLogTarget,
              "  Road check: '{}' (station id {}) is reached at {:.1f}% by road, below the reserve",
              station.label, station.charger_id, tried.arrival_soc_pct);
          const double extra_wh = road_extra_wh(tried);
          turned_down_.push_back(with_road_extra(turned_down, extra_wh));
          limit_m = look_back_limit(remainder, candidates, station, extra_wh);
          if (!best || tried.arrival_soc_pct > best->arrival_soc_pct) best = std::move(tried);
        } else if (way_on_serves(tried, remainder)) {
          return tried;
        } else {
          ventaro_routing::log::info(kLogTarget,
                                     "  Road check: '{}' (station id {}) is reached by a way round whose way "
                                     "out leaves the car no better off than driving past it",
                                     station.label, station.charger_id);
          turned_down_.push_back(turned_down);
          limit_m = station.distance_along_m - kBesideTurnedDownM;
          if (!without_way_on) without_way_on = std::move(tried);
        }
      } catch (const ventaro_routing::Error& error) {
        ventaro_routing::log::info(kLogTarget,
                                   "  Road check: '{}' (station id {}) is not reached by road: {}",
                                   station.label, station.charger_id, error.to_string());
        if (!first_error) first_error = std::current_exception();
        turned_down_.push_back(turned_down);
        limit_m = station.distance_along_m - kBesideTurnedDownM;
      }
      if (tries == kMaxTriesPerStop) break;
      std::erase_if(candidates, [&](const RouteStation& candidate) {
        return turned_down.same_pass(situation_of(candidate, remainder.route));
      });
      if (!reach) reach = road_reach_of(candidates, remainder.route);
      auto next = try_on_the_way(remainder, on_the_way(candidates, *reach), {limit_m, critical_m});
      if (!next) {
        ventaro_routing::log::info(kLogTarget, "  Road check: looking back before {:.1f} km in remainder",
                                   limit_m / 1000.0);
        next = soc_forecast::pick_stop_before(params_, remainder.edges,
                                              soc_forecast::thin_out_close_stations(candidates), limit_m,
                                              current_soc_pct_);
      }
      if (!next) break;
      choice = std::move(*next);
    }
    if (best) {
      warnings_.push_back(below_reserve_warning(*best, "no charger within reach by road arrives above it"));
      return std::move(*best);
    }
    if (without_way_on) return std::move(*without_way_on);
    std::rethrow_exception(first_error);
  }

  // Whether the stop at a station reached above the reserve serves the trip. One reached by a
  // way round (see kDetourM) serves only when the car leaving it at the charge target ends the
  // rest of the trip with more charge than driving past it would leave (the rest of the trip from
  // the station and from here share their road once the way out is back on the route, so this
  // is the charge there), and when from the station the next choice finds a way on. The rest of
  // the trip routed from the station is kept in `tried`, so that the stop kept costs no search.
  bool way_on_serves(TriedStop& tried, const Remainder& remainder) const {
    if (!(tried.route.length_m - tried.choice.station.distance_along_m > kDetourM)) return true;
    const RouteStation& station = tried.choice.station;
    std::vector<PlanRouteWaypoint> ahead;
    for (std::size_t i = 0; i < remaining_.size(); ++i) {
      if (!tried.passed[i]) ahead.push_back(remaining_[i]);
    }
    try {
      tried.next = remainder_from(
          ViaPoint{tried.stop_point.latitude, tried.stop_point.longitude, station.snap_node}, ahead);
    } catch (const ventaro_routing::Error&) {
      return false;
    }
    const Remainder& next = *tried.next;
    const double capacity_wh = params_.capacity_kwh * 1000.0;
    const double charged_wh = capacity_wh * params_.target_pct / 100.0 - energy_wh_of(next.edges);
    const double driven_past_wh = capacity_wh * current_soc_pct_ / 100.0 - energy_wh_of(remainder.edges);
    if (!(charged_wh > driven_past_wh)) return false;
    const std::vector<RouteStation> nearby = stations_near(next.route);
    std::vector<RouteStation> candidates = automatic_candidates(nearby, station.record_index);
    leave_out_not_ahead_of(candidates, next.route.length_m, tried.trip_left_m);
    const soc_forecast::StopChoice choice = soc_forecast::pick_next_stop(
        params_, next.edges, soc_forecast::thin_out_close_stations(std::move(candidates)),
        forced_stops(ahead, next.route, soc_forecast::thin_out_close_stations(nearby)), params_.target_pct);
    return !std::holds_alternative<soc_forecast::Unreachable>(choice);
  }

  // Where the road from the leg's start takes the car above the reserve: the least energy to
  // the road node of each candidate, and the length of that road.
  [[nodiscard]] std::unordered_map<std::uint32_t, RoadReach> road_reach_of(
      std::span<const RouteStation> candidates, const MultiLegRoute& remainder) const {
    const ventaro_routing::EvProfile* profile = forecast_profile_.ev();
    if (profile == nullptr || remainder.node_path.empty()) return {};
    std::vector<std::uint32_t> nodes;
    for (const RouteStation& station : candidates) {
      if (station.snap_node) nodes.push_back(*station.snap_node);
    }
    const double budget_wh = params_.capacity_kwh * 1000.0 * (current_soc_pct_ - params_.reserve_pct) / 100.0;
    return reach_by_road(context_.graph, *profile, remainder.node_path.front(), budget_wh, nodes);
  }

  // The candidates the road reaches above the reserve without a way round (see kDetourM).
  [[nodiscard]] static std::vector<RouteStation> on_the_way(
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

  // The next try among the stations the road reaches without a way round: before the first of
  // `limits_m` (the look-back's point, which leaves the margin the last try lacked) that has one,
  // as the first choice is made. The search's energy is a least one, so the first limit comes
  // first.
  [[nodiscard]] std::optional<soc_forecast::Commit> try_on_the_way(
      const Remainder& remainder, std::vector<RouteStation> on_the_way,
      std::initializer_list<double> limits_m) const {
    const std::vector<RouteStation> stations = soc_forecast::thin_out_close_stations(std::move(on_the_way));
    for (const double limit_m : limits_m) {
      auto next =
          soc_forecast::pick_stop_before(params_, remainder.edges, stations, limit_m, current_soc_pct_);
      if (!next) continue;
      ventaro_routing::log::info(
          kLogTarget,
          "  Road check: trying a station the road reaches without a way round, before "
          "{:.1f} km in remainder",
          limit_m / 1000.0);
      return next;
    }
    return std::nullopt;
  }

  // How much more the road to a station took than the forecast along the remainder said.
  [[nodiscard]] double road_extra_wh(const TriedStop& tried) const {
    return (tried.choice.arrival_soc_pct - tried.arrival_soc_pct) / 100.0 * params_.capacity_kwh * 1000.0;
  }

  // Where the next try is looked for after `turned_down` was reached below the reserve with
  // `extra_wh` more than forecast: before the point where the charge along the remainder falls
  // below the reserve raised by that extra (the point moved back by the shortfall just measured),
  // so that a station reached by an equally long way round still arrives above the reserve. Never
  // beside the station turned down. When no station lies before that point, the way round was
  // the station's own, and the look-back only skips the stations beside it.
  [[nodiscard]] double look_back_limit(const Remainder& remainder, std::span<const RouteStation> candidates,
                                       const RouteStation& turned_down, double extra_wh) const {
    const double beside_m = turned_down.distance_along_m - kBesideTurnedDownM;
    const double moved_back_m =
        soc_forecast::reserve_crossing_m(params_, remainder.edges, current_soc_pct_, extra_wh);
    const bool any_before = std::ranges::any_of(candidates, [&](const RouteStation& station) {
      return station.distance_along_m > 0.0 && station.distance_along_m <= moved_back_m;
    });
    return any_before ? std::min(moved_back_m, beside_m) : beside_m;
  }

  void commit(TriedStop tried) {
    const RouteStation& station = tried.choice.station;
    std::size_t k = 0;
    for (std::size_t i = 0; i < remaining_.size(); ++i) {
      if (tried.passed[i] && !is_pin(remaining_[i])) {
        via_waypoints_.push_back(
            route_via_waypoint(remaining_[i], start_offset_m_ + leg_end_or_zero(tried.route, k++)));
      }
    }
    const double distance_on_route_m = accumulated_.length_m + tried.route.length_m;
    accumulated_.append(tried.route, tried.edges);

    PlannedChargeStop stop = charge_at(tried, distance_on_route_m);
    ventaro_routing::log::info(kLogTarget,
                               "  Charge commit #{}: '{}' @ {:.1f} km (full route), arrival {:.1f}% (planner "
                               "predicted {:.1f}%), dep {:.1f}%, {:.1f} kW, {:.0f}s",
                               stops_.size() + 1, stop.label, distance_on_route_m / 1000.0,
                               stop.arrival_soc_pct, tried.choice.arrival_soc_pct, params_.target_pct,
                               stop.power_kw, stop.charge_time_s);
    stops_.push_back(std::move(stop));
    charged_at_ = station.record_index;
    last_stop_trip_left_m_ = tried.trip_left_m;
    prepared_remainder_ = std::move(tried.next);

    // The pin that produced a forced stop is honoured: it leaves the trip.
    if (tried.choice.forced && station.pin_index) tried.passed[*station.pin_index] = true;
    std::vector<PlanRouteWaypoint> kept;
    for (std::size_t i = 0; i < remaining_.size(); ++i) {
      if (!tried.passed[i]) kept.push_back(std::move(remaining_[i]));
    }
    remaining_ = std::move(kept);

    start_ = ViaPoint{tried.stop_point.latitude, tried.stop_point.longitude, station.snap_node};
    current_soc_pct_ = params_.target_pct;
    start_offset_m_ = distance_on_route_m;
  }

  // The stop that `tried` drives to, `distance_on_route_m` along the whole trip.
  PlannedChargeStop charge_at(const TriedStop& tried, double distance_on_route_m) const {
    const RouteStation& station = tried.choice.station;
    const double capacity_wh = params_.capacity_kwh * 1000.0;
    const double arrival_wh = tried.arrival_wh;
    const double power_kw = std::max(station.power_kw, kMinChargePowerKw);
    const double charged_kwh = std::max(capacity_wh * params_.target_pct / 100.0 - arrival_wh, 0.0) / 1000.0;
    return PlannedChargeStop{
        .label = station.label,
        .display = station.display,
        .snap_node = station.snap_node,
        .lat = station.lat,
        .lon = station.lon,
        .charger_id = station.charger_id,
        .distance_on_route_m = distance_on_route_m,
        .arrival_soc_pct = tried.arrival_soc_pct,
        .departure_soc_pct = params_.target_pct,
        .charge_time_s = charged_kwh / power_kw * 3600.0 + kArrivalOverheadS + kDepartureOverheadS,
        .charge_energy_kwh = charged_kwh,
        .power_kw = power_kw,
        .user_requested = tried.choice.forced};
  }

  PlanRouteResponse respond() {
    soc_forecast::SocForecastResult forecast = soc_forecast::assemble_committed_forecast(
        params_, accumulated_.sim_edges, std::move(stops_), std::move(warnings_));
    PlanRouteResponse response;
    set_planned(response);
    add_path_lists(response, context_.graph, accumulated_.node_path);
    response.mutable_osm_node_ids()->Add(accumulated_.osm_ids.begin(), accumulated_.osm_ids.end());
    response.set_total_distance_m(forecast.total_distance_m);
    response.set_total_time_s(forecast.total_time_s);
    response.set_total_energy_wh(forecast.total_energy_wh);
    response.set_arrival_soc_percent(forecast.arrival_soc_pct);
    for (const auto& leg : forecast.legs) {
      RouteLeg* out = response.add_legs();
      out->set_distance_m(leg.distance_m);
      out->set_time_s(leg.time_s);
      out->set_energy_wh(leg.energy_wh);
      out->set_departure_soc_percent(leg.departure_soc_pct);
      out->set_arrival_soc_percent(leg.arrival_soc_pct);
    }
    for (const auto& stop : forecast.stops) *response.add_charge_stops() = charge_stop_message(stop);
    for (const auto& [distance_m, soc_pct] : forecast.soc_samples) {
      SocSample* sample = response.add_soc_profile();
      sample->set_distance_m(distance_m);
      sample->set_soc_percent(soc_pct);
    }
    for (auto& warning : forecast.warnings) response.add_warnings(std::move(warning));
    for (auto& via : via_waypoints_) *response.add_via_waypoints() = std::move(via);

    ventaro_routing::log::info(
        kLogTarget, "Continuation done: {:.1f} km, {} committed stops, arrival {:.1f}%",
        accumulated_.length_m / 1000.0, forecast.stops.size(), forecast.arrival_soc_pct);
    log_polyline_checks(response, forecast.stops);
    return response;
  }

  static ChargeStop charge_stop_message(const PlannedChargeStop& stop) {
    ChargeStop out;
    out.set_latitude(stop.lat);
    out.set_longitude(stop.lon);
    out.set_station_label(stop.label);
    out.set_station_id(stop.charger_id);
    out.set_arrival_soc_percent(stop.arrival_soc_pct);
    out.set_departure_soc_percent(stop.departure_soc_pct);
    out.set_charge_time_s(stop.charge_time_s);
    out.set_charge_energy_kwh(stop.charge_energy_kwh);
    out.set_is_user_requested(stop.user_requested);
    out.set_distance_along_m(stop.distance_on_route_m);
    out.set_station_plug_power_kw(stop.power_kw);
    out.set_station_plug_display(stop.display);
    return out;
  }

  // How far each stop, and its snapped road node, lies from the planned polyline.
  void log_polyline_checks(const PlanRouteResponse& response,
                           std::span<const PlannedChargeStop> stops) const {
    spdlog::logger& logger = ventaro_routing::log::logger(kLogTarget);
    const auto& polyline = response.route_polyline();
    if (!logger.should_log(spdlog::level::info) || polyline.empty()) return;
    const auto nearest_point = [&](double lat, double lon) {
      int best = 0;
      double best_m = haversine_m(lat, lon, polyline[0].latitude(), polyline[0].longitude());
      for (int i = 1; i < polyline.size(); ++i) {
        const double distance = haversine_m(lat, lon, polyline[i].latitude(), polyline[i].longitude());
        if (distance < best_m) {
          best = i;
          best_m = distance;
        }
      }
      return std::pair{best, best_m};
    };
    const auto describe = [&](double lat, double lon) {
      const auto [index, metres] = nearest_point(lat, lon);
      return fmt::format("polyline[{}/{}]=({:.5f},{:.5f}) is {:.1f} m away", index, polyline.size(),
                         polyline[index].latitude(), polyline[index].longitude(), metres);
    };
    // The answer holds one charge stop per committed stop, in the same order.
    for (int i = 0; i < response.charge_stops_size(); ++i) {
      const ChargeStop& stop = response.charge_stops(i);
      const PlannedChargeStop& committed = stops[static_cast<std::size_t>(i)];
      std::string suffix = ", snap_node=<none>";
      if (committed.snap_node) {
        const auto at = context_.graph.node_lat_lon(*committed.snap_node);
        suffix = fmt::format(", snap_node={} ({:.5f},{:.5f}) → {}", *committed.snap_node, at.lat, at.lon,
                             describe(at.lat, at.lon));
      }
      logger.info("POLYLINE-CHECK '{}': pin=({:.5f},{:.5f}) → {}{}", stop.station_label(), stop.latitude(),
                  stop.longitude(), describe(stop.latitude(), stop.longitude()), suffix);
    }
  }

  const TorviRouterGrpc& service_;
  const SpineRoutingContext& context_;
  const double destination_lat_;
  const double destination_lon_;
  const ventaro_routing::RoutingProfile& search_profile_;
  const ventaro_routing::RoutingProfile& forecast_profile_;
  const soc_forecast::ChargePlanParams& params_;
  const VehicleChargeInfo& vehicle_;

  std::vector<PlanRouteWaypoint> remaining_;
  ViaPoint start_;
  double current_soc_pct_ = 0.0;
  double start_offset_m_ = 0.0;
  AccumulatedRoute accumulated_;
  std::vector<PlannedChargeStop> stops_;
  // The record of the station the last stop charged at.
  std::optional<std::size_t> charged_at_;
  // How much of the trip lay ahead of the last stop, measured on the remainder it was chosen on.
  std::optional<double> last_stop_trip_left_m_;
  std::vector<TurnedDown> turned_down_;
  // The rest of the trip from the last stop, when its road check routed it.
  std::optional<Remainder> prepared_remainder_;
  std::vector<RouteViaWaypoint> via_waypoints_;
  std::vector<std::string> warnings_;
};

}  // namespace

soc_forecast::ChargePlanParams charge_plan_params(const VehicleChargeInfo& vehicle, double capacity_kwh,
                                                  double initial_soc_pct) {
  const double reserve_pct =
      vehicle.min_charge_kwh ? static_cast<double>(*vehicle.min_charge_kwh) / capacity_kwh * 100.0 : 5.0;
  return {.capacity_kwh = capacity_kwh,
          .initial_soc_pct = initial_soc_pct,
          .reserve_pct = reserve_pct,
          .target_pct = static_cast<double>(vehicle.charge_target_pct) * 100.0};
}

PlanRouteResponse plan_continuation(const TorviRouterGrpc& service, ChargeTrip trip,
                                    const ventaro_routing::RoutingProfile& search_profile,
                                    const ventaro_routing::RoutingProfile& forecast_profile,
                                    const soc_forecast::ChargePlanParams& params,
                                    const VehicleChargeInfo& vehicle) {
  return ContinuationPlanner(service, std::move(trip), search_profile, forecast_profile, params, vehicle)
      .plan();
}

}  // namespace torvi_router
