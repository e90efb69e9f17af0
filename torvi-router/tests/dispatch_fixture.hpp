#pragma once

// An in-process gRPC server on a loopback port with the service's dispatch layer in front of
// a recording service, so that tests see exactly what reaches each operation.

#include <grpcpp/grpcpp.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "torvi_router/routing_service.hpp"
#include "torvi_router/runtime.hpp"
#include "torvi_router/service_dispatch.hpp"

namespace test_support {

class RecordingService final : public torvi_router::TorviEvRoutingService {
 public:
  grpc::Status plan_route(const torvi_router::TorviEvRouteRequest& request,
                          torvi_router::TorviEvRouteResponse& response) override;
  grpc::Status plan_route_v2(const torvi_router::PlanRouteRequest& request,
                             torvi_router::PlanRouteResponse& response) override;
  grpc::Status stop_navigation(const torvi_router::StopNavigationRequest& request,
                               google::protobuf::Empty& response) override;
  grpc::Status start_navigation(const torvi_router::StartNavigationRequest& request) override;
  grpc::Status update_waypoints(const torvi_router::UpdateWaypointsRequest& request,
                                torvi_router::PlanRouteResponse& response) override;

  // Names of the operations called, in order, and the text form of each request.
  [[nodiscard]] std::vector<std::string> calls() const;
  [[nodiscard]] std::vector<std::string> requests() const;

  // What plan_route answers from now on.
  void answer_plan_route(torvi_router::TorviEvRouteResponse response);

 private:
  void record(const std::string& name, const google::protobuf::Message& request);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> requests_;
  torvi_router::TorviEvRouteResponse plan_route_answer_;
};

class DispatchServer {
 public:
  DispatchServer();
  ~DispatchServer();

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] RecordingService& service() { return *service_; }
  [[nodiscard]] std::shared_ptr<grpc::Channel> channel() const;

 private:
  torvi_router::Runtime runtime_{2};
  std::shared_ptr<RecordingService> service_ = std::make_shared<RecordingService>();
  torvi_router::TorviEvRoutingServiceServer dispatch_{service_, runtime_};
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

// A unary call with raw request bytes on any path, through gRPC's own generic client.
struct GenericReply {
  grpc::Status status;
  std::string response;
};
GenericReply generic_unary_call(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                                const std::string& request);

}  // namespace test_support
