// PlanRouteV2 against PlanRoute on the same trips, both called on the service object in this
// process: what the forecast, the profiles, the maneuvers and the bigger answer add to the
// route search. The road network is a synthetic lattice of about 1.1 million nodes, 120 m
// between intersections, cut into clusters of 64 x 64 intersections. The short trip (about
// 13 km of road) also runs the direct comparison search; the long one (about 170 km) is a
// spine route. BM_PathExtras times what PlanRouteV2 derives from the found path alone, and
// BM_PlanRouteV2TollKeys the long trip with toll keys that name no country.

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>

#include <memory>
#include <string>

#include "bench_service.hpp"
#include "lattice_trips.hpp"
#include "torvi_router/grpc_service.hpp"
#include "torvi_router/maneuver.hpp"
#include "torvi_router/multi_leg.hpp"
#include "torvi_router/precheck.hpp"
#include "torvi_router/soc_forecast.hpp"
#include "torvi_router/spine.hpp"
#include "torvi_router/watch.hpp"
#include "ventaro_routing/log.hpp"
#include "ventaro_routing/profile.hpp"

namespace {

constexpr std::int64_t kNowMs = 1'700'000'000'000;

struct Trip {
  std::uint32_t from;
  std::uint32_t to;
};

using lattice_load::lattice_node;
constexpr Trip kShortTrip{lattice_node(500, 500), lattice_node(550, 550)};
constexpr Trip kLongTrip{lattice_node(100, 100), lattice_node(750, 750)};

struct Target {
  test_support::TempFile graph_file;
  test_support::TempFile overlay_file;
  std::shared_ptr<torvi_router::TorviRouterGrpc> service;
};

const Target& target() {
  static const Target* built = [] {
    ventaro_routing::log::set_sink(std::make_shared<spdlog::sinks::null_sink_mt>());
    auto files = lattice_load::write_lattice_network().files;
    auto* t = new Target{std::move(files.graph), std::move(files.overlay), nullptr};
    t->service = bench_support::relaxed_service(
        torvi_router::SpineRoutingContext::load(t->graph_file.path(), t->overlay_file.path()),
        ventaro_routing::EvConfig{});
    return t;
  }();
  return *built;
}

const Trip& trip_of(const benchmark::State& state) { return state.range(0) == 0 ? kShortTrip : kLongTrip; }

void BM_PlanRoute(benchmark::State& state) {
  const Target& t = target();
  const Trip& trip = trip_of(state);
  const auto& graph = t.service->spine->graph;
  torvi_router::TorviEvRouteRequest request;
  request.mutable_current_position()->set_latitude(graph.node_lat_lon(trip.from).lat);
  request.mutable_current_position()->set_longitude(graph.node_lat_lon(trip.from).lon);
  request.mutable_current_position()->set_fix_time_unix_ms(kNowMs - 1000);
  request.set_vehicle_can_snapshot_unix_ms(kNowMs - 1000);
  request.add_waypoints()->set_latitude(graph.node_lat_lon(trip.to).lat);
  request.mutable_waypoints(0)->set_longitude(graph.node_lat_lon(trip.to).lon);
  torvi_router::TorviEvRouteResponse response;
  for (auto _ : state) {
    response.Clear();
    (void)t.service->plan_route_at(kNowMs, request, response);
    benchmark::DoNotOptimize(response);
  }
  if (!response.success()) state.SkipWithError(response.message().c_str());
  state.counters["length_km"] = response.total_distance_m() / 1000.0;
  state.counters["path_nodes"] = response.osm_node_ids_size();
}
BENCHMARK(BM_PlanRoute)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

torvi_router::PlanRouteRequest plan_route_v2_request(const Trip& trip) {
  const auto& graph = target().service->spine->graph;
  torvi_router::PlanRouteRequest request;
  request.mutable_current_position()->set_latitude(graph.node_lat_lon(trip.from).lat);
  request.mutable_current_position()->set_longitude(graph.node_lat_lon(trip.from).lon);
  request.mutable_destination()->set_latitude(graph.node_lat_lon(trip.to).lat);
  request.mutable_destination()->set_longitude(graph.node_lat_lon(trip.to).lon);
  request.set_initial_soc_percent(80.0);
  request.set_plan_max_speed_kmh(110.0);
  return request;
}

// Plans `request` on every iteration; the counters describe the last answer.
void run_plan_route_v2(benchmark::State& state, const torvi_router::PlanRouteRequest& request) {
  torvi_router::PlanRouteResponse response;
  for (auto _ : state) {
    response.Clear();
    (void)target().service->plan_route_v2(request, response);
    benchmark::DoNotOptimize(response);
  }
  if (!response.success()) state.SkipWithError(response.message().c_str());
  state.counters["length_km"] = response.total_distance_m() / 1000.0;
  state.counters["path_nodes"] = response.osm_node_ids_size();
  state.counters["maneuvers"] = response.maneuvers_size();
}

void BM_PlanRouteV2(benchmark::State& state) {
  run_plan_route_v2(state, plan_route_v2_request(trip_of(state)));
}
BENCHMARK(BM_PlanRouteV2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The long trip with as many toll keys as the argument, none of them a country code: what a
// request's keys cost the handler once decoded (250,000 are about the most 4 MiB can carry).
void BM_PlanRouteV2TollKeys(benchmark::State& state) {
  torvi_router::PlanRouteRequest request = plan_route_v2_request(kLongTrip);
  auto& avoid = *request.mutable_toll_avoidance()->mutable_avoid_tolls();
  for (std::int64_t i = 0; i < state.range(0); ++i) avoid["k" + std::to_string(i)] = true;
  run_plan_route_v2(state, request);
}
BENCHMARK(BM_PlanRouteV2TollKeys)->Arg(0)->Arg(250'000)->Unit(benchmark::kMillisecond);

// The forecast edges, elevation samples, segment speeds and maneuvers of the trip's path.
void BM_PathExtras(benchmark::State& state) {
  const Target& t = target();
  const Trip& trip = trip_of(state);
  const auto& graph = t.service->spine->graph;
  const auto from = graph.node_lat_lon(trip.from);
  const auto to = graph.node_lat_lon(trip.to);
  const torvi_router::MultiLegRoute route = torvi_router::route_multi_leg(
      *t.service, {from.lat, from.lon, trip.from}, {}, {to.lat, to.lon, trip.to}, *t.service->profile);
  for (auto _ : state) {
    auto sim_edges = torvi_router::soc_forecast::build_sim_edges(graph, route.node_path, *t.service->profile);
    auto elevation = torvi_router::build_elevation_profile(route.node_path, graph);
    auto speeds = torvi_router::build_segment_speeds(route.node_path, graph);
    auto maneuvers = torvi_router::maneuver::build_maneuvers(graph, route.node_path);
    benchmark::DoNotOptimize(sim_edges);
    benchmark::DoNotOptimize(elevation);
    benchmark::DoNotOptimize(speeds);
    benchmark::DoNotOptimize(maneuvers);
  }
  state.counters["path_nodes"] = static_cast<double>(route.node_path.size());
}
BENCHMARK(BM_PathExtras)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
