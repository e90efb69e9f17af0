#pragma once

// StartNavigation, the one server-streaming method, on gRPC's generic callback API: the call
// reads its request, starts the session through the service and streams the session's
// updates, one write in flight at a time, until the session ends or the client goes away. A
// session that ends while its client leaves a write untaken ends the call at once, cancelled.

#include <grpcpp/generic/async_generic_service.h>

#include <memory>
#include <string_view>

#include "torvi_router/routing_service.hpp"

namespace torvi_router {

inline constexpr std::string_view start_navigation_path =
    "/torvi_router.TorviEvRoutingService/StartNavigation";

// Exact, case-sensitive match on the path without its query part.
bool is_start_navigation_path(std::string_view uri_path);

// The reactor of one StartNavigation call, whose `context` it may cancel; it deletes itself
// when gRPC reports the call done.
grpc::ServerGenericBidiReactor* new_navigation_stream_call(std::shared_ptr<TorviEvRoutingOperations> service,
                                                           grpc::GenericCallbackServerContext* context);

}  // namespace torvi_router
