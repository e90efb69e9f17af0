#include "serve.hpp"

#include <arpa/inet.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "ventaro_routing/error.hpp"
#include "ventaro_routing/io.hpp"

namespace torvi_router_server {
namespace {

// gRPC reports a failed bind without the operating system's reason: binding a socket the way
// gRPC does (address reuse on, port sharing off, dual-stack for IPv6) recovers it.
std::string bind_failure_text(const SocketAddress& address) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (address.ipv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(address.port);
    ::inet_pton(AF_INET6, address.ip.c_str(), &v6->sin6_addr);
    length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(address.port);
    ::inet_pton(AF_INET, address.ip.c_str(), &v4->sin_addr);
    length = sizeof(sockaddr_in);
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ventaro_routing::os_error_text(errno);
  const int on = 1;
  const int off = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (address.ipv6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
  const int error = errno;
  ::close(fd);
  return bound ? "the listener could not be bound" : ventaro_routing::os_error_text(error);
}

ventaro_routing::Error transport_error(const std::string& reason) {
  return ventaro_routing::Error(reason)
      .context("error creating server listener: " + reason)
      .context("transport error");
}

}  // namespace

void serve(const SocketAddress& address, const std::function<void(grpc::ServerBuilder&)>& add_services) {
  grpc::ServerBuilder builder;
  // gRPC shares ports by default, which would let a second server bind an address in use.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  add_services(builder);
  int bound_port = 0;
  builder.AddListeningPort(address.to_string(), grpc::InsecureServerCredentials(), &bound_port);
  const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || bound_port == 0) throw transport_error(bind_failure_text(address));
  server->Wait();  // nothing shuts the server down: it serves until the process is killed
}

}  // namespace torvi_router_server
