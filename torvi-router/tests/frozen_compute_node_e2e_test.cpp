// A compute node that freezes behind an open connection, seen from the real server.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "compute_node_server.hpp"
#include "freezable_relay.hpp"
#include "running_server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Waits until the server has logged `part` `count` times; false when `timeout` passed first.
bool wait_for_lines(const test_support::RunningServer& server, std::string_view part, std::size_t count,
                    std::chrono::milliseconds timeout) {
  const auto give_up = Clock::now() + timeout;
  while (occurrences(server.out(), part) < count) {
    if (Clock::now() >= give_up) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(FrozenComputeNode, IsNoticedByKeepAliveAndTheStreamsReconnectOnceItAnswersAgain) {
  test_support::ComputeNodeServer compute_node;
  test_support::FreezableRelay relay(static_cast<unsigned short>(compute_node.port()));
  test_support::ServerOptions options;
  options.compute_node_addr = "http://127.0.0.1:" + std::to_string(relay.port());
  const test_support::RunningServer server(options);
  for (const std::string_view stream : {"GPS stream", "Vehicle telemetry stream"}) {
    ASSERT_TRUE(wait_for_lines(server, std::string(stream) + " connected to", 1, 10s)) << server.out();
  }

  relay.freeze();
  const auto frozen_at = Clock::now();
  // Pings every 10 s, each answered within 5 s: noticed within 15 s (a little more on a busy
  // machine), and the ended line follows at once.
  for (const std::string_view stream :
       {"GPS stream ended, reconnecting\u2026", "Vehicle telemetry stream ended, reconnecting\u2026"}) {
    EXPECT_TRUE(wait_for_lines(server, stream, 1, 20s)) << server.out();
  }
  EXPECT_GE(Clock::now() - frozen_at, 5s);  // the ping's answer was waited for

  relay.thaw();
  // The next connect starts 3 s after the stream ended.
  for (const std::string_view stream : {"GPS stream", "Vehicle telemetry stream"}) {
    EXPECT_TRUE(wait_for_lines(server, std::string(stream) + " connected to", 2, 15s)) << server.out();
  }
}

}  // namespace
