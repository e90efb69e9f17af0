// Charging plans on real roads: the 30 trips of a network of the shared real-road kit, planned
// by PlanRouteV2 on the service object in this process for a 60 kWh car with a 6 kWh reserve,
// 150 kW and a CCS plug. The network's folder comes from TORVI_REALROADS_DIR (for example the
// 8 x 10 tiles built with --dense 30000); without it every benchmark skips.
//
// BM_ChargePlans plans every trip from one start charge with one station file and charge
// target: the dense file at targets of 30, 40, 50 and 80 %, the ordinary one at 80 %, each from
// 30 and 50 %. BM_PlainRoutes routes every trip without stops: the baseline of the same run.
// One iteration is one pass over the trips.
//
// Counters of a pass: "stops" in all, "at_stop_cap" the plans that made as many stops as a plan
// may, "failed" the plans that did not succeed, "lowest_stop_arrival_pct" the least charge on
// arrival at a stop, "lowest_arrival_pct" and "mean_arrival_pct" the charge at the destination,
// "trip_h" the trips' time in all, driving and charging, "plan_s" and "slowest_plan_s" the time
// of the plans in all and of the slowest, "peak_rss_mb" the process's peak memory, "hops" the
// stops that do not bring the car on: the rest of the trip by road from them, over plain routes,
// not 2 km shorter than from every stop before, or an automatic stop after the first reached
// less than 5 points below the target; and "below_reserve" the plans that reach a stop or the
// destination below the reserve, which the car cannot drive as planned. Peak memory is the
// whole process's, so run each set in a process of its own, e.g.
// --benchmark_filter='BM_ChargePlans/dense:1/target_pct:30/start_pct:50$'.

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <vector>

#include "realroads_network.hpp"
#include "realroads_plans.hpp"
#include "torvi_router/charge_planner.hpp"
#include "ventaro_routing/log.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The network's folder. The log lines of the plans are still made, as in the server, but not
// written: a pass over the trips makes tens of thousands of them.
std::optional<std::filesystem::path> network_or_skip(benchmark::State& state) {
  ventaro_routing::log::set_sink(std::make_shared<spdlog::sinks::null_sink_mt>());
  auto dir = realroads::network_dir();
  if (!dir) state.SkipWithError("no real-road network: set TORVI_REALROADS_DIR to a network of the kit");
  return dir;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// What the plans of a pass add up to.
struct PlanTotals {
  double stops = 0;
  double at_stop_cap = 0;
  double failed = 0;
  double lowest_stop_arrival_pct = std::numeric_limits<double>::infinity();
  double lowest_arrival_pct = std::numeric_limits<double>::infinity();
  double arrival_pct_sum = 0;
  double trip_s = 0;
  double hops = 0;
  double below_reserve = 0;

  void add(const torvi_router::PlanRouteResponse& plan, std::size_t hop_count) {
    if (!plan.success()) {
      ++failed;
      return;
    }
    stops += plan.charge_stops_size();
    if (plan.charge_stops_size() >= torvi_router::kMaxChargeCommits) ++at_stop_cap;
    for (const auto& stop : plan.charge_stops())
      lowest_stop_arrival_pct = std::min(lowest_stop_arrival_pct, stop.arrival_soc_percent());
    lowest_arrival_pct = std::min(lowest_arrival_pct, plan.arrival_soc_percent());
    arrival_pct_sum += plan.arrival_soc_percent();
    trip_s += plan.total_time_s();
    hops += static_cast<double>(hop_count);
    if (reaches_below_reserve(plan)) ++below_reserve;
  }

  static bool reaches_below_reserve(const torvi_router::PlanRouteResponse& plan) {
    return plan.arrival_soc_percent() < realroads::kReservePct ||
           std::ranges::any_of(plan.charge_stops(), [](const auto& stop) {
             return stop.arrival_soc_percent() < realroads::kReservePct;
           });
  }
};

void BM_ChargePlans(benchmark::State& state) {
  const auto dir = network_or_skip(state);
  if (!dir) return;
  const bool dense = state.range(0) != 0;
  const auto target = static_cast<float>(state.range(1)) / 100.0f;
  const auto start_soc_pct = static_cast<double>(state.range(2));
  const realroads::TripPlanner planner(realroads::load_context(*dir, dense), target);
  const auto trips = realroads::trips(*dir);
  std::vector<torvi_router::PlanRouteResponse> plans(trips.size());
  double plan_s = 0;
  double slowest_plan_s = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < trips.size(); ++i) {
      const auto start = Clock::now();
      plans[i] = planner.plan(trips[i], start_soc_pct);
      const double took = seconds_since(start);
      plan_s += took;
      slowest_plan_s = std::max(slowest_plan_s, took);
    }
  }
  const double peak_mb = peak_rss_mb();  // before the plain routes of the hop count
  PlanTotals totals;
  for (std::size_t i = 0; i < trips.size(); ++i) {
    const auto& plan = plans[i];
    const std::size_t hop_count =
        plan.success()
            ? realroads::hops(plan, planner.rest_from_stops(trips[i], plan), planner.target_pct()).size()
            : 0;
    totals.add(plan, hop_count);
  }
  const double iterations = static_cast<double>(state.iterations());
  const double planned = static_cast<double>(trips.size()) - totals.failed;
  state.counters["stops"] = totals.stops;
  state.counters["at_stop_cap"] = totals.at_stop_cap;
  state.counters["failed"] = totals.failed;
  state.counters["lowest_stop_arrival_pct"] = totals.stops > 0 ? totals.lowest_stop_arrival_pct : 0.0;
  state.counters["lowest_arrival_pct"] = planned > 0 ? totals.lowest_arrival_pct : 0.0;
  state.counters["mean_arrival_pct"] = planned > 0 ? totals.arrival_pct_sum / planned : 0.0;
  state.counters["trip_h"] = totals.trip_s / 3600.0;
  state.counters["plan_s"] = plan_s / iterations;
  state.counters["slowest_plan_s"] = slowest_plan_s;
  state.counters["peak_rss_mb"] = peak_mb;
  state.counters["hops"] = totals.hops;
  state.counters["below_reserve"] = totals.below_reserve;
}
BENCHMARK(BM_ChargePlans)
    ->ArgNames({"dense", "target_pct", "start_pct"})
    ->ArgsProduct({{1}, {30, 40, 50, 80}, {30, 50}})
    ->ArgsProduct({{0}, {80}, {30, 50}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_PlainRoutes(benchmark::State& state) {
  const auto dir = network_or_skip(state);
  if (!dir) return;
  const realroads::TripPlanner planner(realroads::load_context(*dir, false), 0.8f);
  const auto trips = realroads::trips(*dir);
  double route_s = 0;
  double slowest_route_s = 0;
  double length_km = 0;
  for (auto _ : state) {
    for (const auto& trip : trips) {
      const auto start = Clock::now();
      const auto route = planner.route(trip);
      const double took = seconds_since(start);
      route_s += took;
      slowest_route_s = std::max(slowest_route_s, took);
      length_km += route.length_m / 1000.0;
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["route_s"] = route_s / iterations;
  state.counters["slowest_route_s"] = slowest_route_s;
  state.counters["length_km"] = length_km / iterations;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_PlainRoutes)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
