#pragma once

#include <grpcpp/server_builder.h>

#include <functional>

#include "socket_address.hpp"

namespace torvi_router_server {

// Builds the gRPC server, lets `add_services` register what it serves, binds a TCP listener on
// `address` and serves plain HTTP/2 until the process is killed. When the listener cannot be
// bound, throws ventaro_routing::Error "transport error" with the operating system's reason.
void serve(const SocketAddress& address, const std::function<void(grpc::ServerBuilder&)>& add_services);

}  // namespace torvi_router_server
