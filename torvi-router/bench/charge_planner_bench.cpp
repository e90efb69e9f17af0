// PlanRouteV2 with charging stops on a long trip, called on the service object in this process,
// and how its time splits between routing and the rest (forecast, station projection, stop
// choice, pins, response). The road network is the synthetic lattice of about 1.1 million
// nodes, 120 m between intersections, in clusters of 64 x 64 intersections, with 300 CCS
// stations at random intersections. A 15 kWh vehicle drives the 170 km trip from (100, 100) to
// (750, 750) with several stops.
//
// BM_PlanRouteV2Plain is the same request without stations: one route and its forecast.
//
// Each stop is checked on the road: a station the car would reach below the reserve is turned
// down and the choice made again. On the lattice some stations are far by road from where they
// lie (one-way streets, dead ends), so sets 0 to 2 have a few such stops. Set 3, "detour", has
// more: the 300 lattice stations, and every 12 km along the trip's route a 300 kW station 150 m
// beside it on a street of its own that meets the lattice only 30 km to the south. Near by
// straight line, far by road, each is the first choice when it lies in the last 5 km before the
// charge runs low, and is turned down. Set 4, "roadside", has none: only stations 150 m beside
// the route, 6 km on from those of set 3, each with a street to the route.
//
// Set 5, "motorway", is a dense file of 30,000 stations: every 500 m along the trip's route a
// 350 kW station 30 m beside it, on a 17 km street of its own that meets the lattice only to the
// south-east, away from the route, as motorway service areas are near by straight line and far
// by road; the rest at random intersections. The motorway stations are the strongest in every
// window before the charge runs low, so a plan that turns one down meets its neighbours next.
// Sets 6 and 7 are set 0 and "motorway" with the charge target lowered to 30 %: short hops
// between stops a few kilometres apart. Set 8 is "motorway" with the charge target at 50 %.
// BM_PlanRouteV2ChargingThereAndBack plans the long trip and back to its start, through the
// destination as a waypoint. The trip starts at 90 %; BM_PlanRouteV2ChargingFrom starts it at
// 30 % and 50 % on sets 0, 7 and 8, where the first stop comes within a few kilometres.
//
// Counters of the last plan: "tried" counts the stations a plan routes to, one per stop where
// the first choice passes, and "tried_per_stop" per stop; "lowest_stop_arrival_pct" is the
// least charge on arrival at a stop, "arrival_pct" the charge at the destination; "trip_min" is
// the plan's trip time in minutes, driving and charging; "at_stop_cap" is 1 when the plan made
// as many stops as a plan may.
//
// BM_ChargingRoutesOnly replays the route searches that the charging plan makes (each
// remainder to the destination and each partial route to a stop); BM_ChargingRestOnly does all
// the rest on those routes.
//
// Country-scale station files, 100,000 records each: "national" keeps the 300 lattice stations
// and spreads 99,700 more over some 1,100 x 1,100 km around the lattice but not on it, so its plan
// is the same plan as with 300; "dense" puts all 100,000 on random intersections of the lattice.
// BM_PlanRouteV2Charging, BM_ChargingRoutesOnly and BM_ChargingRestOnly run with each file;
// BM_ProjectChargers projects each file onto the first remainder alone, through the station
// grid and by the scan over every record (BM_ProjectChargersScan); BM_BuildStationGrid builds
// the grid as start-up does.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_service.hpp"
#include "lattice_trips.hpp"
#include "spine_overlay/spine.hpp"
#include "torvi_router/charge_planner.hpp"
#include "torvi_router/charger_projection.hpp"
#include "torvi_router/grpc_service.hpp"
#include "torvi_router/multi_leg.hpp"
#include "torvi_router/plan_response.hpp"
#include "torvi_router/precheck.hpp"
#include "torvi_router/spine.hpp"
#include "torvi_router/stop_choice.hpp"
#include "torvi_router/watch.hpp"
#include "ventaro_routing/geo.hpp"
#include "ventaro_routing/log.hpp"
#include "ventaro_routing/profile.hpp"

namespace {

using torvi_router::ViaPoint;

using lattice_load::kSide;
using lattice_load::lattice_node;

constexpr std::size_t kStations = 300;
constexpr std::size_t kCountryStations = 100'000;
constexpr std::uint32_t kFrom = lattice_node(100, 100);
constexpr std::uint32_t kTo = lattice_node(750, 750);

routing_store::ChargerRecord ccs_station(std::size_t index, double lat, double lon, float power_kw) {
  routing_store::ChargerRecord charger;
  charger.id = static_cast<std::int64_t>(index + 1);
  charger.lat = lat;
  charger.lon = lon;
  charger.power_kw = power_kw;
  charger.operator_ = fmt::format("Station {}", index + 1);
  charger.plug_types = "ccs";
  charger.connector_offers = {{"ccs", 2, power_kw}};
  return charger;
}

// 50, 150 or 300 kW by turns.
routing_store::ChargerRecord ccs_station(std::size_t index, double lat, double lon) {
  const float powers[] = {50.0f, 150.0f, 300.0f};
  return ccs_station(index, lat, lon, powers[index % 3]);
}

// `count` stations beside random intersections of the lattice.
std::vector<routing_store::ChargerRecord> random_stations(const test_support::GraphWriter& writer,
                                                          std::size_t count) {
  std::mt19937 random(11);
  std::uniform_int_distribution<std::uint32_t> line(0, kSide - 1);
  std::vector<routing_store::ChargerRecord> chargers;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& node =
        const_cast<test_support::GraphWriter&>(writer).node(lattice_node(line(random), line(random)));
    chargers.push_back(ccs_station(i, node.lat, node.lon + 0.0005));  // some 40 m beside the junction
  }
  return chargers;
}

// Streets added to the lattice in `writer` for stations beside a route.
class StationStreets {
 public:
  explicit StationStreets(test_support::GraphWriter& writer) : writer_(writer) {}

  // Both ways between two nodes.
  void join(std::uint32_t a, std::uint32_t b) {
    const auto& from = writer_.node(a);
    const auto& to = writer_.node(b);
    const auto metres = static_cast<float>(ventaro_routing::haversine_m(from.lat, from.lon, to.lat, to.lon));
    writer_.add_edge(a, b, metres);
    writer_.add_edge(b, a, metres);
  }

  // A street of `nodes` nodes from (lat, lon) to the intersection `far`, meeting nothing else on
  // the way.
  void detour_street(double lat, double lon, std::uint32_t far, int nodes) {
    const double far_lat = writer_.node(far).lat;
    const double far_lon = writer_.node(far).lon;
    std::uint32_t street = writer_.add_node(static_cast<float>(lat), static_cast<float>(lon));
    for (int k = 1; k < nodes; ++k) {
      const double f = static_cast<double>(k) / nodes;
      const auto next = writer_.add_node(static_cast<float>(lat + (far_lat - lat) * f),
                                         static_cast<float>(lon + (far_lon - lon) * f));
      join(street, next);
      street = next;
    }
    join(street, far);
  }

  // Calls `visit(node)` for a lattice intersection of `route` every `every_m` along it.
  template <typename Visit>
  void every(std::span<const std::uint32_t> route, double every_m, Visit visit) const {
    double along_m = 0.0;
    double next_m = every_m;
    for (std::size_t i = 1; i < route.size(); ++i) {
      const std::uint32_t node = route[i];
      const auto& before = writer_.node(route[i - 1]);
      along_m += ventaro_routing::haversine_m(before.lat, before.lon, writer_.node(node).lat,
                                              writer_.node(node).lon);
      if (along_m < next_m || node >= kSide * kSide) continue;  // not yet, or a dead-end spur
      next_m = along_m + every_m;
      visit(node);
    }
  }

  // Where a station `beside_m` north of `node` lies.
  [[nodiscard]] std::pair<double, double> beside(std::uint32_t node, double beside_m) const {
    return {writer_.node(node).lat + beside_m / 111'195.0, writer_.node(node).lon};
  }

 private:
  test_support::GraphWriter& writer_;
};

// Stations along `route` that the lattice in `writer` gets streets for: every 6 km, by turns,
// a detour station (set 3, from 30 km north of the lattice's south edge) or a roadside one
// (set 4).
struct StationsAlongTheRoute {
  std::vector<routing_store::ChargerRecord> detour;
  std::vector<routing_store::ChargerRecord> roadside;
};

StationsAlongTheRoute add_stations_along(test_support::GraphWriter& writer,
                                         std::span<const std::uint32_t> route) {
  constexpr double kEveryM = 6000.0;
  constexpr double kBesideM = 150.0;
  constexpr std::uint32_t kStreetRows = 250;  // 30 km
  constexpr int kStreetNodes = 30;
  StationStreets streets(writer);
  StationsAlongTheRoute stations;
  bool detour_next = true;
  streets.every(route, kEveryM, [&](std::uint32_t node) {
    const bool detour = std::exchange(detour_next, !detour_next);
    if (detour && node / kSide < kStreetRows) return;  // the street would leave the lattice
    const auto [lat, lon] = streets.beside(node, kBesideM);
    const std::size_t index = kStations + stations.detour.size() + stations.roadside.size();
    if (detour) {
      streets.detour_street(lat, lon, node - kStreetRows * kSide, kStreetNodes);
      stations.detour.push_back(ccs_station(index, lat, lon, 300.0f));
    } else {
      streets.join(node, writer.add_node(static_cast<float>(lat), static_cast<float>(lon)));
      stations.roadside.push_back(ccs_station(index, lat, lon));
    }
  });
  return stations;
}

// Set 5, "motorway": 30,000 stations. Every 500 m along the trip's route a 350 kW station
// 30 m beside it, the most powerful kind in the file as on a motorway, on a street of its own
// that meets the lattice 12 km south and 12 km east of the route, away from a trip that heads
// north-east; the rest at random intersections, as in "dense".
std::vector<routing_store::ChargerRecord> motorway_stations(test_support::GraphWriter& writer,
                                                            std::span<const std::uint32_t> route) {
  constexpr std::size_t kCount = 30'000;
  constexpr double kEveryM = 500.0;
  constexpr double kBesideM = 30.0;
  constexpr std::uint32_t kStreetLines = 100;  // rows south and columns east, 12 km each
  constexpr int kStreetNodes = 17;
  StationStreets streets(writer);
  std::vector<std::uint32_t> route_nodes;
  streets.every(route, kEveryM, [&](std::uint32_t node) {
    // Else the street would leave the lattice.
    if (node / kSide >= kStreetLines && node % kSide + kStreetLines < kSide) route_nodes.push_back(node);
  });
  std::vector<routing_store::ChargerRecord> chargers = random_stations(writer, kCount - route_nodes.size());
  for (const std::uint32_t node : route_nodes) {
    const auto [lat, lon] = streets.beside(node, kBesideM);
    streets.detour_street(lat, lon, node - kStreetLines * kSide + kStreetLines, kStreetNodes);
    chargers.push_back(ccs_station(chargers.size(), lat, lon, 350.0f));
  }
  return chargers;
}

// The lattice stations, then more off the lattice (0.2 degrees clear of it) up to 100,000.
std::vector<routing_store::ChargerRecord> national_stations(const test_support::GraphWriter& writer) {
  auto& lattice = const_cast<test_support::GraphWriter&>(writer);
  const double south = lattice.node(lattice_node(0, 0)).lat - 0.2;
  const double west = lattice.node(lattice_node(0, 0)).lon - 0.2;
  const double north = lattice.node(lattice_node(kSide - 1, kSide - 1)).lat + 0.2;
  const double east = lattice.node(lattice_node(kSide - 1, kSide - 1)).lon + 0.2;
  std::vector<routing_store::ChargerRecord> chargers = random_stations(writer, kStations);
  std::mt19937 random(13);
  std::uniform_real_distribution<double> lat(south - 5.0, north + 5.0);
  std::uniform_real_distribution<double> lon(west - 7.0, east + 7.0);
  while (chargers.size() < kCountryStations) {
    const double at_lat = lat(random);
    const double at_lon = lon(random);
    if (at_lat > south && at_lat < north && at_lon > west && at_lon < east) continue;
    chargers.push_back(ccs_station(chargers.size(), at_lat, at_lon));
  }
  return chargers;
}

struct Target {
  test_support::SyntheticNetworkFiles lattice;
  test_support::SyntheticNetworkFiles with_streets;  // the lattice and the streets of sets 3 and 4
  std::shared_ptr<torvi_router::TorviRouterGrpc> plain;
  std::shared_ptr<torvi_router::TorviRouterGrpc> charging;
  std::shared_ptr<torvi_router::TorviRouterGrpc> national;
  std::shared_ptr<torvi_router::TorviRouterGrpc> dense;
  std::shared_ptr<torvi_router::TorviRouterGrpc> detour;
  std::shared_ptr<torvi_router::TorviRouterGrpc> roadside;
  test_support::SyntheticNetworkFiles with_motorway;  // with_streets and the streets of set 5
  std::shared_ptr<torvi_router::TorviRouterGrpc> motorway;
  std::shared_ptr<torvi_router::TorviRouterGrpc> low_target;
  std::shared_ptr<torvi_router::TorviRouterGrpc> motorway_low_target;
  std::shared_ptr<torvi_router::TorviRouterGrpc> motorway_half_target;
};

// The lowered charge targets of sets 6 and 7, and of set 8.
constexpr float kLowChargeTarget = 0.3f;
constexpr float kHalfChargeTarget = 0.5f;

std::shared_ptr<torvi_router::TorviRouterGrpc> service_on(const test_support::SyntheticNetworkFiles& files,
                                                          std::vector<routing_store::ChargerRecord> chargers,
                                                          float charge_target = 0.8f) {
  auto graph = ventaro_routing::graph::MappedGraph::open(files.graph.path());
  auto overlay = spine_overlay::SpineOverlay::open(files.overlay.path(), graph);
  auto context = std::make_shared<const torvi_router::SpineRoutingContext>(
      torvi_router::SpineRoutingContext{std::move(graph), std::move(overlay), std::move(chargers)});
  ventaro_routing::EvConfig config;
  config.battery_capacity_kwh = 15.0f;
  config.plug_types = {"ccs"};
  config.charge_target_pct = charge_target;
  return bench_support::relaxed_service(std::move(context), config);
}

// The long trip's route on the lattice, from node to node.
std::vector<std::uint32_t> long_trip_route(const torvi_router::TorviRouterGrpc& service) {
  const auto& graph = service.spine->graph;
  const auto from = graph.node_lat_lon(kFrom);
  const auto to = graph.node_lat_lon(kTo);
  return torvi_router::route_multi_leg(service, {from.lat, from.lon, kFrom}, {}, {to.lat, to.lon, kTo},
                                       *service.profile)
      .node_path;
}

// Counts the stations that plans try on the road: the planner logs "  → Commit" before it
// routes to one. Nothing is written anywhere.
class TriedStationCount : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  static std::atomic<std::int64_t>& tried() {
    static std::atomic<std::int64_t> count{0};
    return count;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (std::string_view(msg.payload.data(), msg.payload.size()).starts_with("  → Commit")) ++tried();
  }
  void flush_() override {}
};

const Target& target() {
  static const Target* built = [] {
    ventaro_routing::log::set_sink(std::make_shared<TriedStationCount>());
    auto network = lattice_load::write_lattice_network();
    auto plain = service_on(network.files, {});
    std::vector<routing_store::ChargerRecord> detour = random_stations(network.writer, kStations);
    auto charging = service_on(network.files, detour);  // set 3 adds to the same 300
    auto low_target = service_on(network.files, detour, kLowChargeTarget);
    auto national = service_on(network.files, national_stations(network.writer));
    auto dense = service_on(network.files, random_stations(network.writer, kCountryStations));
    const std::vector<std::uint32_t> route = long_trip_route(*plain);
    StationsAlongTheRoute along = add_stations_along(network.writer, route);
    detour.insert(detour.end(), along.detour.begin(), along.detour.end());
    auto with_streets = test_support::write_synthetic_network(network.writer, kSide, lattice_load::kSpacingM);
    auto detour_service = service_on(with_streets, std::move(detour));
    auto roadside = service_on(with_streets, std::move(along.roadside));
    // Written apart so that sets 3 and 4 keep their network as it was.
    std::vector<routing_store::ChargerRecord> motorway = motorway_stations(network.writer, route);
    auto with_motorway =
        test_support::write_synthetic_network(network.writer, kSide, lattice_load::kSpacingM);
    auto motorway_low_target = service_on(with_motorway, motorway, kLowChargeTarget);
    auto motorway_half_target = service_on(with_motorway, motorway, kHalfChargeTarget);
    auto motorway_service = service_on(with_motorway, std::move(motorway));
    return new Target{std::move(network.files),
                      std::move(with_streets),
                      std::move(plain),
                      std::move(charging),
                      std::move(national),
                      std::move(dense),
                      std::move(detour_service),
                      std::move(roadside),
                      std::move(with_motorway),
                      std::move(motorway_service),
                      std::move(low_target),
                      std::move(motorway_low_target),
                      std::move(motorway_half_target)};
  }();
  return *built;
}

// The charge the long trip starts with, unless a benchmark says otherwise.
constexpr double kStartSocPct = 90.0;

torvi_router::PlanRouteRequest long_trip(const torvi_router::TorviRouterGrpc& service,
                                         double start_soc_pct = kStartSocPct) {
  const auto& graph = service.spine->graph;
  torvi_router::PlanRouteRequest request;
  request.mutable_current_position()->set_latitude(graph.node_lat_lon(kFrom).lat);
  request.mutable_current_position()->set_longitude(graph.node_lat_lon(kFrom).lon);
  request.mutable_destination()->set_latitude(graph.node_lat_lon(kTo).lat);
  request.mutable_destination()->set_longitude(graph.node_lat_lon(kTo).lon);
  request.set_initial_soc_percent(start_soc_pct);
  return request;
}

// The long trip and back to its start.
torvi_router::PlanRouteRequest there_and_back(const torvi_router::TorviRouterGrpc& service) {
  torvi_router::PlanRouteRequest request = long_trip(service);
  *request.add_waypoints() = request.destination();
  request.mutable_destination()->set_latitude(request.current_position().latitude());
  request.mutable_destination()->set_longitude(request.current_position().longitude());
  return request;
}

torvi_router::PlanRouteResponse plan(const torvi_router::TorviRouterGrpc& service) {
  torvi_router::PlanRouteResponse response;
  (void)const_cast<torvi_router::TorviRouterGrpc&>(service).plan_route_v2(long_trip(service), response);
  return response;
}

// Plans `request` on `service`; the counters describe the last plan.
void run_plan(benchmark::State& state, const torvi_router::TorviRouterGrpc& service,
              const torvi_router::PlanRouteRequest& request) {
  torvi_router::PlanRouteResponse response;
  const std::int64_t tried_before = TriedStationCount::tried();
  for (auto _ : state) {
    response.Clear();
    (void)const_cast<torvi_router::TorviRouterGrpc&>(service).plan_route_v2(request, response);
    benchmark::DoNotOptimize(response);
  }
  const double tried = static_cast<double>(TriedStationCount::tried() - tried_before) /
                       static_cast<double>(state.iterations());
  state.counters["tried"] = tried;
  if (!response.success()) state.SkipWithError(response.message().c_str());
  state.counters["length_km"] = response.total_distance_m() / 1000.0;
  state.counters["stops"] = response.charge_stops_size();
  state.counters["warnings"] = response.warnings_size();
  double lowest_arrival = 100.0;
  for (const auto& stop : response.charge_stops())
    lowest_arrival = std::min(lowest_arrival, stop.arrival_soc_percent());
  state.counters["lowest_stop_arrival_pct"] = lowest_arrival;
  state.counters["arrival_pct"] = response.arrival_soc_percent();
  state.counters["trip_min"] = response.total_time_s() / 60.0;
  state.counters["tried_per_stop"] = tried / std::max(response.charge_stops_size(), 1);
  state.counters["at_stop_cap"] = response.charge_stops_size() >= torvi_router::kMaxChargeCommits ? 1 : 0;
}

void BM_PlanRouteV2Plain(benchmark::State& state) {
  const auto& service = *target().plain;
  run_plan(state, service, long_trip(service));
}
BENCHMARK(BM_PlanRouteV2Plain)->Unit(benchmark::kMillisecond);

// The charging service of a station set: 0 the 300 lattice stations, 1 "national", 2 "dense",
// 3 "detour", 4 "roadside", 5 "motorway", 6 the 300 with the low charge target, 7 "motorway"
// with the low charge target, 8 "motorway" with the charge target at 50 %.
const torvi_router::TorviRouterGrpc& charging_service(std::int64_t set) {
  const Target& t = target();
  const std::shared_ptr<torvi_router::TorviRouterGrpc> sets[] = {t.charging,
                                                                 t.national,
                                                                 t.dense,
                                                                 t.detour,
                                                                 t.roadside,
                                                                 t.motorway,
                                                                 t.low_target,
                                                                 t.motorway_low_target,
                                                                 t.motorway_half_target};
  return *sets[set];
}

// The long trip from `start_soc_pct` with the station set `set`.
void plan_long_trip(benchmark::State& state, std::int64_t set, double start_soc_pct) {
  const auto& service = charging_service(set);
  run_plan(state, service, long_trip(service, start_soc_pct));
  state.counters["stations"] = static_cast<double>(service.spine->chargers.size());
}

void BM_PlanRouteV2Charging(benchmark::State& state) { plan_long_trip(state, state.range(0), kStartSocPct); }
BENCHMARK(BM_PlanRouteV2Charging)->ArgName("set")->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

void BM_PlanRouteV2ChargingFrom(benchmark::State& state) {
  plan_long_trip(state, state.range(0), static_cast<double>(state.range(1)));
}
BENCHMARK(BM_PlanRouteV2ChargingFrom)
    ->ArgNames({"set", "start_pct"})
    ->ArgsProduct({{0, 7, 8}, {30, 50}})
    ->Unit(benchmark::kMillisecond);

void BM_PlanRouteV2ChargingThereAndBack(benchmark::State& state) {
  const auto& service = charging_service(state.range(0));
  run_plan(state, service, there_and_back(service));
  state.counters["stations"] = static_cast<double>(service.spine->chargers.size());
}
BENCHMARK(BM_PlanRouteV2ChargingThereAndBack)
    ->ArgName("set")
    ->Arg(0)
    ->Arg(4)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond);

// The route searches of the charging plan, replayed from its stops: from each iteration start
// the remainder to the destination and the partial route to the next stop, then the last
// remainder.
struct ChargingRoutes {
  std::vector<torvi_router::MultiLegRoute> remainders;
  std::vector<torvi_router::MultiLegRoute> partials;
};

ChargingRoutes route_charging_plan(const torvi_router::TorviRouterGrpc& service,
                                   std::span<const ViaPoint> stops) {
  const torvi_router::PlanRouteRequest request = long_trip(service);
  const ViaPoint destination{request.destination().latitude(), request.destination().longitude(),
                             std::nullopt};
  ViaPoint from{request.current_position().latitude(), request.current_position().longitude(), std::nullopt};
  ChargingRoutes routes;
  for (const ViaPoint& stop : stops) {
    routes.remainders.push_back(
        torvi_router::route_multi_leg(service, from, {}, destination, *service.profile));
    routes.partials.push_back(torvi_router::route_multi_leg(service, from, {}, stop, *service.profile));
    from = stop;
  }
  routes.remainders.push_back(
      torvi_router::route_multi_leg(service, from, {}, destination, *service.profile));
  return routes;
}

// The stops of the charging plan as the planner routes to them: their snapped road nodes.
std::vector<ViaPoint> planned_stops(const torvi_router::TorviRouterGrpc& service) {
  const auto& graph = service.spine->graph;
  const torvi_router::PlanRouteResponse response = plan(service);
  std::vector<ViaPoint> stops;
  for (const auto& stop : response.charge_stops()) {
    const auto node = spine_overlay::snap_charger_local(graph, stop.latitude(), stop.longitude(), 1500.0);
    const auto at = graph.node_lat_lon(*node);
    stops.push_back({at.lat, at.lon, node});
  }
  return stops;
}

void BM_ChargingRoutesOnly(benchmark::State& state) {
  const auto& service = charging_service(state.range(0));
  const std::vector<ViaPoint> stops = planned_stops(service);
  for (auto _ : state) benchmark::DoNotOptimize(route_charging_plan(service, stops));
  state.counters["route_calls"] = static_cast<double>(2 * stops.size() + 1);
}
BENCHMARK(BM_ChargingRoutesOnly)->ArgName("set")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Everything of the charging plan but its route searches, on the routes found once: forecast
// edges, station projection and stop choice per remainder, joining the pieces, the committed
// forecast and the lists of the answer.
void BM_ChargingRestOnly(benchmark::State& state) {
  namespace forecast = torvi_router::soc_forecast;
  const auto& service = charging_service(state.range(0));
  const auto& graph = service.spine->graph;
  const auto& vehicle = *service.vehicle_charge;
  const ChargingRoutes routes = route_charging_plan(service, planned_stops(service));
  const forecast::ChargePlanParams params = torvi_router::charge_plan_params(vehicle, 15.0, 90.0);
  for (auto _ : state) {
    std::vector<std::uint32_t> node_path;
    std::vector<std::int64_t> osm_ids;
    std::vector<forecast::SimEdge> sim_edges;
    double length_m = 0.0;
    for (std::size_t k = 0; k < routes.remainders.size(); ++k) {
      const auto& remainder = routes.remainders[k];
      const auto edges = forecast::build_sim_edges(graph, remainder.node_path, *service.profile);
      const auto corridor = forecast::project_chargers_onto_route(
          graph, remainder.node_path, service.spine->chargers, service.spine->charger_grid,
          vehicle.plug_types, vehicle.max_charge_power_kw, 5000.0);
      benchmark::DoNotOptimize(forecast::pick_next_stop(params, edges, corridor, {}, k == 0 ? 90.0 : 80.0));
      if (k < routes.partials.size()) {
        const auto partial_edges =
            forecast::build_sim_edges(graph, routes.partials[k].node_path, *service.profile);
        torvi_router::append_segment(node_path, osm_ids, sim_edges, length_m, routes.partials[k],
                                     partial_edges);
      } else {
        torvi_router::append_segment(node_path, osm_ids, sim_edges, length_m, remainder, edges);
      }
    }
    const auto result = forecast::assemble_committed_forecast(params, sim_edges, {}, {});
    torvi_router::PlanRouteResponse response;
    torvi_router::add_path_lists(response, graph, node_path);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_ChargingRestOnly)->ArgName("set")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Projects the station set of `state.range(0)` onto the first remainder, through the grid or
// by the scan over every record.
void project_first_remainder(benchmark::State& state, bool through_grid) {
  const auto& service = charging_service(state.range(0));
  const auto& graph = service.spine->graph;
  const std::vector<std::uint32_t> route = long_trip_route(service);
  const auto& vehicle = *service.vehicle_charge;
  const auto& chargers = service.spine->chargers;
  std::size_t projected = 0;
  for (auto _ : state) {
    const auto stations =
        through_grid ? torvi_router::soc_forecast::project_chargers_onto_route(
                           graph, route, chargers, service.spine->charger_grid, vehicle.plug_types,
                           vehicle.max_charge_power_kw, 5000.0)
                     : torvi_router::soc_forecast::project_chargers_onto_route(
                           graph, route, chargers, vehicle.plug_types, vehicle.max_charge_power_kw, 5000.0);
    projected = stations.size();
    benchmark::DoNotOptimize(stations);
  }
  state.counters["path_nodes"] = static_cast<double>(route.size());
  state.counters["stations"] = static_cast<double>(chargers.size());
  state.counters["projected"] = static_cast<double>(projected);
}

void BM_ProjectChargers(benchmark::State& state) { project_first_remainder(state, true); }
BENCHMARK(BM_ProjectChargers)->ArgName("set")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_ProjectChargersScan(benchmark::State& state) { project_first_remainder(state, false); }
BENCHMARK(BM_ProjectChargersScan)->ArgName("set")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_BuildStationGrid(benchmark::State& state) {
  const auto& chargers = charging_service(state.range(0)).spine->chargers;
  for (auto _ : state) benchmark::DoNotOptimize(routing_store::ChargerGrid(chargers));
  state.counters["stations"] = static_cast<double>(chargers.size());
}
BENCHMARK(BM_BuildStationGrid)->ArgName("set")->DenseRange(1, 2)->Unit(benchmark::kMillisecond);

}  // namespace
