// PlanRoute soak on the real executable: 64 calls in flight for 10 minutes (TORVI_SOAK_SECONDS)
// over the synthetic lattice of about 1.1 million nodes, while the compute node, a process of
// its own, is killed and restarted every 30 s (TORVI_SOAK_KILL_EVERY_S). Reports calls per
// second, latency percentiles, failed calls and the server's resident memory at start and end.
// Not part of the test run: build with -DTORVI_BUILD_BENCH=ON, or use scripts/load-test.sh.

#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lattice_trips.hpp"
#include "net.hpp"
#include "process.hpp"
#include "temp_dir.hpp"
#include "torvi_router.grpc.pb.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Sixty-four calls stay open at once, one per slot; slot i always uses channel i % 8, so each
// channel carries eight slots.
constexpr int kInFlight = 64;
constexpr int kChannels = 8;

// Gives the variable as whole seconds when it parses to a positive number, else the fallback: "45"
// gives 45, while unset, "0", "-5" or "abc" (atoi gives 0) give the fallback.
int seconds_from_environment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// The compute node, killed and started again on the same port.
class CycledComputeNode {
 public:
  // The port is chosen once, so every restart listens where the server was told to find the node.
  CycledComputeNode() : port_(test_support::unused_loopback_port()) { start(); }
  [[nodiscard]] std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The old process is killed without warning and dropped before a new one is launched on the same
  // port, and start waits up to 10 s for "serving" in its output.
  void restart() {
    process_->kill(SIGKILL);
    process_.reset();
    start();
  }

 private:
  void start() {
    process_.emplace(TORVI_COMPUTE_NODE_BINARY, test_support::ProcessOptions{{std::to_string(port_)}});
    process_->wait_for_out("serving", 10s);
  }
  unsigned short port_;
  std::optional<test_support::Process> process_;
};

// Shared between the benchmark thread and gRPC's callback threads, every field only under the
// mutex; running counts calls not yet ended and stopping keeps ended calls from starting new ones.
struct Tally {
  std::mutex mutex;
  std::condition_variable all_done;
  std::vector<double> latencies_ms;
  std::map<std::string, int> failures;  // by status code or in-band message
  int running = 0;
  bool stopping = false;
};

// Held by shared_ptr in its callback, so context, request and response outlive gRPC's use of them.
struct Call {
  grpc::ClientContext context;
  torvi_router::TorviEvRouteRequest request;
  torvi_router::TorviEvRouteResponse response;
  Clock::time_point started;
};

// Closed loop: each slot starts its next call as soon as the previous one ends, until stopping.
class Load {
 public:
  Load(unsigned short port, std::vector<lattice_load::Trip> trips) : trips_(std::move(trips)) {
    for (int i = 0; i < kChannels; ++i) {
      grpc::ChannelArguments arguments;
      arguments.SetInt("torvi.soak_channel", i);  // a connection of its own per channel
      stubs_.push_back(torvi_router::TorviEvRoutingService::NewStub(grpc::CreateCustomChannel(
          "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), arguments)));
    }
  }

  // The lock is held while all 64 start, so an early callback cannot touch the tally before every
  // slot has begun.
  void start() {
    std::lock_guard lock(tally_.mutex);
    for (int slot = 0; slot < kInFlight; ++slot) start_call(slot);
  }

  // Once stopping is set, each ending call starts nothing new, so running falls to zero and the
  // wait ends; the returned tally then has no writers left.
  Tally& stop() {
    std::unique_lock lock(tally_.mutex);
    tally_.stopping = true;
    tally_.all_done.wait(lock, [&] { return tally_.running == 0; });
    return tally_;
  }

 private:
  // Trips are taken in turn under the lock and wrap around: with 1000 trips, call 1000 reuses trip
  // 0.
  void start_call(int slot) {  // with the tally's lock held
    auto call = std::make_shared<Call>();
    call->request = lattice_load::request_for(trips_[next_trip_++ % trips_.size()], true);
    call->context.set_deadline(std::chrono::system_clock::now() + 120s);
    call->started = Clock::now();
    // Counted before the call is issued, so a callback that runs at once cannot bring running to
    // zero early.
    ++tally_.running;
    stubs_[static_cast<std::size_t>(slot % kChannels)]->async()->PlanRoute(
        &call->context, &call->request, &call->response, [this, call, slot](grpc::Status status) {
          std::lock_guard lock(tally_.mutex);
          --tally_.running;
          tally_.latencies_ms.push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - call->started).count());
          // Failures are keyed by their text, so the same code and message seen twice make one
          // entry counting 2.
          if (!status.ok()) {
            ++tally_
                  .failures["status " + std::to_string(status.error_code()) + ": " + status.error_message()];
          } else if (!call->response.success()) {
            ++tally_.failures["in band: " + call->response.message()];
          }
          // While not stopping, the slot's next call raises running again before the check below,
          // so zero is only reached after stop.
          if (!tally_.stopping) start_call(slot);
          if (tally_.running == 0) tally_.all_done.notify_all();
        });
  }

  std::vector<lattice_load::Trip> trips_;
  std::vector<std::unique_ptr<torvi_router::TorviEvRoutingService::Stub>> stubs_;
  std::size_t next_trip_ = 0;
  Tally tally_;
};

void BM_PlanRouteSoak(benchmark::State& state) {
  const auto duration = std::chrono::seconds(seconds_from_environment("TORVI_SOAK_SECONDS", 600));
  const auto kill_every = std::chrono::seconds(seconds_from_environment("TORVI_SOAK_KILL_EVERY_S", 30));

  lattice_load::LatticeNetwork network = lattice_load::write_lattice_network();
  const test_support::TempFile& graph = network.files.graph;
  const test_support::TempFile& overlay = network.files.overlay;
  // The trips are moved into the Load of the single iteration.
  std::vector<lattice_load::Trip> trips = lattice_load::random_trips(network.writer, 1000);

  CycledComputeNode compute_node;
  const test_support::TempDir config_dir;
  const unsigned short port = test_support::unused_loopback_port();
  test_support::Process server(
      TORVI_SERVER_BINARY,
      {{"--graph", graph.path().string(), "--overlay", overlay.path().string(), "--bind",
        "127.0.0.1:" + std::to_string(port), "--compute-node-addr", compute_node.address(), "--config-dir",
        config_dir.path().string()},
       test_support::Environment::current().set("TORVI_LOG", "warn").set("NO_COLOR", "1")});
  // The server loads the lattice before listening, so it gets up to 120 s.
  if (!test_support::wait_until_listening(port, 120s)) {
    state.SkipWithError("the server did not start listening");
    return;
  }
  const double rss_start = test_support::resident_memory_mb(server.pid());
  double rss_peak = rss_start;
  int restarts = 0;

  for (auto _ : state) {
    Load load(port, std::move(trips));
    const auto started = Clock::now();
    load.start();
    auto next_kill = started + kill_every;
    // Memory is sampled once a second, so the peak is the highest sample; kills stay on a fixed
    // grid of 30, 60, 90 s after start even if a restart takes long.
    while (Clock::now() - started < duration) {
      std::this_thread::sleep_for(1s);
      rss_peak = std::max(rss_peak, test_support::resident_memory_mb(server.pid()));
      if (Clock::now() >= next_kill) {
        compute_node.restart();
        ++restarts;
        next_kill += kill_every;
      }
    }
    // The drain can last up to the 120 s deadline of the last calls, and the rate below counts
    // that time too.
    Tally& tally = load.stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    int failed = 0;
    for (const auto& [kind, count] : tally.failures) {
      std::cerr << "failed " << count << "x " << kind << '\n';
      failed += count;
    }
    state.counters["calls"] = static_cast<double>(tally.latencies_ms.size());
    state.counters["calls_per_s"] = static_cast<double>(tally.latencies_ms.size()) / seconds;
    state.counters["p50_ms"] = lattice_load::percentile(tally.latencies_ms, 0.50);
    state.counters["p99_ms"] = lattice_load::percentile(tally.latencies_ms, 0.99);
    state.counters["failed_calls"] = failed;
  }
  state.counters["rss_start_mb"] = rss_start;
  state.counters["rss_end_mb"] = test_support::resident_memory_mb(server.pid());
  state.counters["rss_peak_mb"] = rss_peak;
  state.counters["compute_node_restarts"] = restarts;
  // 1 when waiting zero time gives no exit status, that is, the server is still running after the
  // soak.
  state.counters["server_alive"] = server.wait(0ms).has_value() ? 0 : 1;
}
BENCHMARK(BM_PlanRouteSoak)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
