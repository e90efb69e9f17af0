#pragma once

// The operations of torvi_router.TorviEvRoutingService, as the dispatch layer calls them.

#include <google/protobuf/empty.pb.h>
#include <grpcpp/support/status.h>

#include "torvi_router.pb.h"

namespace torvi_router {

// The generated gRPC code owns the name TorviEvRoutingService (client stubs), hence this name.
// Each operation gets a decoded request. A unary operation fills `response` and returns OK,
// or returns another status, which is then the call's answer and no message is sent.
// Operations run on the worker pool, never on gRPC's own threads, and may block.
class TorviEvRoutingOperations {
 public:
  virtual ~TorviEvRoutingOperations() = default;

  virtual grpc::Status plan_route(const TorviEvRouteRequest& request, TorviEvRouteResponse& response) = 0;
  virtual grpc::Status plan_route_v2(const PlanRouteRequest& request, PlanRouteResponse& response) = 0;
  virtual grpc::Status stop_navigation(const StopNavigationRequest& request,
                                       google::protobuf::Empty& response) = 0;
  // Until navigation sessions exist the call ends with the returned status and no update.
  virtual grpc::Status start_navigation(const StartNavigationRequest& request) = 0;
  virtual grpc::Status update_waypoints(const UpdateWaypointsRequest& request,
                                        PlanRouteResponse& response) = 0;
};

}  // namespace torvi_router
