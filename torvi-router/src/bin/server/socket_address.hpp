#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torvi_router_server {

// An IP address and a port, as the server listens on it.
struct SocketAddress {
  std::string ip;  // canonical text, without brackets
  bool ipv6 = false;
  std::uint16_t port = 0;

  // "a.b.c.d:port" or "[v6]:port".
  [[nodiscard]] std::string to_string() const;
};

// Accepts a numeric IPv4 address with ":port", or an IPv6 address in brackets with ":port".
// Throws ventaro_routing::Error "invalid socket address syntax" for anything else, host names
// and a missing port included.
[[nodiscard]] SocketAddress parse_socket_address(std::string_view text);

}  // namespace torvi_router_server
