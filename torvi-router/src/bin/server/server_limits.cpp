/*
 * Turns each ServerLimits field into a gRPC channel argument on the builder and attaches a
 * resource quota sized to memory_quota_bytes; the builder must receive these before it builds the
 * server.
 */
#include "server_limits.hpp"

#include <grpcpp/resource_quota.h>

namespace torvi_router_server {

void apply_server_limits(grpc::ServerBuilder& builder, const ServerLimits& limits) {
  builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, limits.max_concurrent_streams);
  builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_IDLE_MS, limits.max_connection_idle_ms);
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, limits.keepalive_time_ms);
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, limits.keepalive_timeout_ms);
  // Fixed at 1 rather than taken from a field, so that the server's keepalive pings also reach
  // connections with no call open.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS,
                             limits.min_client_ping_interval_ms);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, limits.max_ping_strikes);
  grpc::ResourceQuota quota("torvi-router-server");
  quota.Resize(limits.memory_quota_bytes);
  builder.SetResourceQuota(quota);
}

}  // namespace torvi_router_server
