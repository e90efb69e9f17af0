#pragma once

// The compute-node address is a URI such as "http://127.0.0.1:50051". gRPC C++ does not
// take such a URI as a channel target, so it is parsed here and turned into one.

#include <optional>
#include <string>
#include <string_view>

namespace torvi_router {

struct ComputeNodeEndpoint {
  std::string scheme;     // empty when the address has none
  std::string authority;  // "host:port", empty when the address has none
};

// Parses `address` as a URI: "scheme://authority[/path][?query]", a bare authority
// ("host:port") or a bare path. Throws ventaro_routing::Error with the fault ("empty string",
// "invalid uri character", "invalid scheme", "invalid authority", "invalid port").
ComputeNodeEndpoint parse_compute_node_address(std::string_view address);

// The gRPC channel target of a plain-HTTP endpoint; nothing for an endpoint that cannot be
// reached without TLS or without a scheme and authority, whose connects therefore fail.
std::optional<std::string> grpc_target(const ComputeNodeEndpoint& endpoint);

}  // namespace torvi_router
