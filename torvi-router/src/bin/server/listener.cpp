/*
 * Owns a non-blocking TCP listening socket and runs the server's accept loop by hand. Each
 * accepted connection is held until the client's HTTP/2 preface has fully arrived, and is then
 * handed to the gRPC server as an insecure channel. Connections that close, pass their handshake
 * deadline or are pushed out by the handshake limit are closed. One `poll` covers the listener and
 * every pending connection, and it also wakes for periodic housekeeping and for the end of a pause
 * after resource-shortage accept errors. `serve` never returns.
 */
#include "listener.hpp"

#include <arpa/inet.h>
#include <grpcpp/server_posix.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ventaro_routing/error.hpp"
#include "ventaro_routing/io.hpp"
#include "ventaro_routing/log.hpp"

namespace torvi_router_server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "torvi_router_server::listener";
constexpr std::string_view kClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Wraps the system's error text in two contexts: the listener-creation message and "transport
// error".
[[noreturn]] void throw_transport_error(int error_number) {
  const std::string reason = ventaro_routing::os_error_text(error_number);
  throw ventaro_routing::Error(reason)
      .context("error creating server listener: " + reason)
      .context("transport error");
}

// Writes the family, the port in network byte order and the address into `storage`, and returns
// the length `bind` expects for that family.
socklen_t fill_socket_address(const SocketAddress& address, sockaddr_storage& storage) {
  if (address.ipv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(address.port);
    ::inet_pton(AF_INET6, address.ip.c_str(), &v6->sin6_addr);
    return sizeof(sockaddr_in6);
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(address.port);
  ::inet_pton(AF_INET, address.ip.c_str(), &v4->sin_addr);
  return sizeof(sockaddr_in);
}

// Failures that end when descriptors or memory come free again: accepting rests meanwhile.
bool is_resource_shortage(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOBUFS ||
         error_number == ENOMEM;
}

// Part of a preface stays readable, so a connection that has sent some is not polled but
// looked at again after this pause: a client that trickles its preface costs no busy loop.
constexpr auto kPartialPrefacePause = std::chrono::milliseconds(50);

struct Handshaking {
  int fd;
  Clock::time_point deadline;
  // Unset while nothing has arrived: the connection is polled until then.
  std::optional<Clock::time_point> look_again_at;
};

enum class PrefaceState { kWaiting, kComplete, kGone };

PrefaceState preface_state(int fd) {
  // Peeks without consuming, so gRPC later reads the same bytes. At most the preface's 24 bytes
  // are read.
  char bytes[kClientPreface.size()];
  const ssize_t got = ::recv(fd, bytes, sizeof(bytes), MSG_PEEK | MSG_DONTWAIT);
  // Zero bytes from `recv` means the peer closed the connection.
  if (got == 0) return PrefaceState::kGone;
  if (got < 0)
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? PrefaceState::kWaiting
                                                                     : PrefaceState::kGone;
  // Whatever the bytes are, gRPC answers them once they are complete; a wrong prefix it refuses.
  return static_cast<std::size_t>(got) == sizeof(bytes) ? PrefaceState::kComplete : PrefaceState::kWaiting;
}

class AcceptLoop {
 public:
  AcceptLoop(int listen_fd, grpc::Server& server, const std::function<void()>& housekeeping,
             const ListenerLimits& limits)
      : listen_fd_(listen_fd), server_(server), housekeeping_(housekeeping), limits_(limits) {}

  [[noreturn]] void run() {
    for (;;) {
      wait_for_events();
      const Clock::time_point now = Clock::now();
      settle_handshakes(now);
      // Accepts only after any pause has ended and only when `poll` reported the listener
      // readable.
      if (now >= resume_accepting_at_ && listener_ready_) accept_all(now);
      if (now >= next_housekeeping_) {
        housekeeping_();
        // The next housekeeping time is counted from when the current one finishes, so a slow
        // housekeeping never triggers back-to-back runs.
        next_housekeeping_ = Clock::now() + limits_.housekeeping_period;
      }
    }
  }

 private:
  void wait_for_events() {
    const Clock::time_point now = Clock::now();
    const bool accepting = now >= resume_accepting_at_;
    polled_.clear();
    // During a pause the listener stays in the set with no events. This keeps it at index 0, so
    // `polled_[i + 1]` still matches `handshaking_[i]`.
    polled_.push_back({listen_fd_, static_cast<short>(accepting ? POLLIN : 0), 0});
    Clock::time_point wake =
        std::min(next_housekeeping_, accepting ? Clock::time_point::max() : resume_accepting_at_);
    for (const Handshaking& connection : handshaking_) {
      // A connection waiting for its look-again time asks for no events, since its partial preface
      // would keep it readable and wake `poll` at once.
      polled_.push_back({connection.fd, static_cast<short>(connection.look_again_at ? 0 : POLLIN), 0});
      wake =
          std::min({wake, connection.deadline, connection.look_again_at.value_or(Clock::time_point::max())});
    }
    // Rounded up so `poll` does not wake just before the deadline, then clamped to 0..60000 ms. A
    // time already past gives 0; a far one gives 60 s.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    const int timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    // If `poll` fails, all results are cleared, so this round handles no events and only the
    // deadlines are checked.
    if (::poll(polled_.data(), polled_.size(), timeout_ms) < 0) polled_.assign(polled_.size(), {-1, 0, 0});
    listener_ready_ = (polled_[0].revents & POLLIN) != 0;
  }

  // Hands over connections whose preface is complete; closes those that went away or whose
  // time ran out. polled_[i + 1] belongs to handshaking_[i].
  void settle_handshakes(Clock::time_point now) {
    std::deque<Handshaking> waiting;
    for (std::size_t i = 0; i < handshaking_.size(); ++i) {
      Handshaking& connection = handshaking_[i];
      // A connection is looked at when `poll` reported any event on it, including a hang-up or
      // error, or when its pause has run out.
      const bool look =
          polled_[i + 1].revents != 0 || (connection.look_again_at && now >= *connection.look_again_at);
      const PrefaceState state = look ? preface_state(connection.fd) : PrefaceState::kWaiting;
      // A partial preface is not polled again until 50 ms have passed.
      if (look && state == PrefaceState::kWaiting) connection.look_again_at = now + kPartialPrefacePause;
      if (state == PrefaceState::kComplete) {
        // The descriptor now belongs to the gRPC server and is not closed here.
        grpc::AddInsecureChannelFromFd(&server_, connection.fd);
      } else if (state == PrefaceState::kGone || now >= connection.deadline) {
        ::close(connection.fd);
      } else {
        waiting.push_back(connection);
      }
    }
    // Swapping in the survivors keeps their order, so the front stays the oldest connection for
    // the limit check.
    handshaking_.swap(waiting);
  }

  void accept_all(Clock::time_point now) {
    for (;;) {
      // Repeats until the queue is empty. Accepted sockets are non-blocking and close-on-exec.
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        start_handshake(fd, now);
        continue;
      }
      const int error = errno;
      // These failures concern one connection only, so accepting goes on with the next.
      if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
      if (is_resource_shortage(error)) {
        ventaro_routing::log::error(kTarget, "accept error: {}", ventaro_routing::os_error_text(error));
        // When descriptors or memory run short, the error is logged and accepting stops for
        // `accept_error_pause`. Meanwhile the listener is left out of `poll`.
        resume_accepting_at_ = now + limits_.accept_error_pause;
      }
      return;  // EAGAIN: nothing more to accept for now
    }
  }

  void start_handshake(int fd, Clock::time_point now) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    // At the limit, the oldest pending connection is closed to admit the new one, so the set never
    // exceeds `max_handshaking`.
    if (handshaking_.size() >= limits_.max_handshaking) {
      ::close(handshaking_.front().fd);
      handshaking_.pop_front();
    }
    handshaking_.push_back({fd, now + limits_.handshake_timeout, std::nullopt});
  }

  const int listen_fd_;
  grpc::Server& server_;
  // A reference to the caller's function, which must stay alive while `serve` runs.
  const std::function<void()>& housekeeping_;
  const ListenerLimits limits_;
  Clock::time_point next_housekeeping_ = Clock::now();
  std::deque<Handshaking> handshaking_;
  std::vector<pollfd> polled_;
  bool listener_ready_ = false;
  // The default time point lies in the past, so accepting is on from the start.
  Clock::time_point resume_accepting_at_{};
};

}  // namespace

Listener::Listener(const SocketAddress& address) {
  sockaddr_storage storage{};
  const socklen_t length = fill_socket_address(address, storage);
  fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw_transport_error(errno);
  const int on = 1;
  const int off = 0;
  // Address reuse lets a restart bind while old connections linger; ports are never shared.
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // Clearing this lets an IPv6 listener such as [::] also accept IPv4 connections.
  if (address.ipv6) ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  // On failure the socket is closed before throwing, because the destructor does not run when a
  // constructor throws.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd_, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd_);
    throw_transport_error(error);
  }
}

Listener::~Listener() { ::close(fd_); }

void Listener::serve(grpc::Server& server, const std::function<void()>& housekeeping,
                     const ListenerLimits& limits) {
  // `run` is declared noreturn, so `serve` never returns normally.
  AcceptLoop(fd_, server, housekeeping, limits).run();
}

}  // namespace torvi_router_server
