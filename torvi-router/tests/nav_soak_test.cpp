// Soak run of live navigation, outside the default test run (scripts/nav_soak.sh): one session
// for ten minutes with GPS at 10 Hz and telemetry at 1 Hz, then 1,000 replaced sessions. It
// reports the server's resident memory and threads at start and end and the largest gap
// between two updates of the long session.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "navigation_client.hpp"
#include "running_server.hpp"

namespace torvi_router {
namespace {

using namespace std::chrono_literals;
using test_support::ComputeStream;
using test_support::NavigationClient;

constexpr double kLat = 48.0;
constexpr double kLon = 11.0;

// TORVI_SOAK_SECONDS shortens the long session for a trial run.
std::chrono::seconds long_session_length() {
  const char* seconds = std::getenv("TORVI_SOAK_SECONDS");
  return std::chrono::seconds(seconds ? std::atoi(seconds) : 600);
}

StartNavigationRequest long_trip() {
  return test_support::navigation_request(
      kLat, kLon, 1001, 111'195.0,
      {.time_s = 5400.0, .energy_wh = 18'000.0, .arrival_soc_percent = 30.0, .departure_soc_percent = 90.0});
}

// Drives the vehicle north at about 80 km/h: a fix every 100 ms, telemetry every second.
class Drive {
 public:
  explicit Drive(test_support::ComputeNodeServer& node)
      : thread_([this, &node] {
          for (int tick = 0; !stop_; ++tick) {
            const double lat = kLat + 0.0002 * tick;
            node.feed(ComputeStream::kGps, test_support::gps_message(lat, kLon));
            if (tick % 10 == 0)
              node.feed(ComputeStream::kTelemetry, test_support::telemetry_message(90.0 - tick * 0.005));
            std::this_thread::sleep_for(100ms);
          }
        }) {}
  ~Drive() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double largest_gap_s(const std::vector<test_support::ReceivedUpdate>& updates) {
  double largest = 0.0;
  for (std::size_t i = 1; i < updates.size(); ++i) {
    largest = std::max(largest, std::chrono::duration<double>(updates[i].at - updates[i - 1].at).count());
  }
  return largest;
}

TEST(NavigationSoak, DISABLED_OneLongSessionThenAThousandReplacements) {
  test_support::RunningServer server;
  ASSERT_TRUE(server.wait_for_subscribers(20s));
  auto channel = server.channel();
  const int pid = server.process().pid();
  // gRPC starts some threads of its own on first use; a first session brings them up.
  {
    NavigationClient warm_up(channel, long_trip());
    ASSERT_TRUE(warm_up.wait_for_updates(1, 5s));
    EXPECT_TRUE(test_support::stop_navigation(channel).ok());
    ASSERT_TRUE(warm_up.wait_for_end(5s));
  }
  std::this_thread::sleep_for(1s);
  const auto start = test_support::process_usage(pid);
  const std::string threads_at_start = test_support::thread_names(pid);

  test_support::ProcessUsage after_long;
  double gap_s = 0.0;
  std::size_t long_updates = 0;
  {
    const Drive drive(server.compute_node());
    NavigationClient client(channel, long_trip());
    ASSERT_TRUE(client.wait_for_updates(1, 5s));
    std::this_thread::sleep_for(long_session_length());
    after_long = test_support::process_usage(pid);
    const auto updates = client.updates();
    long_updates = updates.size();
    gap_s = largest_gap_s(updates);
    EXPECT_TRUE(test_support::stop_navigation(channel).ok());
    ASSERT_TRUE(client.wait_for_end(5s));
  }

  std::unique_ptr<NavigationClient> current;
  for (int i = 0; i < 1000; ++i) {
    auto next = std::make_unique<NavigationClient>(channel, long_trip());
    ASSERT_TRUE(next->wait_for_updates(1, 5s)) << i;
    if (current) {
      ASSERT_TRUE(current->wait_for_end(5s)) << i;
    }
    current = std::move(next);
  }
  EXPECT_TRUE(test_support::stop_navigation(channel).ok());
  ASSERT_TRUE(current->wait_for_end(5s));
  current.reset();

  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto end = test_support::process_usage(pid);
  while (end.threads > start.threads && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    end = test_support::process_usage(pid);
  }
  std::printf("soak: long session %lld s, %zu updates, largest gap between updates %.3f s\n",
              static_cast<long long>(long_session_length().count()), long_updates, gap_s);
  std::printf("soak: threads start %d, after the long session %d, end %d\n", start.threads,
              after_long.threads, end.threads);
  std::printf("soak: threads at start: %s\nsoak: threads at end: %s\n", threads_at_start.c_str(),
              test_support::thread_names(pid).c_str());
  std::printf("soak: resident start %ld KiB, after the long session %ld KiB, end %ld KiB\n", start.rss_kib,
              after_long.rss_kib, end.rss_kib);
  EXPECT_LE(end.threads, start.threads);
  EXPECT_LT(gap_s, 1.5);
}

}  // namespace
}  // namespace torvi_router
