#pragma once

// The real server executable on a loopback port, serving the small test network with a test
// compute node streaming to it, stopped when the object goes away.

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compute_node_server.hpp"
#include "process.hpp"
#include "small_network.hpp"
#include "temp_dir.hpp"
#include "torvi_router.pb.h"

namespace test_support {

struct ServerOptions {
  // After the graph, overlay, listen address, compute-node address and configuration folder.
  std::vector<std::string> extra_args;
  // Empty: the small network's files.
  std::filesystem::path graph;
  std::filesystem::path overlay;
  // A program that starts the server, with its arguments, such as {"prlimit", "--nofile=64", "--"}.
  std::vector<std::string> launcher;
  // What the compute node's telemetry stream sends, set before the server connects.
  std::vector<CallScript> telemetry;
  // Empty: the test compute node's address.
  std::string compute_node_addr;
};

// Writes the demo network that the run script serves into `directory` and returns the options
// that serve it, stations included.
ServerOptions demo_network_options(const std::filesystem::path& directory);

class RunningServer {
 public:
  // Starts the server with `extra_args` after the graph, overlay, listen address, compute-node
  // address and configuration folder, and waits until it accepts connections.
  explicit RunningServer(const std::vector<std::string>& extra_args = {});
  explicit RunningServer(ServerOptions options);

  [[nodiscard]] unsigned short port() const { return port_; }
  [[nodiscard]] pid_t pid() const { return process_->pid(); }
  [[nodiscard]] std::shared_ptr<grpc::Channel> channel() const;
  [[nodiscard]] std::string out() const { return process_->out(); }
  // The server's process, for its output and its resource use.
  [[nodiscard]] Process& process() { return *process_; }
  // The test compute node the server follows, for live GPS and telemetry.
  [[nodiscard]] ComputeNodeServer& compute_node() { return compute_node_; }
  bool wait_for_out(std::string_view text, std::chrono::milliseconds timeout) {
    return process_->wait_for_out(text, timeout);
  }
  // Waits until the server follows both streams of its compute node, so that fed messages reach it.
  bool wait_for_subscribers(std::chrono::milliseconds timeout) {
    return compute_node_.wait_for_calls(ComputeStream::kGps, 1, timeout) &&
           compute_node_.wait_for_calls(ComputeStream::kTelemetry, 1, timeout);
  }

 private:
  TempDir dir_;
  ComputeNodeServer compute_node_;
  SmallNetwork network_ = SmallNetwork::write();
  unsigned short port_ = 0;
  std::optional<Process> process_;
};

// PlanRoute through gRPC's generated client, with its status.
struct PlanRouteReply {
  grpc::Status status;
  torvi_router::TorviEvRouteResponse response;
};
PlanRouteReply plan_route(const RunningServer& server, const torvi_router::TorviEvRouteRequest& request);

// PlanRouteV2 through gRPC's generated client; a status other than OK, a passed deadline
// included, fails the test.
torvi_router::PlanRouteResponse plan_route_v2(const RunningServer& server,
                                              const torvi_router::PlanRouteRequest& request,
                                              std::chrono::seconds deadline = std::chrono::seconds(60));

// A unary call with raw request bytes on any path, through gRPC's own generic client.
struct GenericReply {
  grpc::Status status;
  std::string response;
};
GenericReply generic_unary_call(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                                const std::string& request);

}  // namespace test_support
