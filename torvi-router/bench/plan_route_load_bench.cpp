// PlanRoute under load: calls per second and latency percentiles of the whole service path
// (HTTP/2, dispatch, decode, precheck, planning on the worker pool, encode) with 1, 8 and 64
// calls in flight. The server runs in this process on a loopback port over a synthetic lattice
// of about 1.1 million nodes, 120 m between intersections, cut into clusters of 64 x 64
// intersections whose skeleton is every 16th street line. Trips join random intersections
// 5 to 40 km apart, so both the spine route and the direct search of short trips run.

#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <spdlog/sinks/null_sink.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "lattice_trips.hpp"
#include "torvi_router.grpc.pb.h"
#include "torvi_router/grpc_service.hpp"
#include "torvi_router/precheck.hpp"
#include "torvi_router/runtime.hpp"
#include "torvi_router/service_dispatch.hpp"
#include "torvi_router/spine.hpp"
#include "ventaro_routing/log.hpp"
#include "ventaro_routing/profile.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using lattice_load::percentile;
using lattice_load::random_trips;
using lattice_load::request_for;
using lattice_load::Trip;

// The service in this process, listening on a loopback port.
struct LoadTarget {
  LoadTarget(test_support::TempFile graph, test_support::TempFile overlay, std::vector<Trip> trips)
      : graph_file(std::move(graph)), overlay_file(std::move(overlay)), trips(std::move(trips)) {}

  test_support::TempFile graph_file;
  test_support::TempFile overlay_file;
  std::vector<Trip> trips;
  torvi_router::Runtime runtime;
  std::unique_ptr<torvi_router::TorviEvRoutingServiceServer> dispatch;
  std::unique_ptr<grpc::Server> server;
  std::unique_ptr<torvi_router::TorviEvRoutingService::Stub> stub;
};

LoadTarget& target() {
  static LoadTarget* built = [] {
    ventaro_routing::log::set_sink(std::make_shared<spdlog::sinks::null_sink_mt>());
    auto network = lattice_load::write_lattice_network();
    auto* t = new LoadTarget(std::move(network.files.graph), std::move(network.files.overlay),
                             random_trips(network.writer, 1000));
    auto context = torvi_router::SpineRoutingContext::load(t->graph_file.path(), t->overlay_file.path());
    auto profile =
        std::make_shared<const ventaro_routing::RoutingProfile>(ventaro_routing::EvProfile::from_config({}));
    // PlanRoute does not read the vehicle snapshot: a handle on one that nothing writes.
    auto [snapshot_writer, snapshot_reader] = torvi_router::make_watch(torvi_router::VehicleSnapshot{});
    auto service = torvi_router::TorviRouterGrpc::spine_only(
        std::move(context), torvi_router::PrecheckSettings::strict(), std::move(profile),
        torvi_router::TelemetryHandle(std::move(snapshot_reader), nullptr), torvi_router::VehicleChargeInfo{},
        torvi_router::NavWatchdogConfig{}, 60.0);
    t->dispatch = std::make_unique<torvi_router::TorviEvRoutingServiceServer>(std::move(service), t->runtime);
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    t->dispatch->register_with(builder);
    t->server = builder.BuildAndStart();
    t->stub = torvi_router::TorviEvRoutingService::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
    return t;
  }();
  return *built;
}

struct LoadResult {
  std::vector<double> latencies_ms;
  int failures = 0;
};

// Closed loop: each of `in_flight` slots starts its next call as soon as its previous one
// ends, until `total` calls have ended. Every call's state lives until the end, since gRPC
// may still touch it when its completion callback runs.
LoadResult run_calls(LoadTarget& t, int in_flight, int total, bool planned, std::size_t& next_trip) {
  struct Call {
    grpc::ClientContext context;
    torvi_router::TorviEvRouteRequest request;
    torvi_router::TorviEvRouteResponse response;
    Clock::time_point started;
  };
  std::mutex mutex;
  std::condition_variable all_done;
  LoadResult result;
  std::vector<std::unique_ptr<Call>> calls;
  calls.reserve(static_cast<std::size_t>(total));
  int finished = 0;
  std::function<void()> start_call = [&] {
    Call& call = *calls.emplace_back(std::make_unique<Call>());
    call.request = request_for(t.trips[next_trip++ % t.trips.size()], planned);
    call.started = Clock::now();
    t.stub->async()->PlanRoute(&call.context, &call.request, &call.response, [&](grpc::Status status) {
      std::lock_guard lock(mutex);
      result.latencies_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - call.started).count());
      if (!status.ok() || call.response.success() != planned) ++result.failures;
      if (++finished == total) all_done.notify_one();
      if (static_cast<int>(calls.size()) < total) start_call();
    });
  };
  std::unique_lock lock(mutex);
  for (int i = 0; i < in_flight && static_cast<int>(calls.size()) < total; ++i) start_call();
  all_done.wait(lock, [&] { return finished == total; });
  return result;
}

// Every run makes the same calls on the same trips, so that call rates compare across the
// numbers of calls in flight. A round is long enough that its tail, where fewer calls than
// workers are left, does not decide the rate.
constexpr int kCallsPerRound = 256;

// Planned calls with every worker busy, once before anything is timed: the first calls fault
// in the mapped files and each worker's search memory.
void warm_up_planning(LoadTarget& t) {
  static const bool warmed = [&t] {
    std::size_t next_trip = 0;
    run_calls(t, kCallsPerRound / 4, kCallsPerRound / 4, true, next_trip);
    return true;
  }();
  (void)warmed;
}

void run_load(benchmark::State& state, bool planned) {
  LoadTarget& t = target();
  const int in_flight = static_cast<int>(state.range(0));
  const int calls_per_round = std::max(kCallsPerRound, in_flight);
  std::size_t next_trip = 0;
  std::vector<double> latencies;
  int failures = 0;
  for (auto _ : state) {
    const auto round_start = Clock::now();
    LoadResult round = run_calls(t, in_flight, calls_per_round, planned, next_trip);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - round_start).count());
    latencies.insert(latencies.end(), round.latencies_ms.begin(), round.latencies_ms.end());
    failures += round.failures;
  }
  state.SetItemsProcessed(state.iterations() * calls_per_round);
  state.counters["p50_ms"] = percentile(latencies, 0.50);
  state.counters["p99_ms"] = percentile(latencies, 0.99);
  state.counters["failed_calls"] = failures;
  state.counters["workers"] = static_cast<double>(t.runtime.worker_count());
}

void BM_PlanRouteLoad(benchmark::State& state) {
  warm_up_planning(target());
  run_load(state, true);
}
BENCHMARK(BM_PlanRouteLoad)->Arg(1)->Arg(8)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PrecheckRefusalLoad(benchmark::State& state) { run_load(state, false); }
BENCHMARK(BM_PrecheckRefusalLoad)->Arg(1)->Arg(8)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
