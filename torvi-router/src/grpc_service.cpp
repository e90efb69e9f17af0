#include "torvi_router/grpc_service.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "torvi_router/charge_planner.hpp"
#include "torvi_router/country_key.hpp"
#include "torvi_router/multi_leg.hpp"
#include "torvi_router/plan_response.hpp"
#include "torvi_router/soc_forecast.hpp"
#include "torvi_router/spine.hpp"
#include "torvi_router/spine_plan.hpp"
#include "ventaro_routing/country.hpp"
#include "ventaro_routing/error.hpp"
#include "ventaro_routing/profile.hpp"

namespace torvi_router {
namespace {

// The in-band answer of a PlanRoute or PlanRouteV2 that did not produce a route: every list
// empty, every total 0.
template <class Response>
void fail_in_band(Response& response, std::string message,
                  TorviRoutePrecheckFailure failure = TorviRoutePrecheckNone) {
  response.Clear();
  response.set_success(false);
  response.set_message(std::move(message));
  response.set_precheck_failure(failure);
  response.set_route_mode(ROUTE_MODE_NONE);
}

// A request double as a 32-bit float; beyond the float range it saturates to infinity, as an
// IEEE conversion would, without leaving the defined range of the cast.
float narrow_to_float(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// The search copy of the shared profile: the request's per-country toll avoidance, keys
// upper-cased, false kept as false. A key that names no country of the graph's vocabulary can
// never match an edge or a cluster hop, so it is dropped here, once per request: every search
// of the call then works with a map of at most one entry per country.
ventaro_routing::RoutingProfile search_profile_for(const ventaro_routing::RoutingProfile& shared,
                                                   const PlanRouteRequest& request) {
  ventaro_routing::RoutingProfile copy = shared;
  const auto& avoid = request.toll_avoidance().avoid_tolls();
  if (avoid.empty()) return copy;
  ventaro_routing::TollAvoidance* tolls = nullptr;
  if (auto* ev = copy.ev()) tolls = &ev->toll_avoid_by_country;
  if (auto* car = copy.car()) tolls = &car->toll_avoid_by_country;
  for (const auto& [key, value] : avoid) {
    std::string code = upper_case_country_key(key);
    if (ventaro_routing::graph::country_code_to_bit(code)) (*tolls)[std::move(code)] = value;
  }
  return copy;
}

// The forecast copy: the search copy plus the request's speed cap and learned energy factors,
// each only when above 0 (so 0, negatives and NaN leave the vehicle's value). The forecast
// works in 32-bit floats, so each value is narrowed here: one beyond the float range becomes
// infinity, and the plan it gives then fails in-band for figures that are not finite.
ventaro_routing::RoutingProfile forecast_profile_for(const ventaro_routing::RoutingProfile& search,
                                                     const PlanRouteRequest& request) {
  ventaro_routing::RoutingProfile copy = search;
  ventaro_routing::EvProfile* ev = copy.ev();
  if (ev == nullptr) return copy;
  if (request.plan_max_speed_kmh() > 0.0) ev->speed_cap_kmh = narrow_to_float(request.plan_max_speed_kmh());
  if (request.learned_energy_scale() > 0.0) {
    ev->energy_scale = narrow_to_float(request.learned_energy_scale());
  }
  if (request.learned_uphill_energy_factor() > 0.0) {
    ev->uphill_energy_factor = narrow_to_float(request.learned_uphill_energy_factor());
  }
  if (request.learned_downhill_energy_factor() > 0.0) {
    ev->downhill_energy_factor = narrow_to_float(request.learned_downhill_energy_factor());
  }
  return copy;
}

// The request's state of charge when it gives one, a charge above full counting as full; 0,
// negatives, NaN and infinities give none.
std::optional<double> requested_initial_soc(double soc_percent) {
  if (!(soc_percent > 0.0 && std::isfinite(soc_percent))) return std::nullopt;
  return std::fmin(soc_percent, 100.0);
}

// The trip's energy and time: the forecast's when it has edges, else the route's own.
struct TripTotals {
  double distance_m = 0.0;
  double energy_wh = 0.0;
  double time_s = 0.0;
};

TripTotals trip_totals(const MultiLegRoute& route, std::span<const soc_forecast::SimEdge> sim_edges) {
  TripTotals totals{route.length_m, route.energy_wh, route.travel_time_s};
  if (sim_edges.empty()) return totals;
  totals.energy_wh = 0.0;
  totals.time_s = 0.0;
  for (const auto& edge : sim_edges) {
    totals.energy_wh += edge.energy_wh;
    totals.time_s += edge.time_s;
  }
  return totals;
}

void add_soc_sample(PlanRouteResponse& response, double distance_m, double soc_percent) {
  SocSample* sample = response.add_soc_profile();
  sample->set_distance_m(distance_m);
  sample->set_soc_percent(soc_percent);
}

// The state of charge after each simulated edge, from the initial one.
void add_soc_profile(PlanRouteResponse& response, std::span<const soc_forecast::SimEdge> sim_edges,
                     const TripTotals& totals, double capacity_wh, double initial_soc) {
  add_soc_sample(response, 0.0, initial_soc);
  if (sim_edges.empty()) {
    add_soc_sample(response, totals.distance_m, response.arrival_soc_percent());
    return;
  }
  double distance_m = 0.0;
  double energy_wh = 0.0;
  for (const auto& edge : sim_edges) {
    distance_m += edge.length_m;
    energy_wh += edge.energy_wh;
    add_soc_sample(response, distance_m,
                   (capacity_wh * initial_soc / 100.0 - energy_wh) / capacity_wh * 100.0);
  }
}

// The values of one PlanRouteV2 call that the plan is made from.
struct TripRequest {
  ventaro_routing::RoutingProfile search_profile;
  ventaro_routing::RoutingProfile forecast_profile;
  double capacity_kwh = 0.0;
  double initial_soc = 0.0;
};

// One route from the current position through every request waypoint, in request order and
// whatever their type, to the destination.
MultiLegRoute route_through_waypoints(const TorviRouterGrpc& service, const PlanRouteRequest& request,
                                      const ventaro_routing::RoutingProfile& search_profile) {
  std::vector<ViaPoint> via_points;
  via_points.reserve(request.waypoints_size());
  for (const PlanRouteWaypoint& waypoint : request.waypoints()) {
    via_points.push_back({waypoint.latitude(), waypoint.longitude(), std::nullopt});
  }
  const TorviCurrentPosition& position = request.current_position();
  const PlanRouteWaypoint& destination = request.destination();
  return route_multi_leg(service, {position.latitude(), position.longitude(), std::nullopt}, via_points,
                         {destination.latitude(), destination.longitude(), std::nullopt}, search_profile);
}

// The plan without charging stops: the plain route as one leg, with its forecast.
void plan_plain_route(const TorviRouterGrpc& service, const PlanRouteRequest& request,
                      const TripRequest& trip, PlanRouteResponse& response) {
  const MultiLegRoute route = route_through_waypoints(service, request, trip.search_profile);
  const ventaro_routing::graph::MappedGraph& graph = service.spine->graph;
  const auto sim_edges = soc_forecast::build_sim_edges(graph, route.node_path, trip.forecast_profile);
  const TripTotals totals = trip_totals(route, sim_edges);
  const double capacity_wh = trip.capacity_kwh * 1000.0;
  const double arrival_soc = trip.initial_soc - totals.energy_wh / capacity_wh * 100.0;

  response.Clear();
  set_planned(response);
  response.set_total_distance_m(totals.distance_m);
  response.set_total_time_s(totals.time_s);
  response.set_total_energy_wh(totals.energy_wh);
  response.set_arrival_soc_percent(arrival_soc);

  RouteLeg* leg = response.add_legs();
  leg->set_distance_m(totals.distance_m);
  leg->set_time_s(totals.time_s);
  leg->set_energy_wh(totals.energy_wh);
  leg->set_departure_soc_percent(trip.initial_soc);
  leg->set_arrival_soc_percent(arrival_soc);
  leg->set_end_label(request.destination().label());

  add_soc_profile(response, sim_edges, totals, capacity_wh, trip.initial_soc);
  response.mutable_osm_node_ids()->Add(route.osm_ids.begin(), route.osm_ids.end());
  add_path_lists(response, graph, route.node_path);
}

// The plan with charging stops, made by the charging-stop planner from the whole request.
PlanRouteResponse plan_with_charging_stops(const TorviRouterGrpc& service, const PlanRouteRequest& request,
                                           const TripRequest& trip) {
  static const VehicleChargeInfo kNoVehicle{};
  const VehicleChargeInfo& vehicle = service.vehicle_charge ? *service.vehicle_charge : kNoVehicle;
  ChargeTrip charge_trip{.start_lat = request.current_position().latitude(),
                         .start_lon = request.current_position().longitude(),
                         .destination_lat = request.destination().latitude(),
                         .destination_lon = request.destination().longitude(),
                         .waypoints = {request.waypoints().begin(), request.waypoints().end()}};
  return plan_continuation(service, std::move(charge_trip), trip.search_profile, trip.forecast_profile,
                           charge_plan_params(vehicle, trip.capacity_kwh, trip.initial_soc), vehicle);
}

}  // namespace

VehicleChargeInfo VehicleChargeInfo::from_config(const ventaro_routing::EvConfig& config) {
  return {.plug_types = config.plug_types,
          .max_charge_power_kw = config.max_charge_power_kw,
          .min_charge_kwh = config.min_charge_kwh,
          .battery_capacity_kwh = config.battery_capacity_kwh,
          .charge_target_pct = config.charge_target_pct};
}

TorviRouterGrpc::TorviRouterGrpc(std::shared_ptr<const SpineRoutingContext> spine, PrecheckSettings precheck,
                                 std::shared_ptr<const ventaro_routing::RoutingProfile> profile,
                                 TelemetryHandle telemetry, VehicleChargeInfo vehicle_charge,
                                 NavWatchdogConfig nav_config, double spine_min_trip_km)
    : precheck(std::move(precheck)),
      vehicle_charge(std::move(vehicle_charge)),
      nav_config(nav_config),
      profile(std::move(profile)),
      spine(std::move(spine)),
      spine_min_trip_km(spine_min_trip_km),
      telemetry(std::move(telemetry)) {}

std::shared_ptr<TorviRouterGrpc> TorviRouterGrpc::spine_only(
    std::shared_ptr<const SpineRoutingContext> spine, PrecheckSettings precheck,
    std::shared_ptr<const ventaro_routing::RoutingProfile> profile, TelemetryHandle telemetry,
    VehicleChargeInfo vehicle_charge, NavWatchdogConfig nav_config, double spine_min_trip_km) {
  return std::shared_ptr<TorviRouterGrpc>(
      new TorviRouterGrpc(std::move(spine), std::move(precheck), std::move(profile), std::move(telemetry),
                          std::move(vehicle_charge), nav_config, spine_min_trip_km));
}

grpc::Status TorviRouterGrpc::plan_route(const TorviEvRouteRequest& request, TorviEvRouteResponse& response) {
  return plan_route_at(unix_time_ms_now(), request, response);
}

grpc::Status TorviRouterGrpc::plan_route_at(std::int64_t now_ms, const TorviEvRouteRequest& request,
                                            TorviEvRouteResponse& response) const {
  const TorviRoutePrecheckFailure failure = check_request_freshness(request, precheck, now_ms);
  if (failure != TorviRoutePrecheckNone) {
    fail_in_band(response, "precheck: " + TorviRoutePrecheckFailure_Name(failure), failure);
    return grpc::Status::OK;
  }
  if (request.waypoints_size() == 0) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                        "waypoints must contain at least one destination");
  }
  const TorviCurrentPosition& start = request.current_position();
  const TorviWaypoint& end = request.waypoints(0);
  try {
    const DistanceRouteResult route = plan_route_extras_with_hints(
        *profile, plan_route_max_steps, *spine, std::nullopt, std::nullopt, start.latitude(),
        start.longitude(), end.latitude(), end.longitude(), spine_min_trip_km);
    set_planned(response);
    response.set_total_distance_m(route.length_m);
    response.mutable_osm_node_ids()->Add(route.osm_ids.begin(), route.osm_ids.end());
    response.set_total_cost(route.cost);
    response.set_total_energy_wh(route.energy_wh);
  } catch (const ventaro_routing::Error& error) {
    fail_in_band(response, error.to_string());
  }
  return grpc::Status::OK;
}

grpc::Status TorviRouterGrpc::plan_route_v2(const PlanRouteRequest& request, PlanRouteResponse& response) {
  if (!request.has_current_position()) {
    fail_in_band(response, "missing current_position", TorviRoutePrecheckGpsMissingOrStale);
    return grpc::Status::OK;
  }
  if (!request.has_destination()) {
    fail_in_band(response, "missing destination");
    return grpc::Status::OK;
  }
  if (request.waypoints_size() > max_plan_waypoints) {
    fail_in_band(response, fmt::format("too many waypoints: {} (at most {}, charge-here pins included)",
                                       request.waypoints_size(), max_plan_waypoints));
    return grpc::Status::OK;
  }
  ventaro_routing::RoutingProfile search_profile = search_profile_for(*profile, request);
  ventaro_routing::RoutingProfile forecast_profile = forecast_profile_for(search_profile, request);
  const double capacity_kwh = vehicle_charge ? vehicle_charge->battery_capacity_kwh : 0.0;
  // The snapshot is read only when the request gives no usable charge; 0 before any reading.
  const double initial_soc = requested_initial_soc(request.initial_soc_percent())
                                 .value_or(telemetry ? telemetry->snapshot().soc_percent : 0.0);
  const TripRequest trip{std::move(search_profile), std::move(forecast_profile), capacity_kwh, initial_soc};
  try {
    if (spine->chargers.empty()) {
      plan_plain_route(*this, request, trip, response);
    } else {
      response = plan_with_charging_stops(*this, request, trip);
    }
  } catch (const ventaro_routing::Error& error) {
    fail_in_band(response, error.to_string());
    return grpc::Status::OK;
  }
  // Overrides far beyond a real vehicle's can take the forecast past the largest number.
  if (const auto figure = first_non_finite_figure(response)) {
    fail_in_band(response, "plan has figures that are not finite numbers: " + *figure);
  }
  return grpc::Status::OK;
}

grpc::Status TorviRouterGrpc::stop_navigation(const StopNavigationRequest& /*request*/,
                                              google::protobuf::Empty& /*response*/) {
  std::optional<NavigationSessionHandle> current;
  {
    std::lock_guard lock(nav_session_mutex_);
    current.swap(nav_session_);
  }
  if (current) std::move(*current).stop();
  return grpc::Status::OK;
}

grpc::Status TorviRouterGrpc::start_navigation(const StartNavigationRequest& request,
                                               std::optional<NavigationUpdateReceiver>& updates) {
  if (!request.has_initial_route()) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "initial_route required");
  }
  auto [sender, receiver] = make_navigation_update_queue();
  // The new session runs before the slot is locked; the lock only orders the swap of handles.
  NavigationSessionHandle started =
      NavigationSessionHandle::start(request.initial_route(), telemetry, std::move(sender), nav_config);
  std::optional<NavigationSessionHandle> replaced;
  {
    std::lock_guard lock(nav_session_mutex_);
    replaced.swap(nav_session_);
    nav_session_.emplace(std::move(started));
  }
  if (replaced) std::move(*replaced).stop();
  updates.emplace(std::move(receiver));
  return grpc::Status::OK;
}

grpc::Status TorviRouterGrpc::update_waypoints(const UpdateWaypointsRequest& /*request*/,
                                               PlanRouteResponse& /*response*/) {
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                      "UpdateWaypoints will be wired once Phase 3 nav session is complete");
}

}  // namespace torvi_router
