/*
 * Tests the navigation session and its stop handle. The handle rests on a watch channel, and the
 * tests check the default watchdog values. Live sessions are driven by writes to a test snapshot
 * feed, and their updates are read from a bounded queue. The Session fixture starts one session
 * per test with hour-long timers, so updates follow the test's snapshot writes; tests then stop or
 * drop the handle or reader and check the logged lines. The service tests start, replace and stop
 * sessions through the gRPC service object, and use the process's thread count to check that
 * replaced sessions leave nothing running.
 */
#include "torvi_router/nav_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "snapshot_feed.hpp"
#include "torvi_router/grpc_service.hpp"

namespace torvi_router {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "torvi_router::nav_session";

TEST(NavigationSessionHandle, StopSetsTheFlagAndClosesTheChannel) {
  // The watch starts at false, so a true value and a change seen afterwards can only come from
  // stop().
  auto [writer, reader] = make_watch(false);
  NavigationSessionHandle handle(std::move(writer));
  std::move(handle).stop();
  EXPECT_TRUE(reader.changed());
  EXPECT_TRUE(reader.get());
  EXPECT_TRUE(reader.closed());
}

TEST(NavigationSessionHandle, StopWithoutAReaderOnlyReleasesTheWriter) {
  std::optional<NavigationSessionHandle> handle;
  {
    // Both ends are destroyed at the end of this block except the writer moved into the handle, so
    // stop() below writes to a channel with no reader.
    auto [writer, reader] = make_watch(false);
    handle.emplace(std::move(writer));
  }                           // the session's task has ended
  std::move(*handle).stop();  // must neither fail nor wait
}

TEST(NavigationSessionHandle, ReleasedWithoutStopClosesWithTheFlagFalse) {
  auto [writer, reader] = make_watch(false);
  { NavigationSessionHandle handle(std::move(writer)); }
  // Releasing the handle closes the channel without writing, so a release and a stop differ only
  // in the flag: false here, true after stop().
  EXPECT_FALSE(reader.changed());
  EXPECT_TRUE(reader.closed());
  EXPECT_FALSE(reader.get());
}

TEST(NavWatchdogConfig, HoldsTheServersValues) {
  // Default-constructed; the start-line test below expects these same numbers in the logged text.
  const NavWatchdogConfig config;
  EXPECT_EQ(config.eta_interval, std::chrono::seconds(1));
  EXPECT_EQ(config.offroute_interval, std::chrono::seconds(5));
  EXPECT_EQ(config.soc_interval, std::chrono::seconds(30));
  EXPECT_EQ(config.offroute_threshold_m, 75.0);
  EXPECT_EQ(config.soc_drift_threshold_pct, 15.0);
  EXPECT_EQ(config.reserve_margin_pct, 5.0);
  EXPECT_EQ(config.reserve_soc_pct, 5.0);
  EXPECT_EQ(config.offroute_ticks, 3u);
  // Start-up puts in the vehicle's own battery; this is the vehicle record's default.
  EXPECT_EQ(config.battery_capacity_kwh, 75.0);
}

// Reads the Linux process status file; returns -1 when it has no "Threads:" line or cannot be
// read.
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind at position 0 is a prefix test; the count starts after the 8 characters of "Threads:".
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Polls every 10 ms until the count is at most `count`. A -1 from thread_count ends the loop at
// once with true.
bool threads_back_to(int count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (thread_count() > count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

PlanRouteResponse short_plan() {
  PlanRouteResponse plan = test_support::northward_plan();
  // The start line reports this value as "arrival SOC 30.0%".
  plan.set_arrival_soc_percent(30.0);
  return plan;
}

// One session on a snapshot channel of the test's own. Its timers run slowly unless a test
// asks otherwise, so that updates come from the test's snapshot writes.
class Session : public ::testing::Test {
 protected:
  // The session gets the sending side and this fixture keeps the receiving side in updates_.
  // Dropping either optional is how tests stop reading or release the handle.
  void start(NavWatchdogConfig config = slow(), PlanRouteResponse plan = short_plan()) {
    auto [sender, receiver] = make_navigation_update_queue();
    updates_.emplace(std::move(receiver));
    handle_.emplace(NavigationSessionHandle::start(std::move(plan), telemetry_, std::move(sender), config));
  }

  // With an hour between ticks, only the ETA tick due at once falls within a test; every later
  // update comes from a snapshot change.
  static NavWatchdogConfig slow() {
    NavWatchdogConfig config;
    config.eta_interval = 3600s;
    config.offroute_interval = 3600s;
    config.soc_interval = 3600s;
    return config;
  }

  std::optional<NavigationUpdate> next(std::chrono::milliseconds timeout = 5000ms) {
    // An empty result means nothing arrived before the deadline, or the queue is finished.
    return updates_->receive_until(std::chrono::steady_clock::now() + timeout);
  }

  // The session has ended: its sending side is gone.
  bool ended(std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Drains whatever is left, so finished() tells a closed sender apart from a mere timeout.
    while (updates_->receive_until(deadline)) {
    }
    return updates_->finished();
  }

  // Waits until the session's last line is `text`: the session has ended, its logging done.
  bool logged_last(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      // Polled every 10 ms, because the session logs from its own thread.
      const auto messages = logs_.messages(kTarget);
      if (!messages.empty() && messages.back() == text) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Latitude is the only coordinate that varies; each call is one snapshot change and so one
  // update. 0.01 degrees north is about 1112 m, half the 2224 m plan.
  void move_to(double lat) {
    snapshot_tx_.modify([&](VehicleSnapshot& snapshot) {
      snapshot.latitude = lat;
      snapshot.longitude = 10.0;
    });
  }

  test_support::LogCapture logs_;
  test_support::SnapshotFeed feed_;
  // These references bind to feed_'s members, so they must be declared after feed_.
  WatchSender<VehicleSnapshot>& snapshot_tx_ = feed_.writer;
  const TelemetryHandle& telemetry_ = feed_.telemetry;
  std::optional<NavigationUpdateReceiver> updates_;
  // Members are destroyed in reverse order, so a session still running at the end of a test loses
  // its handle before its reader and the snapshot feed go.
  std::optional<NavigationSessionHandle> handle_;
};

TEST_F(Session, SendsTheFirstUpdateThenOnePerSnapshotChangeUntilStopped) {
  start();
  const auto first = next();
  ASSERT_TRUE(first);
  // Before any GPS data the vehicle counts as at the first point, so the whole 2224 m remain.
  EXPECT_EQ(first->remaining_distance_m(), 2224.0);
  // The first ETA tick is due at once: the vehicle is at the first point before any GPS data.
  const auto tick = next();
  ASSERT_TRUE(tick);
  EXPECT_EQ(tick->remaining_distance_m(), 2224.0);

  move_to(45.01);
  const auto moved = next();
  ASSERT_TRUE(moved);
  // From 45.00 to 45.01 covers half of the 2224 m, leaving about 1112 m.
  EXPECT_NEAR(moved->remaining_distance_m(), 1112.0, 1.0);
  // No snapshot change and no tick is due, so nothing more arrives.
  EXPECT_FALSE(next(200ms));

  std::move(*handle_).stop();
  EXPECT_TRUE(ended());
  const auto messages = logs_.messages(kTarget);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(
      messages.front(),
      "Navigation session started: 0 legs, 2224 m total, arrival SOC 30.0%; watchdogs: ETA every 3600s, "
      "off-route every 3600s (>75m \u00d7 3 ticks), SOC every 3600s (\u039415.0%, reserve+5.0%)");
  EXPECT_EQ(messages.back(), "Navigation session cancelled");
}

TEST_F(Session, ServersSettingsInTheStartLine) {
  // The server's defaults put 1 s, 5 s and 30 s into the start line.
  start(NavWatchdogConfig{});
  ASSERT_TRUE(next());
  std::move(*handle_).stop();
  ASSERT_TRUE(ended());
  EXPECT_EQ(logs_.messages(kTarget).front(),
            "Navigation session started: 0 legs, 2224 m total, arrival SOC 30.0%; watchdogs: ETA every 1s, "
            "off-route every 5s (>75m \u00d7 3 ticks), SOC every 30s (\u039415.0%, reserve+5.0%)");
}

TEST_F(Session, TicksEveryPeriodWithoutSnapshotChanges) {
  NavWatchdogConfig config = slow();
  config.eta_interval = 1s;
  start(config);
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(next());  // the first update, the tick at once, one more
  const auto waited = std::chrono::steady_clock::now() - began;
  // Three updates need one full ETA period after the tick at once; 900 ms leaves room for timer
  // jitter.
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 3s);
  std::move(*handle_).stop();
  EXPECT_TRUE(ended());
}

TEST_F(Session, EndsAtItsNextSendOnceTheClientIsGone) {
  start();
  ASSERT_TRUE(next());
  // The receiver is gone; the session only finds out when its next send, caused by the move below,
  // fails.
  updates_.reset();
  move_to(45.01);
  EXPECT_TRUE(logged_last("Navigation stream closed by client"));
  std::move(*handle_).stop();  // finds no reader
}

TEST_F(Session, AHandleReleasedWithoutStopLeavesTheSessionRunning) {
  start();
  ASSERT_TRUE(next());
  ASSERT_TRUE(next());
  // Dropped without stop(): the flag stays false, and the session goes on sending.
  handle_.reset();
  move_to(45.01);
  EXPECT_TRUE(next());
  EXPECT_FALSE(updates_->finished());
  updates_.reset();
  move_to(45.02);  // the send fails: the session ends
  EXPECT_TRUE(logged_last("Navigation stream closed by client"));
}

TEST_F(Session, WithoutPositionOnlyTheFirstUpdateIsSent) {
  NavWatchdogConfig config = slow();
  config.eta_interval = 1s;
  PlanRouteResponse no_polyline = short_plan();
  // Without a polyline there is no position on the route. The ETA tick due every second therefore
  // sends nothing; only the first update comes.
  no_polyline.clear_route_polyline();
  start(config, std::move(no_polyline));
  ASSERT_TRUE(next());
  EXPECT_FALSE(next(1500ms));
  std::move(*handle_).stop();
  EXPECT_TRUE(ended());
}

TEST_F(Session, StopWhileTheQueueIsFullEndsTheSessionAtOnce) {
  start();
  // Far more changes than the queue holds; nobody reads.
  for (int i = 0; i < 100; ++i) {
    move_to(45.0 + 0.0001 * i);
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(logs_.messages(kTarget).size(), 1u);  // the start line: still waiting in its send
  // The session is blocked in a send to the full queue; stop() has to end it from there for the
  // cancelled line to appear within 5 s.
  std::move(*handle_).stop();
  EXPECT_TRUE(logged_last("Navigation session cancelled"));
  std::size_t taken = 0;
  while (updates_->try_receive()) ++taken;
  EXPECT_TRUE(updates_->finished());
  EXPECT_EQ(taken, navigation_update_queue_capacity);
}

// Updates that carry a 200 kB street name: the queue holds as many of them as fit in its byte
// budget, however many more the session has to send.
TEST_F(Session, AQueueOfLargeUpdatesStopsAtItsByteBudget) {
  PlanRouteResponse plan = short_plan();
  ManeuverInstruction& arrive = *plan.add_maneuvers();
  arrive.set_id(1);
  arrive.set_distance_along_route_m(2224.0);
  // Every update carries this maneuver, so each one is over 200 000 bytes.
  arrive.set_street_name(std::string(200'000, 'a'));
  start(slow(), plan);
  for (int i = 0; i < 100; ++i) {
    move_to(45.0 + 0.0001 * i);
    std::this_thread::sleep_for(2ms);
  }
  std::move(*handle_).stop();
  ASSERT_TRUE(logged_last("Navigation session cancelled"));
  std::size_t queued_bytes = 0;
  std::size_t largest = 0;
  while (const auto update = updates_->try_receive()) {
    queued_bytes += update->ByteSizeLong();
    largest = std::max(largest, update->ByteSizeLong());
  }
  EXPECT_GT(largest, 200'000u);
  EXPECT_LE(queued_bytes, navigation_update_queue_budget_bytes);
  // The queued bytes fit the budget, but one more of the largest would not: the byte budget is
  // what stopped the queue.
  EXPECT_GT(queued_bytes + largest, navigation_update_queue_budget_bytes);
}

TEST(NavigationService, StartReplacesAndStopEndsTheCurrentSession) {
  const test_support::LogCapture logs;
  const test_support::SnapshotFeed feed;
  const auto service = TorviRouterGrpc::spine_only(nullptr, PrecheckSettings{}, nullptr, feed.telemetry,
                                                   VehicleChargeInfo{}, NavWatchdogConfig{}, 60.0);
  google::protobuf::Empty empty;
  // Stopping with no session running still succeeds.
  EXPECT_TRUE(service->stop_navigation(StopNavigationRequest{}, empty).ok());  // no session yet

  std::optional<NavigationUpdateReceiver> none;
  const grpc::Status refused = service->start_navigation(StartNavigationRequest{}, none);
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(refused.error_message(), "initial_route required");
  // A refused start leaves the receiver empty.
  EXPECT_FALSE(none);

  StartNavigationRequest request;
  // Creating the field with default values is enough to pass the initial_route check.
  request.mutable_initial_route();  // present, every field default
  std::optional<NavigationUpdateReceiver> first;
  ASSERT_TRUE(service->start_navigation(request, first).ok());
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->receive_until(std::chrono::steady_clock::now() + 5s));

  std::optional<NavigationUpdateReceiver> second;
  ASSERT_TRUE(service->start_navigation(request, second).ok());
  ASSERT_TRUE(second->receive_until(std::chrono::steady_clock::now() + 5s));
  // The second start replaced the first session: the first's queue drains to finished while the
  // second keeps running.
  while (first->receive_until(std::chrono::steady_clock::now() + 5s)) {
  }
  EXPECT_TRUE(first->finished());
  EXPECT_FALSE(second->finished());

  EXPECT_TRUE(service->stop_navigation(StopNavigationRequest{}, empty).ok());
  // A second stop with nothing running succeeds as well.
  EXPECT_TRUE(service->stop_navigation(StopNavigationRequest{}, empty).ok());
  while (second->receive_until(std::chrono::steady_clock::now() + 5s)) {
  }
  EXPECT_TRUE(second->finished());
}

TEST(NavigationService, AFloodOfReplacedSessionsLeavesNoThreadBehind) {
  const test_support::LogCapture logs;  // keeps the run's output short
  const test_support::SnapshotFeed feed;
  const auto service = TorviRouterGrpc::spine_only(nullptr, PrecheckSettings{}, nullptr, feed.telemetry,
                                                   VehicleChargeInfo{}, NavWatchdogConfig{}, 60.0);
  const int threads_before = thread_count();
  StartNavigationRequest request;
  *request.mutable_initial_route() = short_plan();
  // Each start replaces the previous session, and each receiver is destroyed at the end of its
  // iteration; only the last session is left for the stop below.
  for (int i = 0; i < 300; ++i) {
    std::optional<NavigationUpdateReceiver> updates;
    ASSERT_TRUE(service->start_navigation(request, updates).ok());
  }  // every client goes away at once, and every session but the last is stopped
  google::protobuf::Empty empty;
  service->stop_navigation(StopNavigationRequest{}, empty);
  // Replaced sessions end on their own threads, so the count is given up to 10 s to return to its
  // level before the loop.
  EXPECT_TRUE(threads_back_to(threads_before, 10s))
      << thread_count() << " threads, " << threads_before << " before";
}

}  // namespace
}  // namespace torvi_router
