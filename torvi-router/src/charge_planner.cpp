#include "torvi_router/charge_planner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "torvi_router/charger_projection.hpp"
#include "torvi_router/grpc_service.hpp"
#include "torvi_router/multi_leg.hpp"
#include "torvi_router/plan_response.hpp"
#include "torvi_router/spine.hpp"
#include "torvi_router/stop_choice.hpp"
#include "torvi_router/stop_order.hpp"
#include "torvi_router/stop_road_check.hpp"
#include "ventaro_routing/geo.hpp"
#include "ventaro_routing/log.hpp"

namespace torvi_router {
namespace {

using soc_forecast::PlannedChargeStop;
using soc_forecast::RouteStation;
using soc_forecast::SimEdge;
using ventaro_routing::haversine_m;

constexpr const char* kLogTarget = "torvi_router::grpc_service";
// Time at a stop beside charging: arriving and plugging in, then unplugging and leaving.
constexpr double kArrivalOverheadS = 120.0;
constexpr double kDepartureOverheadS = 240.0;
constexpr double kMinChargePowerKw = 0.05;
std::string optional_node_text(std::optional<std::uint32_t> node) {
  return node ? fmt::format("Some({})", *node) : std::string("None");
}

RouteViaWaypoint route_via_waypoint(const PlanRouteWaypoint& waypoint, double distance_along_m) {
  RouteViaWaypoint via;
  via.set_label(waypoint.label());
  via.set_distance_along_m(distance_along_m);
  via.set_latitude(waypoint.latitude());
  via.set_longitude(waypoint.longitude());
  return via;
}

// The i-th leg end of a route, or 0 when it has none.
double leg_end_or_zero(const MultiLegRoute& route, std::size_t i) {
  return i < route.leg_end_distances_m.size() ? route.leg_end_distances_m[i] : 0.0;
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

class ContinuationPlanner {
 public:
  ContinuationPlanner(const TorviRouterGrpc& service, ChargeTrip trip,
                      const ventaro_routing::RoutingProfile& search_profile,
                      const ventaro_routing::RoutingProfile& forecast_profile,
                      const soc_forecast::ChargePlanParams& params, const VehicleChargeInfo& vehicle)
      : roads_(service, ViaPoint{trip.destination_lat, trip.destination_lon, std::nullopt}, search_profile,
               forecast_profile, vehicle),
        params_(params),
        road_check_(roads_, params),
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
  // One iteration; false when the trip is complete.
  bool iterate(int iteration) {
    log_iteration(iteration);
    Remainder remainder = route_remainder(iteration);
    if (remainder.edges.empty()) return false;
    const std::vector<RouteStation> nearby = roads_.stations_near(remainder.route);
    const std::vector<RouteStation> corridor = soc_forecast::thin_out_close_stations(nearby);
    const std::vector<RouteStation> forced = roads_.forced_stops(remaining_, remainder.route, corridor);
    ventaro_routing::log::info(
        kLogTarget, "  remainder: {:.1f} km, {} sim edges, {} corridor stations, {} forced stops",
        remainder.route.length_m / 1000.0, remainder.edges.size(), corridor.size(), forced.size());
    std::vector<RouteStation> candidates = automatic_candidates(nearby, charged_at_);
    order_.leave_out_not_ahead(candidates, remainder.route.length_m);
    soc_forecast::StopChoice choice = choose(remainder, candidates, forced);
    if (std::holds_alternative<soc_forecast::Reached>(choice)) {
      ventaro_routing::log::info(kLogTarget, "  → Reached: appending final remainder ({:.1f} km)",
                                 remainder.route.length_m / 1000.0);
      list_waypoints_reached(remainder.route);
      accumulated_.append(remainder.route, remainder.edges);
      return false;
    }
    if (const auto* unreachable = std::get_if<soc_forecast::Unreachable>(&choice)) {
      drive_on_without_stop(*unreachable, remainder);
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
      return true;
    }
    std::optional<TriedStop> kept = road_check_.stop_reached_on_the_road(leg_start(), chosen, remainder,
                                                                         std::move(candidates), warnings_);
    if (!kept) {
      // No station in reach brings the car nearer: the rest is driven as it is.
      drive_on_without_stop(soc_forecast::no_charger_within(soc_forecast::reserve_crossing_m(
                                params_, remainder.edges, current_soc_pct_, 0.0)),
                            remainder);
      return false;
    }
    commit(std::move(*kept));
    return true;
  }

  void drive_on_without_stop(const soc_forecast::Unreachable& unreachable, const Remainder& remainder) {
    ventaro_routing::log::info(kLogTarget, "  → Unreachable: {}", unreachable.message);
    warnings_.push_back(unreachable.message);
    accumulated_.append(remainder.route, remainder.edges);
  }

  // The choice, passing over the stations behind the last stop from which the trip would not go
  // on: stopping there, the car would only have gone back, as between two stations that each lie
  // on the way out of the other. When the trip does not go on from one of them, it does not from
  // those behind the last stop before it either, whose reach ends sooner.
  soc_forecast::StopChoice choose(const Remainder& remainder, std::vector<RouteStation>& candidates,
                                  std::span<const RouteStation> forced) const {
    const double remainder_m = remainder.route.length_m;
    for (;;) {
      soc_forecast::StopChoice choice = choose_untried_first(remainder, candidates, forced);
      const auto* chosen = std::get_if<soc_forecast::Commit>(&choice);
      if (chosen == nullptr || chosen->forced || !order_.behind_last_stop(chosen->station, remainder_m) ||
          soc_forecast::trip_goes_on_from(params_, remainder.edges,
                                          soc_forecast::thin_out_close_stations(candidates), forced,
                                          chosen->station.distance_along_m))
        return choice;
      const double going_back_m = chosen->station.distance_along_m;
      if (std::erase_if(candidates, [&](const RouteStation& station) {
            return station.distance_along_m <= going_back_m && order_.behind_last_stop(station, remainder_m);
          }) == 0)
        return choice;
      ventaro_routing::log::info(
          kLogTarget,
          "  Stop order: passing over '{}' (station id {}) and the stations behind it, "
          "behind the last stop with no way on",
          chosen->station.label, chosen->station.charger_id);
    }
  }

  // The choice among the stations the road has not turned down; only when none of them is left
  // does a station turned down before count again, so that the plan still stops where it can.
  soc_forecast::StopChoice choose_untried_first(const Remainder& remainder,
                                                std::vector<RouteStation>& candidates,
                                                std::span<const RouteStation> forced) const {
    std::vector<RouteStation> untried = candidates;
    road_check_.leave_out_turned_down(leg_start(), untried, remainder);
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
        iteration, start_.latitude, start_.longitude, optional_node_text(start_.node),
        roads_.destination.latitude, roads_.destination.longitude, remaining_.size(), current_soc_pct_);
  }

  // Where the leg of this iteration starts, with what charge, and the waypoints ahead of it.
  [[nodiscard]] LegStart leg_start() const { return LegStart{start_, current_soc_pct_, remaining_, order_}; }

  // The rest of the trip through every remaining waypoint; the road check of the last stop may
  // have routed it already. A remainder without simulated edges ends the trip here: it is
  // appended as it is, with a warning.
  Remainder route_remainder(int iteration) {
    Remainder remainder =
        prepared_remainder_ ? std::move(*prepared_remainder_) : roads_.remainder_from(start_, remaining_);
    prepared_remainder_.reset();
    if (!stops_.empty()) order_.left_from_last_stop(remainder.route.length_m);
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

  // A pin is honoured whatever the charge on arrival; below the reserve it is said so.
  TriedStop honoured_pin_stop(const soc_forecast::Commit& choice, const MultiLegRoute& remainder) {
    TriedStop tried = road_check_.try_stop(leg_start(), choice, remainder);
    if (!road_check_.above_reserve(tried))
      warnings_.push_back(road_check_.below_reserve_warning(tried, "a charge-here pin asks for it"));
    return tried;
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
    order_.stopped_at(station, tried.trip_left_m);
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
    add_path_lists(response, roads_.context.graph, accumulated_.node_path);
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
        const auto at = roads_.context.graph.node_lat_lon(*committed.snap_node);
        suffix = fmt::format(", snap_node={} ({:.5f},{:.5f}) → {}", *committed.snap_node, at.lat, at.lon,
                             describe(at.lat, at.lon));
      }
      logger.info("POLYLINE-CHECK '{}': pin=({:.5f},{:.5f}) → {}{}", stop.station_label(), stop.latitude(),
                  stop.longitude(), describe(stop.latitude(), stop.longitude()), suffix);
    }
  }

  const ChargeTripRoads roads_;
  const soc_forecast::ChargePlanParams& params_;
  StopRoadCheck road_check_;

  std::vector<PlanRouteWaypoint> remaining_;
  ViaPoint start_;
  double current_soc_pct_ = 0.0;
  double start_offset_m_ = 0.0;
  AccumulatedRoute accumulated_;
  std::vector<PlannedChargeStop> stops_;
  // The record of the station the last stop charged at.
  std::optional<std::size_t> charged_at_;
  StopOrder order_;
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
