#include "serve.hpp"

#include <grpcpp/server.h>

#include <memory>

#include "listener.hpp"
#include "server_limits.hpp"
#include "ventaro_routing/error.hpp"

namespace torvi_router_server {

void serve(const SocketAddress& address, const std::function<void(grpc::ServerBuilder&)>& add_services) {
  Listener listener(address);
  grpc::ServerBuilder builder;
  apply_server_limits(builder);
  add_services(builder);
  // No listening port of gRPC's own: connections come from the listener above.
  const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server)
    throw ventaro_routing::Error("the gRPC server could not be started").context("transport error");
  listener.serve(*server);  // nothing shuts the server down: it serves until the process is killed
}

}  // namespace torvi_router_server
