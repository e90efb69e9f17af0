#include "serve.hpp"

#include <grpcpp/server.h>
#include <malloc.h>

#include <memory>

#include "listener.hpp"
#include "server_limits.hpp"
#include "ventaro_routing/error.hpp"

namespace torvi_router_server {

namespace {

// Buffers from this size up (requests, plans and updates of megabytes) get mappings of their
// own, which freeing returns to the system at once. A fixed threshold also stops malloc from
// raising it after such a buffer is freed, which would put the next ones into the arenas'
// heaps, whose tops malloc_trim does not shrink: under load, resident memory would then stay
// tens of megabytes above where it was after a flood of large messages.
constexpr int kOwnMappingBytes = 1 << 20;

}  // namespace

void serve(const SocketAddress& address, const std::function<void(grpc::ServerBuilder&)>& add_services) {
  ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
  Listener listener(address);
  grpc::ServerBuilder builder;
  apply_server_limits(builder);
  add_services(builder);
  // No listening port of gRPC's own: connections come from the listener above.
  const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server)
    throw ventaro_routing::Error("the gRPC server could not be started").context("transport error");
  // Floods of streams or large requests leave freed memory in malloc's per-thread arenas,
  // which it would keep for ever; giving it back to the system now and then lets resident
  // memory return to where it was once such clients are gone.
  const std::function<void()> release_free_memory = [] { ::malloc_trim(0); };
  // Nothing shuts the server down: it serves until the process is killed.
  listener.serve(*server, release_free_memory);
}

}  // namespace torvi_router_server
