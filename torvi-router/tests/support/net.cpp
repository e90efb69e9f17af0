/*
 * Builds loopback socket addresses and short-lived TCP sockets for tests that start servers.
 * Failures are thrown as std::system_error, with errno saved before close runs so that close
 * cannot overwrite it.
 */
#include "net.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace test_support {
sockaddr_in loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Address and port are stored in network byte order.
  address.sin_port = htons(port);
  return address;
}

namespace {

int tcp_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  return fd;
}

// Binds `fd` to an ephemeral loopback port and returns the port.
unsigned short bind_ephemeral(int fd) {
  // Port 0 asks the system for an ephemeral port; getsockname reports which one it picked.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "bind");
  }
  return ntohs(address.sin_port);
}

}  // namespace

unsigned short unused_loopback_port() {
  const int fd = tcp_socket();
  const unsigned short port = bind_ephemeral(fd);
  ::close(fd);
  return port;
}

LoopbackConnection::LoopbackConnection(unsigned short port) : fd_(tcp_socket()) {
  const sockaddr_in address = loopback(port);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "connect");
  }
}

LoopbackConnection::~LoopbackConnection() { ::close(fd_); }

bool wait_until_listening(unsigned short port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const sockaddr_in address = loopback(port);
  for (;;) {
    // A fresh socket for every attempt, since a socket whose connect failed is not reused. At
    // least one attempt is made even with a zero timeout, then one every 10 ms.
    const int fd = tcp_socket();
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    if (connected) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// fd_ is declared before port_, so it is created before bind_ephemeral uses it; if binding throws,
// bind_ephemeral has already closed it.
LoopbackListener::LoopbackListener() : fd_(tcp_socket()), port_(bind_ephemeral(fd_)) {
  if (::listen(fd_, 1) != 0) {
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "listen");
  }
}

LoopbackListener::~LoopbackListener() { ::close(fd_); }

}  // namespace test_support
