/*
 * Parses "ip:port" text into a SocketAddress and formats it back. The address part goes through
 * inet_pton and then inet_ntop, so the stored ip is the library's canonical text. Any failure in
 * the address or the port throws the same syntax error.
 */
#include "socket_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <charconv>

#include "ventaro_routing/error.hpp"

namespace torvi_router_server {
namespace {

[[noreturn]] void invalid() { throw ventaro_routing::Error("invalid socket address syntax"); }

std::uint16_t parse_port(std::string_view text) {
  // Allowing at most five digits keeps from_chars within unsigned: "65536" passes here and is
  // caught below, while "123456" is refused here.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
    invalid();
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 65535) invalid();
  return static_cast<std::uint16_t>(value);
}

// inet_pton's canonical form of a numeric address of `family`, or nothing.
template <int Family, class Binary>
std::string canonical(std::string_view text) {
  Binary binary{};
  // inet_pton needs a NUL-terminated string, which a string_view need not be.
  const std::string copy(text);
  if (::inet_pton(Family, copy.c_str(), &binary) != 1) invalid();
  std::array<char, INET6_ADDRSTRLEN> out{};
  ::inet_ntop(Family, &binary, out.data(), out.size());
  // For example, "0:0:0:0:0:0:0:1" comes back as "::1", so equal addresses also compare equal as
  // text.
  return out.data();
}

}  // namespace

std::string SocketAddress::to_string() const {
  return (ipv6 ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

SocketAddress parse_socket_address(std::string_view text) {
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) invalid();
    return SocketAddress{canonical<AF_INET6, in6_addr>(text.substr(1, close - 1)), true,
                         parse_port(text.substr(close + 2))};
  }
  // The text is split at the first colon, so an unbracketed IPv6 text such as "::1:80" leaves an
  // empty address and is refused.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) invalid();
  return SocketAddress{canonical<AF_INET, in_addr>(text.substr(0, colon)), false,
                       parse_port(text.substr(colon + 1))};
}

}  // namespace torvi_router_server
