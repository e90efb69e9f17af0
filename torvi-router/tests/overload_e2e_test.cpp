// The real server under abandoned and hostile load: cancelled and expired calls, floods of
// idle streams and large requests, descriptor exhaustion.

#include <grpcpp/generic/generic_stub.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "navigation_client.hpp"
#include "net.hpp"
#include "running_server.hpp"
#include "synthetic_graph.hpp"
#include "synthetic_overlay.hpp"
#include "torvi_router.grpc.pb.h"
#include "torvi_router/precheck.hpp"
#include "torvi_router/service_dispatch.hpp"

namespace torvi_router {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string service_prefix = "/torvi_router.TorviEvRoutingService/";

// A channel with a connection of its own, not shared with other channels to the server.
std::shared_ptr<grpc::Channel> own_channel(unsigned short port, int tag) {
  grpc::ChannelArguments arguments;
  arguments.SetInt("torvi.test_channel", tag);
  arguments.SetMaxSendMessageSize(-1);
  return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(),
                                   arguments);
}

// A call that sends its headers and nothing more, until cancelled.
class HeadersOnly final : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
 public:
  HeadersOnly(grpc::GenericStub& stub, const std::string& path) {
    stub.PrepareBidiStreamingCall(&context_, path, grpc::StubOptions(), this);
    StartCall();
  }
  void cancel() { context_.TryCancel(); }
  void wait_done() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
  }
  void OnDone(const grpc::Status&) override {
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }

 private:
  grpc::ClientContext context_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

// 10,000 streams that never send a message, on 100 connections, then cancelled.
void flood_with_idle_streams(unsigned short port) {
  std::vector<std::unique_ptr<grpc::GenericStub>> stubs;
  std::vector<std::unique_ptr<HeadersOnly>> calls;
  for (int connection = 0; connection < 100; ++connection) {
    stubs.push_back(std::make_unique<grpc::GenericStub>(own_channel(port, connection)));
    for (int stream = 0; stream < 100; ++stream)
      calls.push_back(std::make_unique<HeadersOnly>(*stubs.back(), service_prefix + "PlanRoute"));
  }
  std::this_thread::sleep_for(2s);
  for (auto& call : calls) call->cancel();
  for (auto& call : calls) call->wait_done();
}

// 16 requests at once just below gRPC's own receive limit, which the service refuses.
void flood_with_large_requests(unsigned short port) {
  std::vector<std::thread> senders;
  std::atomic<int> refused = 0;
  for (int i = 0; i < 16; ++i) {
    senders.emplace_back([&, i] {
      const auto reply =
          test_support::generic_unary_call(own_channel(port, 1000 + i), service_prefix + "PlanRoute",
                                           std::string(transport_receive_limit_bytes - 64, 'x'));
      if (reply.status.error_code() == grpc::StatusCode::OUT_OF_RANGE) ++refused;
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(refused.load(), 16);
}

TEST(Overload, FloodsOfIdleStreamsAndLargeRequestsLeaveMemoryWhereItWas) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator holds freed memory in its quarantine";
#endif
  const test_support::RunningServer server;
  const auto warm_up =
      test_support::generic_unary_call(server.channel(), service_prefix + "StopNavigation", "");
  ASSERT_TRUE(warm_up.status.ok());
  const double start_mb = test_support::resident_memory_mb(server.pid());
  constexpr double margin_mb = 30.0;

  flood_with_idle_streams(server.port());
  EXPECT_LE(test_support::resident_memory_settling_to(server.pid(), start_mb + margin_mb, 20s),
            start_mb + margin_mb);

  flood_with_large_requests(server.port());
  EXPECT_LE(test_support::resident_memory_settling_to(server.pid(), start_mb + margin_mb, 20s),
            start_mb + margin_mb);

  // And it still serves.
  EXPECT_TRUE(
      test_support::generic_unary_call(server.channel(), service_prefix + "StopNavigation", "").status.ok());
}

// A lattice of 90,000 intersections whose corner-to-corner route takes the server a while.
struct Lattice {
  static constexpr std::uint32_t side = 300;
  test_support::GraphWriter writer = test_support::synthetic_road_graph({.rows = side, .cols = side});
  test_support::TempFile overlay =
      test_support::write_overlay(test_support::synthetic_spine_overlay(writer, {.side = side}));
  test_support::TempFile graph = writer.write();

  [[nodiscard]] test_support::ServerOptions server_options() const {
    test_support::ServerOptions options;
    options.graph = graph.path();
    options.overlay = overlay.path();
    return options;
  }

  [[nodiscard]] TorviEvRouteRequest corner_to_corner() {
    const auto& from = writer.node(0);
    const auto& to = writer.node(side * side - 1);
    const std::int64_t now = unix_time_ms_now();
    TorviEvRouteRequest request;
    request.mutable_current_position()->set_latitude(from.lat);
    request.mutable_current_position()->set_longitude(from.lon);
    request.mutable_current_position()->set_fix_time_unix_ms(now);
    request.set_vehicle_can_snapshot_unix_ms(now);
    request.add_waypoints()->set_latitude(to.lat);
    request.mutable_waypoints(0)->set_longitude(to.lon);
    return request;
  }
};

struct Timed {
  grpc::Status status;
  std::chrono::duration<double> wall;
  std::chrono::duration<double> server_cpu;
};

Timed timed_plan_route(const test_support::RunningServer& server, const TorviEvRouteRequest& request) {
  const auto cpu_before = test_support::cpu_time(server.pid());
  const auto started = Clock::now();
  test_support::PlanRouteReply reply = test_support::plan_route(server, request);
  EXPECT_TRUE(reply.response.success()) << reply.response.message();
  return {std::move(reply.status), Clock::now() - started, test_support::cpu_time(server.pid()) - cpu_before};
}

// PlanRoute calls in flight together, spread over the given channels, and how they end.
class PlanRouteCalls {
 public:
  explicit PlanRouteCalls(const std::vector<std::shared_ptr<grpc::Channel>>& channels) {
    for (const auto& channel : channels) stubs_.push_back(TorviEvRoutingService::NewStub(channel));
  }
  PlanRouteCalls(const PlanRouteCalls&) = delete;
  PlanRouteCalls& operator=(const PlanRouteCalls&) = delete;

  // Sends one more call, which expires at `deadline` when one is given.
  void send(const TorviEvRouteRequest& request,
            std::optional<std::chrono::system_clock::time_point> deadline) {
    Call& call = *calls_.emplace_back(std::make_unique<Call>());
    if (deadline) call.context.set_deadline(*deadline);
    TorviEvRoutingService::Stub& stub = *stubs_[(calls_.size() - 1) % stubs_.size()];
    stub.async()->PlanRoute(&call.context, &request, &call.response, [this](const grpc::Status& status) {
      std::lock_guard lock(mutex_);
      ++ended_;
      if (status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED) ++refused_;
      changed_.notify_all();
    });
  }

  void cancel(std::size_t index) { calls_[index]->context.TryCancel(); }

  [[nodiscard]] std::size_t size() const { return calls_.size(); }

  // Waits until some call was refused as RESOURCE_EXHAUSTED; false on timeout.
  bool wait_for_refusal(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return refused_ > 0; });
  }

  // Waits until every call has ended on the client's side; false on timeout.
  bool wait_for_all(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_ == calls_.size(); });
  }

 private:
  struct Call {
    grpc::ClientContext context;
    TorviEvRouteResponse response;
  };

  std::vector<std::unique_ptr<TorviEvRoutingService::Stub>> stubs_;
  std::vector<std::unique_ptr<Call>> calls_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t ended_ = 0;
  int refused_ = 0;
};

// `count` calls of `request` that the client abandons: half expire after `deadline`, half are
// cancelled right after they were sent. Returns once all have ended on the client's side.
void abandoned_burst(const test_support::RunningServer& server, const TorviEvRouteRequest& request, int count,
                     std::chrono::milliseconds deadline) {
  PlanRouteCalls calls({server.channel()});
  for (int i = 0; i < count; ++i) {
    if (i % 2 == 0) {
      calls.send(request, std::chrono::system_clock::now() + deadline);
    } else {
      calls.send(request, std::nullopt);
    }
  }
  std::this_thread::sleep_for(20ms);
  for (std::size_t i = 1; i < calls.size(); i += 2) calls.cancel(i);
  ASSERT_TRUE(calls.wait_for_all(60s));
}

TEST(Overload, AbandonedCallsLeaveNoWorkBehind) {
  Lattice lattice;
  const test_support::RunningServer server(lattice.server_options());
  const TorviEvRouteRequest request = lattice.corner_to_corner();
  const Timed first = timed_plan_route(server, request);
  ASSERT_TRUE(first.status.ok()) << first.status.error_message();
  const Timed one = timed_plan_route(server, request);  // warm: the graph's pages are in memory now

  // Run to their end, these would cost the server 200 routes' worth of CPU time.
  constexpr int burst = 200;
  const auto cpu_before_burst = test_support::cpu_time(server.pid());
  abandoned_burst(server, request, burst,
                  std::chrono::duration_cast<std::chrono::milliseconds>(one.wall / 4) + 10ms);
  const Timed next = timed_plan_route(server, request);
  const auto burst_cpu = test_support::cpu_time(server.pid()) - cpu_before_burst - next.server_cpu;

  EXPECT_TRUE(next.status.ok()) << next.status.error_message();
  // Generous bounds for a loaded machine, far below what the burst would cost if it ran.
  EXPECT_LT(next.wall, 4 * one.wall + 1s) << "one route " << one.wall.count() << " s";
  EXPECT_LT(burst_cpu, burst / 10 * one.server_cpu + 1s)
      << "one route " << one.server_cpu.count() << " s CPU";
  std::printf("one route %.3f s (%.3f s CPU); next after burst %.3f s; burst CPU %.3f s\n", one.wall.count(),
              one.server_cpu.count(), next.wall.count(), burst_cpu.count());
}

// Every worker busy with a long route and `max_waiting_calls` more waiting for one: calls are
// refused, but StopNavigation, which waits for no worker, answers at once and ends the session.
TEST(Overload, StopNavigationAnswersWhileEveryWorkerIsBusyAndTheQueueIsFull) {
  Lattice lattice;
  const test_support::RunningServer server(lattice.server_options());
  const TorviEvRouteRequest request = lattice.corner_to_corner();
  ASSERT_TRUE(timed_plan_route(server, request).status.ok());
  test_support::NavigationClient navigation(server.channel(),
                                            test_support::navigation_request(48.0, 11.0, 10, 1000.0));
  ASSERT_TRUE(navigation.wait_for_updates(1, 5s));

  // More than the workers (one per core) and the waiting calls together, on connections of
  // their own, each within the server's 100 concurrent streams.
  const int count = static_cast<int>(std::thread::hardware_concurrency() + max_waiting_calls) + 64;
  std::vector<std::shared_ptr<grpc::Channel>> channels;
  for (int connection = 0; connection <= count / 90; ++connection)
    channels.push_back(own_channel(server.port(), connection));
  PlanRouteCalls calls(channels);
  for (int i = 0; i < count; ++i) calls.send(request, std::chrono::system_clock::now() + 120s);
  ASSERT_TRUE(calls.wait_for_refusal(30s));
  // The queue is full: calls beyond it are refused, and each worker frees a place only when
  // its route is done.
  const auto asked = Clock::now();
  const auto reply =
      test_support::generic_unary_call(server.channel(), service_prefix + "StopNavigation", "");
  const auto answered_in = Clock::now() - asked;
  EXPECT_TRUE(reply.status.ok()) << reply.status.error_code() << " " << reply.status.error_message();
  EXPECT_LT(answered_in, 1s);
  const auto navigation_end = navigation.wait_for_end(5s);
  ASSERT_TRUE(navigation_end);
  EXPECT_TRUE(navigation_end->ok()) << navigation_end->error_message();

  for (std::size_t i = 0; i < calls.size(); ++i) calls.cancel(i);
  ASSERT_TRUE(calls.wait_for_all(60s));
}

TEST(Overload, ConnectionThatNeverCompletesItsPrefaceIsClosedWithoutBusyWaiting) {
  const test_support::RunningServer server;
  test_support::LoopbackConnection connection(server.port());
  ASSERT_EQ(::send(connection.fd(), "PRI *", 5, 0), 5);
  const auto cpu_before = test_support::cpu_time(server.pid());
  const auto sent_at = Clock::now();
  timeval timeout{.tv_sec = 30, .tv_usec = 0};
  ::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  char byte = 0;
  // Closed by the server without a byte sent; the unread bytes make it a reset.
  const ssize_t got = ::recv(connection.fd(), &byte, 1, 0);
  EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got << " " << std::strerror(errno);
  const auto waited = Clock::now() - sent_at;
  EXPECT_GE(waited, 9s);
  EXPECT_LT(waited, 20s);
  EXPECT_LT(test_support::cpu_time(server.pid()) - cpu_before, 3s);
}

// The soft and hard limit on open files of a process, from /proc.
std::pair<std::string, std::string> open_files_limits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    std::pair<std::string, std::string> soft_and_hard;
    fields >> soft_and_hard.first >> soft_and_hard.second;
    return soft_and_hard;
  }
  return {};
}

TEST(Overload, ServesAgainOnceDescriptorExhaustionEnds) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "The sanitizers' runtime needs descriptors of its own: UndefinedBehaviorSanitizer "
                  "opens a pipe to check that a vtable is readable, and without one it reports a "
                  "valid object as invalid and stops the server";
#endif
  test_support::ServerOptions options;
  options.launcher = {"/usr/bin/prlimit", "--nofile=100:200", "--"};
  test_support::RunningServer server(options);
  // Start-up raised the soft limit to the hard one.
  EXPECT_EQ(open_files_limits(server.pid()), std::make_pair(std::string("200"), std::string("200")));
  {
    // Connections that never start HTTP/2 take one descriptor each until the server has none.
    std::vector<std::unique_ptr<test_support::LoopbackConnection>> connections;
    for (int i = 0; i < 260; ++i)
      connections.push_back(std::make_unique<test_support::LoopbackConnection>(server.port()));
    ASSERT_TRUE(
        server.wait_for_out("ERROR torvi_router_server::listener: accept error: Too many open files", 10s))
        << server.out();
  }
  // Once they are gone, a new client is served within seconds.
  const auto reply =
      test_support::generic_unary_call(own_channel(server.port(), 1), service_prefix + "StopNavigation", "");
  EXPECT_TRUE(reply.status.ok()) << reply.status.error_message() << "\n"
                                 << server.out() << server.process().err();
}

}  // namespace
}  // namespace torvi_router
