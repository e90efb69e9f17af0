#pragma once

// End-to-end helpers for navigation: a StartNavigation client that collects the stream in the
// background, plans built by hand, compute-node messages, and the resource use of a process.

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "torvi_router.grpc.pb.h"

namespace test_support {

struct ReceivedUpdate {
  std::chrono::steady_clock::time_point at;
  torvi_router::NavigationUpdate update;
};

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

grpc::Status stop_navigation(const std::shared_ptr<grpc::Channel>& channel);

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

}  // namespace test_support
