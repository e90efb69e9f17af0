#pragma once

// End-to-end helpers for navigation: a StartNavigation client that collects the stream in the
// background, plans built by hand, compute-node messages, and the resource use of a process.

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "torvi_router.grpc.pb.h"

namespace test_support {

struct ReceivedUpdate {
  std::chrono::steady_clock::time_point at;
  torvi_router::NavigationUpdate update;
};

// The updates of one kind, in the order they arrived.
std::vector<ReceivedUpdate> updates_of_kind(const std::vector<ReceivedUpdate>& received, std::int32_t kind);

class NavigationClient {
 public:
  NavigationClient(const std::shared_ptr<grpc::Channel>& channel,
                   torvi_router::StartNavigationRequest request);
  // Goes away if the stream still runs.
  ~NavigationClient();
  NavigationClient(const NavigationClient&) = delete;
  NavigationClient& operator=(const NavigationClient&) = delete;

  // Waits until `count` updates have arrived; false on timeout or an earlier end.
  bool wait_for_updates(std::size_t count, std::chrono::milliseconds timeout);
  // The status that ended the stream, once it has ended within `timeout`.
  std::optional<grpc::Status> wait_for_end(std::chrono::milliseconds timeout);
  [[nodiscard]] std::vector<ReceivedUpdate> updates() const;
  // Cancels the call, as a client that goes away.
  void go_away() { context_.TryCancel(); }

 private:
  std::unique_ptr<torvi_router::TorviEvRoutingService::Stub> stub_;
  grpc::ClientContext context_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedUpdate> updates_;
  std::optional<grpc::Status> status_;
  std::thread reader_;
};

// A StartNavigation client that reads `reads` updates and then stops reading, leaving its
// stream open: what the server's own buffers then hold is the server's to bound. gRPC gives
// such a client the end of its stream only once it reads on.
class StalledNavigationClient final : public grpc::ClientReadReactor<torvi_router::NavigationUpdate> {
 public:
  StalledNavigationClient(const std::shared_ptr<grpc::Channel>& channel,
                          const torvi_router::StartNavigationRequest& request, std::size_t reads);
  // Goes away if the stream still runs.
  ~StalledNavigationClient() override;
  StalledNavigationClient(const StalledNavigationClient&) = delete;
  StalledNavigationClient& operator=(const StalledNavigationClient&) = delete;

  // Waits until the client has read its updates; false on timeout or an earlier end.
  bool wait_for_reads(std::chrono::milliseconds timeout);
  // The status that ended the stream, once it has ended within `timeout`.
  std::optional<grpc::Status> wait_for_end(std::chrono::milliseconds timeout);

  // Reads again, everything that is left, as a client that wakes up; what it then reads gRPC's
  // buffers on the client's side already held.
  void read_on();

  void OnReadDone(bool ok) override;
  void OnDone(const grpc::Status& status) override;

 private:
  std::unique_ptr<torvi_router::TorviEvRoutingService::Stub> stub_;
  grpc::ClientContext context_;
  torvi_router::NavigationUpdate update_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t reads_;
  std::size_t read_ = 0;
  std::optional<grpc::Status> status_;
};

grpc::Status stop_navigation(const std::shared_ptr<grpc::Channel>& channel);

// Adds `count` maneuvers 500 m apart to the plan, each with a street name of `name_bytes`, so
// that every update the session sends carries ten such names.
void add_long_street_names(torvi_router::StartNavigationRequest& request, int count, std::size_t name_bytes);

// A plan along a straight road north from (`start_lat`, `lon`), one polyline point every 0.001°.
torvi_router::StartNavigationRequest navigation_request(double start_lat, double lon, int points,
                                                        double total_distance_m);

// What a plan promises for its whole trip, driven as one leg.
struct TripTotals {
  double time_s = 0.0;
  double energy_wh = 0.0;
  double arrival_soc_percent = 0.0;
  double departure_soc_percent = 0.0;
};
// navigation_request with the plan's totals and its one leg.
torvi_router::StartNavigationRequest navigation_request(double start_lat, double lon, int points,
                                                        double total_distance_m, const TripTotals& totals);

// Degrees of longitude for `metres` east at `lat`.
double metres_east(double lat, double metres);

std::string gps_message(double lat, double lon);
// Telemetry of a vehicle driving with the ignition on.
std::string telemetry_message(double soc_percent, bool ignition_on = true, bool is_charging = false);

struct ProcessUsage {
  long rss_kib = 0;
  int threads = 0;
};
ProcessUsage process_usage(int pid);
// The names of the process's threads with their counts, such as "grpcpp_sync_ser x2".
std::string thread_names(int pid);
// How many of the process's threads bear `name`.
int threads_named(int pid, std::string_view name);

}  // namespace test_support
