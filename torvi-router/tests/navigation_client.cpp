/*
 * NavigationClient runs a blocking StartNavigation stream on a thread of its own, stores each
 * update with its arrival time under a mutex and signals a condition variable that the timed waits
 * check. StalledNavigationClient uses gRPC's callback reactor instead and issues reads only up to
 * a target count, so past it the stream stays open with nothing read; read_on lifts the target.
 * The free functions build StartNavigation requests by hand, serialize GPS and telemetry messages,
 * and read a process's memory, thread count and thread names from /proc.
 */
#include "navigation_client.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <utility>

#include "navigation.pb.h"
#include "ventaro_routing/geo.hpp"

namespace test_support {

NavigationClient::NavigationClient(const std::shared_ptr<grpc::Channel>& channel,
                                   torvi_router::StartNavigationRequest request)
    : stub_(torvi_router::TorviEvRoutingService::NewStub(channel)) {
  // The thread uses stub_, context_, mutex_ and the containers, all constructed before this body
  // runs; the request is moved into the lambda so the thread owns it for the whole call.
  reader_ = std::thread([this, request = std::move(request)] {
    auto reader = stub_->StartNavigation(&context_, request);
    torvi_router::NavigationUpdate update;
    // Read turns false once the stream ends, by the server, an error or cancellation; only then
    // does Finish give the status.
    while (reader->Read(&update)) {
      std::lock_guard lock(mutex_);
      updates_.push_back({std::chrono::steady_clock::now(), update});
      changed_.notify_all();
    }
    grpc::Status status = reader->Finish();
    // The lock is taken only after Finish, so waiters never block on a mutex held across the call.
    std::lock_guard lock(mutex_);
    status_ = std::move(status);
    changed_.notify_all();
  });
}

NavigationClient::~NavigationClient() {
  // Cancelling makes a pending Read return false, so the thread reaches Finish and join returns
  // instead of waiting on a live stream.
  context_.TryCancel();
  reader_.join();
}

bool NavigationClient::wait_for_updates(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Waking on the status too means a stream that ended early returns at once: with count 3 and a
  // stream that ended after 2 updates, the result is false without waiting out the timeout.
  changed_.wait_for(lock, timeout, [&] { return updates_.size() >= count || status_.has_value(); });
  return updates_.size() >= count;
}

std::optional<grpc::Status> NavigationClient::wait_for_end(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return status_.has_value(); });
  // nullopt when the stream has not ended within the timeout.
  return status_;
}

std::vector<ReceivedUpdate> updates_of_kind(const std::vector<ReceivedUpdate>& received, std::int32_t kind) {
  std::vector<ReceivedUpdate> of_kind;
  for (const ReceivedUpdate& update : received) {
    if (update.update.update_kind() == kind) of_kind.push_back(update);
  }
  return of_kind;
}

std::vector<ReceivedUpdate> NavigationClient::updates() const {
  std::lock_guard lock(mutex_);
  // A copy taken under the lock, safe to inspect while the thread keeps appending.
  return updates_;
}

StalledNavigationClient::StalledNavigationClient(const std::shared_ptr<grpc::Channel>& channel,
                                                 const torvi_router::StartNavigationRequest& request,
                                                 std::size_t reads)
    : stub_(torvi_router::TorviEvRoutingService::NewStub(channel)), reads_(reads) {
  // The first read is queued before StartCall; with reads 0 no read is ever issued, so the client
  // reads nothing at all.
  stub_->async()->StartNavigation(&context_, &request, this);
  if (reads_ > 0) StartRead(&update_);
  StartCall();
}

StalledNavigationClient::~StalledNavigationClient() {
  // Waits, without a timeout, for OnDone, the reactor's last callback, so the object is not
  // destroyed while gRPC may still call it.
  context_.TryCancel();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return status_.has_value(); });
}

bool StalledNavigationClient::wait_for_reads(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // As in NavigationClient, an earlier end wakes the wait and the result tells whether enough were
  // read.
  changed_.wait_for(lock, timeout, [&] { return read_ >= reads_ || status_.has_value(); });
  return read_ >= reads_;
}

std::optional<grpc::Status> StalledNavigationClient::wait_for_end(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return status_.has_value(); });
  return status_;
}

void StalledNavigationClient::read_on() {
  {
    std::lock_guard lock(mutex_);
    // The target is raised under the lock before the read starts, so the OnReadDone that follows
    // already sees it and keeps chaining reads.
    reads_ = std::numeric_limits<std::size_t>::max();
  }
  StartRead(&update_);
}

void StalledNavigationClient::OnReadDone(bool ok) {
  // A failed read means the stream has no more messages; it is not counted and no read follows.
  if (!ok) return;
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    // With reads 2: the first read makes read_ 1, below 2, so another read starts; the second
    // makes it 2 and reading stops.
    more = ++read_ < reads_;
  }
  changed_.notify_all();
  if (more) StartRead(&update_);
}

void StalledNavigationClient::OnDone(const grpc::Status& status) {
  std::lock_guard lock(mutex_);
  status_ = status;
  changed_.notify_all();
}

grpc::Status stop_navigation(const std::shared_ptr<grpc::Channel>& channel) {
  auto stub = torvi_router::TorviEvRoutingService::NewStub(channel);
  grpc::ClientContext context;
  // The deadline turns a server that never answers into a failed call within 10 s.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  google::protobuf::Empty response;
  return stub->StopNavigation(&context, torvi_router::StopNavigationRequest{}, &response);
}

// The points share one longitude: with 3 points from 48.0 they lie at 48.000, 48.001 and 48.002;
// the total distance is set as given, not measured from them.
torvi_router::StartNavigationRequest navigation_request(double start_lat, double lon, int points,
                                                        double total_distance_m) {
  torvi_router::StartNavigationRequest request;
  torvi_router::PlanRouteResponse& plan = *request.mutable_initial_route();
  for (int i = 0; i < points; ++i) {
    torvi_router::LatLon* point = plan.add_route_polyline();
    point->set_latitude(start_lat + 0.001 * i);
    point->set_longitude(lon);
  }
  plan.set_total_distance_m(total_distance_m);
  return request;
}

torvi_router::StartNavigationRequest navigation_request(double start_lat, double lon, int points,
                                                        double total_distance_m, const TripTotals& totals) {
  torvi_router::StartNavigationRequest request = navigation_request(start_lat, lon, points, total_distance_m);
  torvi_router::PlanRouteResponse& plan = *request.mutable_initial_route();
  plan.set_total_time_s(totals.time_s);
  plan.set_total_energy_wh(totals.energy_wh);
  plan.set_arrival_soc_percent(totals.arrival_soc_percent);
  // The plan gets exactly one leg, carrying only the departure charge.
  plan.add_legs()->set_departure_soc_percent(totals.departure_soc_percent);
  return request;
}

void add_long_street_names(torvi_router::StartNavigationRequest& request, int count, std::size_t name_bytes) {
  torvi_router::PlanRouteResponse& plan = *request.mutable_initial_route();
  // Ids start at 1 and distances grow by 500 m: count 3 gives 500, 1000 and 1500 m.
  for (int i = 1; i <= count; ++i) {
    torvi_router::ManeuverInstruction& instruction = *plan.add_maneuvers();
    instruction.set_id(static_cast<std::uint32_t>(i));
    instruction.set_distance_along_route_m(500.0 * i);
    instruction.set_street_name(std::string(name_bytes, 'a'));
  }
}

double metres_east(double lat, double metres) {
  // Divides by the length of one degree of longitude at lat, so that many metres gives 1.0.
  return metres / ventaro_routing::haversine_m(lat, 0.0, lat, 1.0);
}

std::string gps_message(double lat, double lon) {
  navigation::GpsUpdate update;
  update.mutable_position()->set_latitude(lat);
  update.mutable_position()->set_longitude(lon);
  return update.SerializeAsString();
}

std::string telemetry_message(double soc_percent, bool ignition_on, bool is_charging) {
  navigation::VehicleTelemetryUpdate update;
  update.set_soc_percent(soc_percent);
  update.set_ignition_on(ignition_on);
  update.set_is_charging(is_charging);
  return update.SerializeAsString();
}

ProcessUsage process_usage(int pid) {
  ProcessUsage usage;
  // The fields stay 0 when the file cannot be read or lacks the line; std::stol and std::stoi skip
  // the leading spaces and stop at the unit.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) usage.rss_kib = std::stol(line.substr(6));
    if (line.rfind("Threads:", 0) == 0) usage.threads = std::stoi(line.substr(8));
  }
  return usage;
}

namespace {

// The process's threads by name.
std::map<std::string, int, std::less<>> thread_counts(int pid) {
  std::map<std::string, int, std::less<>> counts;
  // Each entry under task is one thread, its name in comm; threads sharing a name are counted
  // together, and std::less<> lets threads_named look up a string_view.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    ++counts[name];
  }
  return counts;
}

}  // namespace

std::string thread_names(int pid) {
  std::string names;
  // Sorted by name, each entry followed by ", ", the last one too.
  for (const auto& [name, count] : thread_counts(pid)) names += name + " x" + std::to_string(count) + ", ";
  return names;
}

int threads_named(int pid, std::string_view name) {
  const auto counts = thread_counts(pid);
  const auto found = counts.find(name);
  // 0 when no thread bears the name.
  return found == counts.end() ? 0 : found->second;
}

}  // namespace test_support
