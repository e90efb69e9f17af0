#pragma once

// The operations of torvi_router.TorviEvRoutingService, as the dispatch layer calls them.

#include <google/protobuf/empty.pb.h>
#include <grpcpp/support/status.h>

#include <optional>

#include "torvi_router.pb.h"
#include "torvi_router/nav_session.hpp"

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
  // Starts a navigation session. On OK, `updates` holds the receiving side of the session's
  // updates, which the call streams until the session ends. Runs on the call's own thread.
  virtual grpc::Status start_navigation(const StartNavigationRequest& request,
                                        std::optional<NavigationUpdateReceiver>& updates) = 0;
  virtual grpc::Status update_waypoints(const UpdateWaypointsRequest& request,
                                        PlanRouteResponse& response) = 0;
};

}  // namespace torvi_router
