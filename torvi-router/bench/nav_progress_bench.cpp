// Cost of placing the vehicle on its route for one navigation update: map matching over the
// whole polyline, dead reckoning and the count of the distance travelled, as a car with GPS noise
// drives along a plan of `range(0)` points.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>

#include "torvi_router/nav_progress.hpp"

namespace {

// North along 10° E from 45° N, a point every 0.0005° (about 56 m).
constexpr double kStepDeg = 0.0005;

torvi_router::PlanRouteResponse northward_plan(std::int64_t points) {
  torvi_router::PlanRouteResponse plan;
  for (std::int64_t i = 0; i < points; ++i) {
    torvi_router::LatLon* point = plan.add_route_polyline();
    point->set_latitude(45.0 + kStepDeg * static_cast<double>(i));
    point->set_longitude(10.0);
  }
  plan.set_total_distance_m(static_cast<double>(points) * 55.6);
  return plan;
}

// Ten fixes a second at 90 km/h, each 2.5 m on with 3 m of GPS noise, and the odometer with it.
void position_from_snapshot(benchmark::State& state) {
  const std::int64_t points = state.range(0);
  torvi_router::NavState nav(northward_plan(points), 75.0);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise_deg(0.0, 3.0 / 111'195.0);
  torvi_router::VehicleSnapshot snapshot;
  snapshot.source_ok = true;
  snapshot.ignition_on = true;
  snapshot.odometer_fused_km = 1000.0;
  auto now = std::chrono::steady_clock::time_point{};
  double lat = 45.0;
  const double end_lat = 45.0 + kStepDeg * static_cast<double>(points - 1);
  for (auto _ : state) {
    lat += 2.5 / 111'195.0;
    if (lat > end_lat) lat = 45.0;
    snapshot.latitude = lat + noise_deg(rng);
    snapshot.longitude = 10.0 + noise_deg(rng);
    snapshot.odometer_fused_km += 0.0025;
    now += std::chrono::milliseconds(100);
    benchmark::DoNotOptimize(torvi_router::position_from_snapshot(nav, snapshot, now));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(position_from_snapshot)->Arg(1'000)->Arg(10'000)->Arg(100'000);

}  // namespace
