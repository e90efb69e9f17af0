#pragma once

// Loopback TCP helpers for tests that start servers.

#include <netinet/in.h>

#include <chrono>

namespace test_support {

// 127.0.0.1:`port` as a socket address.
[[nodiscard]] sockaddr_in loopback(unsigned short port);

// A TCP port on 127.0.0.1 that was free a moment ago, for a server started by a test.
[[nodiscard]] unsigned short unused_loopback_port();

// Connects to 127.0.0.1:`port` until a connection is accepted; false when `timeout` passes.
bool wait_until_listening(unsigned short port, std::chrono::milliseconds timeout);

// A plain TCP connection to 127.0.0.1:`port`, closed when the object goes away. Throws
// std::system_error when it cannot be made.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(unsigned short port);
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A socket listening on 127.0.0.1 at an ephemeral port, which is therefore in use while the
// object lives.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  [[nodiscard]] unsigned short port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

}  // namespace test_support
