/*
 * Implements the test fixture. RecordingService appends each operation's name and its request's
 * ShortDebugString under one mutex. DispatchServer starts a gRPC server on a loopback port chosen
 * by the OS, with the dispatch layer registered in front of that service. generic_unary_call sends
 * raw bytes on any method path. Tests build a DispatchServer, call it through channel() or
 * generic_unary_call, and then read calls() and requests() to see what reached each operation.
 */
#include "dispatch_fixture.hpp"

#include <grpcpp/generic/generic_stub.h>

#include <chrono>
#include <future>
#include <stdexcept>

namespace test_support {

using namespace torvi_router;

// record takes mutex_ itself, so a caller must not already hold it, because std::mutex is not
// recursive.
void RecordingService::record(const std::string& name, const google::protobuf::Message& request) {
  std::lock_guard lock(mutex_);
  calls_.push_back(name);
  requests_.push_back(request.ShortDebugString());
}

grpc::Status RecordingService::plan_route(const TorviEvRouteRequest& request,
                                          TorviEvRouteResponse& response) {
  record("plan_route", request);
  // The lock is taken only after record has returned and released it. Taking it before the call
  // would deadlock.
  std::lock_guard lock(mutex_);
  response = plan_route_answer_;
  return grpc::Status::OK;
}

// The response is left default-constructed; only the request is recorded.
grpc::Status RecordingService::plan_route_v2(const PlanRouteRequest& request,
                                             PlanRouteResponse& /*response*/) {
  record("plan_route_v2", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::stop_navigation(const StopNavigationRequest& request,
                                               google::protobuf::Empty& /*response*/) {
  record("stop_navigation", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::start_navigation(const StartNavigationRequest& request) {
  record("start_navigation", request);
  return grpc::Status::OK;
}

grpc::Status RecordingService::update_waypoints(const UpdateWaypointsRequest& request,
                                                PlanRouteResponse& /*response*/) {
  record("update_waypoints", request);
  // The request is still recorded before this status is returned, so a test can tell that the
  // dispatch layer forwarded the call and also see the status that came back.
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "not here");
}

// Returns a copy made under the lock, so a test can inspect it while server threads keep
// appending.
std::vector<std::string> RecordingService::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> RecordingService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RecordingService::answer_plan_route(TorviEvRouteResponse response) {
  std::lock_guard lock(mutex_);
  plan_route_answer_ = std::move(response);
}

DispatchServer::DispatchServer() {
  grpc::ServerBuilder builder;
  // Turns off port reuse, so the port the OS picks cannot also be bound by another listener.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // Port 0 lets the OS choose a free port, and gRPC writes the chosen port into port_ when the
  // server starts. port_ stays 0 if binding failed, which the check below catches.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
  dispatch_.register_with(builder);
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) throw std::runtime_error("test server did not start");
}

DispatchServer::~DispatchServer() {
  // Gives in-flight calls up to 5 s to finish before they are cancelled.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
}

std::shared_ptr<grpc::Channel> DispatchServer::channel() const {
  // Each call makes a new channel to the bound port.
  return grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials());
}

GenericReply generic_unary_call(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                                const std::string& request) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  // The 30 s deadline bounds how long the wait on the future below can block.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  grpc::Slice slice(request);
  grpc::ByteBuffer request_buffer(&slice, 1);
  grpc::ByteBuffer response_buffer;
  // The promise turns the callback API into a blocking call. context, the buffers and the promise
  // outlive the callback because this function waits on the future before returning.
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, path, grpc::StubOptions(), &request_buffer, &response_buffer,
                 [&done](grpc::Status status) { done.set_value(std::move(status)); });
  GenericReply reply{done.get_future().get(), {}};
  std::vector<grpc::Slice> slices;
  // Response bytes are read only when the status is OK and Dump succeeds; otherwise response stays
  // empty. Slices are appended in order to rebuild the payload.
  if (reply.status.ok() && response_buffer.Dump(&slices).ok()) {
    for (const auto& s : slices) reply.response.append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return reply;
}

}  // namespace test_support
