/*
 * Validates a compute node address and splits it into a scheme and an authority, then derives a
 * gRPC dns target from an http endpoint. Parsing first rejects any character outside the URI set.
 * It then checks either the whole string as a bare authority or the parts around "://". Each check
 * throws ventaro_routing::Error, so a returned endpoint has passed all of them.
 */
#include "torvi_router/compute_node_address.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "ventaro_routing/error.hpp"

namespace torvi_router {
namespace {

using ventaro_routing::Error;

bool unreserved_or_sub_delim(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Characters that may appear anywhere in a URI.
bool uri_char(char c) {
  return unreserved_or_sub_delim(c) || std::string_view(":/?#[]@").find(c) != std::string_view::npos;
}

// Digits only, in 0..65535: "8080" passes, while "", "+80", "80a" (the parse stops before the end)
// and "70000" throw.
void check_port(std::string_view port) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535) {
    throw Error("invalid port");
  }
}

// [userinfo@]host[:port], host a name, an IPv4 address or a bracketed IPv6 address.
void check_authority(std::string_view authority) {
  if (authority.empty()) throw Error("invalid authority");
  // Everything up to the last '@' is userinfo and is checked no further here.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) throw Error("invalid authority");
    const auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') throw Error("invalid authority");
      port = rest.substr(1);
      check_port(port);
    }
    return;
  }
  // Without brackets, one colon separates the port; a second colon, as in "h:80:1" or a bare IPv6
  // address, throws.
  if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    if (authority.find(':', colon + 1) != std::string_view::npos) throw Error("invalid authority");
    check_port(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
  }
  for (const char c : authority) {
    if (!unreserved_or_sub_delim(c)) throw Error("invalid authority");
  }
}

void check_scheme(std::string_view scheme) {
  if (scheme.empty() || std::isalpha(static_cast<unsigned char>(scheme.front())) == 0) {
    throw Error("invalid scheme");
  }
  for (const char c : scheme) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') {
      throw Error("invalid scheme");
    }
  }
}

}  // namespace

ComputeNodeEndpoint parse_compute_node_address(std::string_view address) {
  if (address.empty()) throw Error("empty string");
  for (const char c : address) {
    if (!uri_char(c)) throw Error("invalid uri character");
  }
  const auto separator = address.find("://");
  if (separator == std::string_view::npos) {
    // A string starting with '/' gives an endpoint whose scheme and authority are both empty.
    if (address.starts_with('/')) return {};
    check_authority(address);
    return {"", std::string(address)};
  }
  const auto scheme = address.substr(0, separator);
  check_scheme(scheme);
  auto rest = address.substr(separator + 3);
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  check_authority(authority);
  return {std::string(scheme), std::string(authority)};
}

std::optional<std::string> grpc_target(const ComputeNodeEndpoint& endpoint) {
  // Matches "http" in any letter case, such as "HTTP".
  const bool http =
      endpoint.scheme.size() == 4 && std::equal(endpoint.scheme.begin(), endpoint.scheme.end(), "http",
                                                [](char a, char b) { return std::tolower(a) == b; });
  if (!http || endpoint.authority.empty()) return std::nullopt;
  std::string_view host_port = endpoint.authority;
  if (const auto at = host_port.rfind('@'); at != std::string_view::npos) host_port.remove_prefix(at + 1);
  // A URI without a port means the scheme's default.
  const bool has_port = host_port.starts_with('[') ? host_port.find("]:") != std::string_view::npos
                                                   : host_port.find(':') != std::string_view::npos;
  std::string target = "dns:///" + std::string(host_port);
  if (!has_port) target += ":80";
  return target;
}

}  // namespace torvi_router
