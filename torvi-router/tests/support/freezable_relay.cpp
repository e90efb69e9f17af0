/*
 * Relays TCP connections from a loopback listening port to a loopback target port on one
 * background thread. Each accepted client gets its own connection to the target, kept as a Pair,
 * and a poll loop copies bytes in both directions. Freezing leaves only the wake pipe in the poll
 * set, so nothing is accepted, read or written while the kernel keeps the connections open.
 * freeze, thaw and the destructor write to the wake pipe so the blocked poll returns and sees the
 * new state. Only the relay thread touches pairs_ until the destructor has joined it.
 */
#include "freezable_relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "net.hpp"

namespace test_support {
namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    // MSG_NOSIGNAL turns a write to a closed peer into an error rather than SIGPIPE; a partial
    // send is continued from where it stopped.
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

FreezableRelay::FreezableRelay(unsigned short target_port) : target_port_(target_port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof(address);
  // Binding to port 0 lets the system pick a port, which getsockname then reads back.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    fail("relay");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

FreezableRelay::~FreezableRelay() {
  // The thread is joined before any descriptor is closed so that it never polls a closed
  // descriptor.
  stopping_ = true;
  wake();
  thread_.join();
  for (const Pair& pair : pairs_) {
    ::close(pair.client);
    ::close(pair.target);
  }
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

void FreezableRelay::freeze() {
  frozen_ = true;
  wake();
}

void FreezableRelay::thaw() {
  frozen_ = false;
  wake();
}

// One byte is enough to end the blocked poll; run drains it.
void FreezableRelay::wake() { (void)!::write(wake_pipe_[1], "x", 1); }

void FreezableRelay::run() {
  while (!stopping_) {
    std::vector<pollfd> polled{{wake_pipe_[0], POLLIN, 0}};
    // The flag is read once per pass so that the poll set and the skip below agree even if freeze
    // or thaw runs during the poll.
    const bool frozen = frozen_;
    if (!frozen) {
      polled.push_back({listen_fd_, POLLIN, 0});
      for (const Pair& pair : pairs_) {
        polled.push_back({pair.client, POLLIN, 0});
        polled.push_back({pair.target, POLLIN, 0});
      }
    }
    // Layout of polled: 0 is the wake pipe, 1 the listener, then pair i's client at 2 + 2i and
    // target at 3 + 2i, so pair 1 uses entries 4 and 5.
    if (::poll(polled.data(), polled.size(), -1) < 0) continue;
    if (polled[0].revents != 0) {
      std::array<char, 64> drained{};
      (void)!::read(wake_pipe_[0], drained.data(), drained.size());
    }
    if (frozen) continue;
    std::vector<Pair> open;
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      const Pair& pair = pairs_[i];
      // Any readiness, including hang-up or error, leads to a recv; EOF or a failure in either
      // direction closes both ends of the pair.
      const bool alive = (polled[2 + 2 * i].revents == 0 || forward(pair.client, pair.target)) &&
                         (polled[3 + 2 * i].revents == 0 || forward(pair.target, pair.client));
      if (alive) {
        open.push_back(pair);
      } else {
        ::close(pair.client);
        ::close(pair.target);
      }
    }
    pairs_.swap(open);
    // Accepting after pairs_ is rebuilt keeps the entries of polled in step with the pairs polled
    // this pass.
    if (polled[1].revents != 0) accept_one();
  }
}

void FreezableRelay::accept_one() {
  const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(target_port_);
  // If the target cannot be reached, the client is closed, so it sees its connection end at once.
  if (target < 0 || ::connect(target, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(client);
    if (target >= 0) ::close(target);
    return;
  }
  pairs_.push_back({client, target});
}

bool FreezableRelay::forward(int from, int to) {
  std::array<char, 65536> buffer{};
  const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
  // A single recv of up to 64 KiB per ready direction per pass; zero bytes means the peer has
  // closed.
  return got > 0 && write_all(to, buffer.data(), static_cast<std::size_t>(got));
}

}  // namespace test_support
