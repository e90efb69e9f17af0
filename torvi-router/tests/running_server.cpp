/*
 * Starts the server executable as a child process against test files and the in-process test
 * compute node, waits for its port, and offers gRPC clients for calling it. The constructor builds
 * one command line from ServerOptions in this order: the launcher's arguments, then the binary if
 * a launcher is used, then the fixed options, then the caller's extra arguments. Each helper call
 * opens its own channel and stub, so the helpers work on any running server.
 */
#include "running_server.hpp"

#include <grpcpp/generic/generic_stub.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "demo_network.hpp"
#include "net.hpp"
#include "torvi_router.grpc.pb.h"

namespace test_support {

using namespace std::chrono_literals;

namespace {

ServerOptions with_args(const std::vector<std::string>& extra_args) {
  ServerOptions options;
  options.extra_args = extra_args;
  return options;
}

}  // namespace

RunningServer::RunningServer(const std::vector<std::string>& extra_args)
    : RunningServer(with_args(extra_args)) {}

RunningServer::RunningServer(ServerOptions options) : port_(unused_loopback_port()) {
  // Telemetry is scripted before the process starts, because the server subscribes as soon as it
  // runs.
  if (!options.telemetry.empty()) compute_node_.script(ComputeStream::kTelemetry, options.telemetry);
  const std::filesystem::path graph = options.graph.empty() ? network_.graph_file.path() : options.graph;
  const std::filesystem::path overlay =
      options.overlay.empty() ? network_.overlay_file.path() : options.overlay;
  // With a launcher such as {"prlimit", "--nofile=64", "--"}, the first word becomes the program
  // and the rest lead the arguments. The server binary follows them, giving "prlimit --nofile=64
  // -- <server> --graph ...".
  std::vector<std::string> args(options.launcher.begin() + (options.launcher.empty() ? 0 : 1),
                                options.launcher.end());
  if (!options.launcher.empty()) args.push_back(TORVI_SERVER_BINARY);
  args.insert(args.end(),
              {"--graph", graph.string(), "--overlay", overlay.string(), "--bind",
               "127.0.0.1:" + std::to_string(port_), "--compute-node-addr",
               options.compute_node_addr.empty() ? compute_node_.address() : options.compute_node_addr,
               "--config-dir", dir_.path().string()});
  // Extra arguments come after the fixed ones.
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  const std::string program = options.launcher.empty() ? TORVI_SERVER_BINARY : options.launcher.front();
  // TORVI_LOG is removed and colour is turned off, so the output the tests read is plain text at
  // the default filter.
  Environment environment = Environment::current().unset("TORVI_LOG").set("NO_COLOR", "1");
  process_.emplace(program, ProcessOptions{std::move(args), std::move(environment), dir_.path()});
  // On a timeout, the exception carries the server's output and error text to show why it did not
  // start.
  if (!wait_until_listening(port_, 20s)) {
    throw std::runtime_error("server did not start listening:\n" + process_->out() + process_->err());
  }
}

std::shared_ptr<grpc::Channel> RunningServer::channel() const {
  // Every call makes a new insecure channel to the server's loopback port.
  return grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials());
}

ServerOptions demo_network_options(const std::filesystem::path& directory) {
  const DemoNetworkFiles files = write_demo_network(directory);
  ServerOptions options;
  // The stations are passed as a server argument, while the graph and overlay replace the small
  // network's files.
  options.extra_args = {"--charger-json", files.chargers.string()};
  options.graph = files.graph;
  options.overlay = files.overlay;
  return options;
}

PlanRouteReply plan_route(const RunningServer& server, const torvi_router::TorviEvRouteRequest& request) {
  auto stub = torvi_router::TorviEvRoutingService::NewStub(server.channel());
  grpc::ClientContext context;
  // The 60-second deadline bounds a server that hangs; the status and the response are both
  // returned for the test to judge.
  context.set_deadline(std::chrono::system_clock::now() + 60s);
  PlanRouteReply reply;
  reply.status = stub->PlanRoute(&context, request, &reply.response);
  return reply;
}

torvi_router::PlanRouteResponse plan_route_v2(const RunningServer& server,
                                              const torvi_router::PlanRouteRequest& request,
                                              std::chrono::seconds deadline) {
  auto stub = torvi_router::TorviEvRoutingService::NewStub(server.channel());
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + deadline);
  torvi_router::PlanRouteResponse response;
  const grpc::Status status = stub->PlanRouteV2(&context, request, &response);
  EXPECT_TRUE(status.ok()) << status.error_message();
  return response;
}

GenericReply generic_unary_call(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                                const std::string& request) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 30s);
  grpc::Slice slice(request);
  grpc::ByteBuffer request_buffer(&slice, 1);
  grpc::ByteBuffer response_buffer;
  // The generic call is asynchronous, so the promise makes this function block until gRPC reports
  // the status.
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, path, grpc::StubOptions(), &request_buffer, &response_buffer,
                 [&done](grpc::Status status) { done.set_value(std::move(status)); });
  GenericReply reply{done.get_future().get(), {}};
  std::vector<grpc::Slice> slices;
  // Response bytes are gathered only on success, so a failed status leaves the response empty.
  // Dump may split the buffer into several slices, which are joined in order.
  if (reply.status.ok() && response_buffer.Dump(&slices).ok()) {
    for (const auto& s : slices) reply.response.append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return reply;
}

}  // namespace test_support
