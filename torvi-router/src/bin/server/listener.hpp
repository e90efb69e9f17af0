#pragma once

// The server's own TCP listener. gRPC's listener stops accepting for good after one failed
// accept (too many open files, say); this one pauses and carries on, and it closes
// connections that never start HTTP/2 instead of handing them to gRPC.

#include <grpcpp/server.h>

#include <chrono>
#include <cstddef>
#include <functional>

#include "socket_address.hpp"

namespace torvi_router_server {

struct ListenerLimits {
  // A connection must send the whole HTTP/2 client preface within this time.
  std::chrono::milliseconds handshake_timeout{10'000};
  // Accepted connections still waiting for their preface; beyond it the oldest is closed.
  std::size_t max_handshaking = 1024;
  // After an accept fails for lack of descriptors or memory, accepting rests this long.
  std::chrono::milliseconds accept_error_pause{1000};
  std::chrono::milliseconds housekeeping_period{5000};
};

class Listener {
 public:
  // Binds and listens on `address`. Throws ventaro_routing::Error "transport error" with the
  // operating system's reason when that fails.
  explicit Listener(const SocketAddress& address);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Accepts connections for ever and hands each one that has sent its preface to `server`.
  // Between accepts, runs `housekeeping` on this thread about every `limits.housekeeping_period`.
  [[noreturn]] void serve(grpc::Server& server, const std::function<void()>& housekeeping,
                          const ListenerLimits& limits = {});

 private:
  int fd_ = -1;
};

}  // namespace torvi_router_server
