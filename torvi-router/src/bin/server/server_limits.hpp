#pragma once

// The HTTP/2 and memory limits of the gRPC server layer, set explicitly so that idle or
// hostile clients cannot hold connections, streams or memory without bound.

#include <grpcpp/server_builder.h>

#include <cstddef>

namespace torvi_router_server {

struct ServerLimits {
  // Streams one connection may have open at once (advertised in SETTINGS).
  int max_concurrent_streams = 100;
  // A connection without calls for this long is closed with GOAWAY.
  int max_connection_idle_ms = 60'000;
  // The server pings every connection this often and closes it when the ping is not answered
  // in time, so that vanished peers do not hold their connections.
  int keepalive_time_ms = 60'000;
  int keepalive_timeout_ms = 20'000;
  // Pings from a client closer together than this count as strikes; after this many strikes
  // the connection is closed with GOAWAY "too_many_pings".
  int min_client_ping_interval_ms = 10'000;
  int max_ping_strikes = 2;
  // The memory gRPC may take for connections and calls (buffers, call state); under pressure
  // it refuses or cancels streams rather than growing.
  std::size_t memory_quota_bytes = std::size_t{256} * 1024 * 1024;
};

void apply_server_limits(grpc::ServerBuilder& builder, const ServerLimits& limits = {});

}  // namespace torvi_router_server
