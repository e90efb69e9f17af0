#pragma once

// The route table of torvi_router.TorviEvRoutingService on gRPC's generic callback API.
// The generated service classes cannot give the answers this service owes its clients (for
// undecodable, missing or oversize requests), so every call arrives here as raw bytes and
// is matched, checked and decoded by this layer.

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/server_builder.h>

#include <cstddef>
#include <memory>

#include "torvi_router/request_message.hpp"
#include "torvi_router/routing_service.hpp"
#include "torvi_router/runtime.hpp"

namespace torvi_router {

// gRPC holds a whole message in memory before this layer sees it, so its own receive limit
// stays bounded; between the two limits this layer gives the OUT_OF_RANGE answer.
inline constexpr int transport_receive_limit_bytes = 8 * 1024 * 1024;

// Calls whose operation waits for a free worker, beyond those running; a call that would be
// one more is answered RESOURCE_EXHAUSTED at once.
inline constexpr std::size_t max_waiting_calls = 256;

class TorviEvRoutingServiceServer final : public grpc::CallbackGenericService {
 public:
  // Operations run on `runtime`, which must outlive the server.
  TorviEvRoutingServiceServer(std::shared_ptr<TorviEvRoutingOperations> service, Runtime& runtime);

  // Registers the service with `builder` and sets the receive limit and the refusal of
  // compressed requests. The server must outlive the built grpc::Server.
  void register_with(grpc::ServerBuilder& builder);

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override;

 private:
  std::shared_ptr<TorviEvRoutingOperations> service_;
  Runtime& runtime_;
};

}  // namespace torvi_router
