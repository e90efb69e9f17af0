/*
 * Builds an in-process planning service for one fixed vehicle and uses it three ways: to ask for a
 * charging plan, to route a trip plainly, and to measure the road distance left from each planned
 * stop. hops then compares those distances and the arrival charges stop by stop to flag stops that
 * bring the car little nearer or are reached too full to charge much. A planner makes its service
 * once and every call shares it, so one charge target holds for all of a planner's plans.
 */
#include "realroads_plans.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "bench_service.hpp"
#include "spine_overlay/spine.hpp"

namespace realroads {

namespace {

// The radius within which the planner finds a station's road node.
constexpr double kStationSnapRadiusM = 1500.0;

constexpr float kMaxChargePowerKw = 150.0f;

// No road node is given, unlike the stations in rest_from_stops, which carry a snapped node.
torvi_router::ViaPoint via(const Place& place) { return {place.lat, place.lon, std::nullopt}; }

// The index is zero-based and the name shows it one-based, so index 0 reads as "stop 1".
std::string stop_name(const torvi_router::PlanRouteResponse& plan, int index) {
  const auto& stop = plan.charge_stops(index);
  return fmt::format("stop {} '{}' (station id {}) at {:.1f} km", index + 1, stop.station_label(),
                     stop.station_id(), stop.distance_along_m() / 1000.0);
}

}  // namespace

ventaro_routing::EvConfig vehicle(float charge_target) {
  ventaro_routing::EvConfig config;
  // With 60 kWh and a 6 kWh reserve, the header's kReservePct works out to 6 / 60 * 100 = 10 %.
  config.battery_capacity_kwh = static_cast<float>(kCapacityKwh);
  config.min_charge_kwh = static_cast<float>(kReserveKwh);
  config.max_charge_power_kw = kMaxChargePowerKw;
  config.plug_types = {"ccs"};
  config.charge_target_pct = charge_target;
  return config;
}

TripPlanner::TripPlanner(std::shared_ptr<const torvi_router::SpineRoutingContext> context,
                         float charge_target)
    : service_(bench_support::relaxed_service(std::move(context), vehicle(charge_target))) {}

torvi_router::PlanRouteResponse TripPlanner::plan(const Trip& trip, double start_soc_pct) const {
  torvi_router::PlanRouteRequest request;
  request.mutable_current_position()->set_latitude(trip.from.lat);
  request.mutable_current_position()->set_longitude(trip.from.lon);
  request.mutable_destination()->set_latitude(trip.to.lat);
  request.mutable_destination()->set_longitude(trip.to.lon);
  request.set_initial_soc_percent(start_soc_pct);
  torvi_router::PlanRouteResponse response;
  (void)service_->plan_route_v2(request, response);
  return response;
}

torvi_router::MultiLegRoute TripPlanner::route(const Trip& trip) const {
  return torvi_router::route_multi_leg(*service_, via(trip.from), {}, via(trip.to), *service_->profile);
}

std::vector<double> TripPlanner::rest_from_stops(const Trip& trip,
                                                 const torvi_router::PlanRouteResponse& plan) const {
  const auto& graph = service_->spine->graph;
  std::vector<double> rest_m;
  for (const auto& stop : plan.charge_stops()) {
    // Each stop is snapped to a road node within 1500 m, so the rest is measured from the node the
    // planner takes for the station rather than from the raw coordinates.
    const torvi_router::ViaPoint station{
        stop.latitude(), stop.longitude(),
        spine_overlay::snap_charger_local(graph, stop.latitude(), stop.longitude(), kStationSnapRadiusM)};
    rest_m.push_back(
        torvi_router::route_multi_leg(*service_, station, {}, via(trip.to), *service_->profile).length_m);
  }
  return rest_m;
}

double TripPlanner::target_pct() const {
  // charge_target_pct is held as a fraction, so 0.8 comes out as 80 %.
  return static_cast<double>(service_->vehicle_charge->charge_target_pct) * 100.0;
}

std::vector<std::string> hops(const torvi_router::PlanRouteResponse& plan, const std::vector<double>& rest_m,
                              double target_pct) {
  std::vector<std::string> found;
  // Starting at infinity means the first stop can never fail the progress test.
  double least_rest_before_m = std::numeric_limits<double>::infinity();
  for (int i = 0; i < plan.charge_stops_size(); ++i) {
    const auto& stop = plan.charge_stops(i);
    const double rest = rest_m.at(static_cast<std::size_t>(i));
    std::vector<std::string> why;
    // Example: rests of 100 km and then 99 km give 99000 > 100000 - 2000 = 98000, so the second
    // stop is flagged.
    if (rest > least_rest_before_m - kStopProgressM) {
      why.push_back(fmt::format("{:.1f} km of the trip left by road, {:.1f} km from a stop before it",
                                rest / 1000.0, least_rest_before_m / 1000.0));
    }
    // Keeping the minimum compares each stop with the nearest stop before it, not only with the
    // previous one.
    least_rest_before_m = std::min(least_rest_before_m, rest);
    // The first stop and stops the user asked for are exempt. With a target of 80 %, an arrival at
    // 76 % is flagged because 76 > 80 - 5 = 75.
    if (i > 0 && !stop.is_user_requested() && stop.arrival_soc_percent() > target_pct - kStopBelowTargetPct) {
      why.push_back(fmt::format("reached at {:.1f} % with the charge target at {:.1f} %",
                                stop.arrival_soc_percent(), target_pct));
    }
    if (!why.empty()) found.push_back(fmt::format("{}: {}", stop_name(plan, i), fmt::join(why, "; ")));
  }
  return found;
}

}  // namespace realroads
