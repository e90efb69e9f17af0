#pragma once

// The log records of gRPC and protobuf, passed through the program's log filter to its sink
// under the targets "grpc" and "protobuf".

namespace torvi_router {

// Call after the log facility is configured (and before gRPC starts, so that gRPC keeps the
// verbosity set here rather than reading its own environment variable).
void route_library_logs();

}  // namespace torvi_router
