// Live navigation through the real executable: StartNavigation and StopNavigation from gRPC's
// generated client, with the test compute node streaming GPS and telemetry to the server.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "navigation_client.hpp"
#include "running_server.hpp"
#include "torvi_router/nav_session.hpp"
#include "torvi_router/thread_name.hpp"
#include "ventaro_routing/geo.hpp"

namespace torvi_router {
namespace {

using namespace std::chrono_literals;
using test_support::ComputeStream;
using test_support::NavigationClient;
using test_support::RunningServer;

constexpr double kLat = 48.0;
constexpr double kLon = 11.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void wait_for_subscribers(RunningServer& server) { ASSERT_TRUE(server.wait_for_subscribers(20s)); }

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool wait_for_occurrences(RunningServer& server, const std::string& part, std::size_t count,
                          std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (occurrences(server.process().out(), part) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// 101 points north over 0.1° (about 11.1 km), with one leg.
StartNavigationRequest trip() {
  return test_support::navigation_request(
      kLat, kLon, 101, 11'119.0,
      {.time_s = 600.0, .energy_wh = 1500.0, .arrival_soc_percent = 40.0, .departure_soc_percent = 80.0});
}

TEST(NavigationEndToEnd, FirstUpdateAtOnceThenOnEveryTickAndSnapshotChange) {
  RunningServer server;
  wait_for_subscribers(server);
  const auto began = std::chrono::steady_clock::now();
  NavigationClient client(server.channel(), trip());
  ASSERT_TRUE(client.wait_for_updates(1, 5s));
  const auto first = client.updates().front();
  EXPECT_LT(first.at - began, 1s);
  EXPECT_EQ(first.update.update_kind(), 1);
  EXPECT_EQ(first.update.remaining_distance_m(), 11'119.0);
  EXPECT_EQ(first.update.remaining_time_s(), 600.0);
  EXPECT_EQ(first.update.remaining_energy_wh(), 1500.0);
  EXPECT_EQ(first.update.current_soc_percent(), 80.0);
  EXPECT_EQ(first.update.predicted_arrival_soc_percent(), 40.0);
  EXPECT_TRUE(server.process().wait_for_out(
      "Navigation session started: 1 legs, 11119 m total, arrival SOC 40.0%; watchdogs: ETA every 1s, "
      "off-route every 5s (>75m \u00d7 3 ticks), SOC every 30s (\u039415.0%, reserve+5.0%)",
      5s));

  // Ticks alone: the one due at once and one a second.
  std::this_thread::sleep_for(2500ms);
  const std::size_t after_ticks = client.updates().size();
  EXPECT_GE(after_ticks, 3u);
  EXPECT_LE(after_ticks, 5u);
  // Before any GPS data the vehicle is at the start of the route.
  EXPECT_EQ(client.updates().back().update.remaining_distance_m(), 11'119.0);

  // Five fixes in two seconds: one update each, on top of the ticks.
  for (int i = 1; i <= 5; ++i) {
    server.compute_node().feed(ComputeStream::kGps, test_support::gps_message(kLat + 0.01 * i, kLon));
    std::this_thread::sleep_for(400ms);
  }
  const auto updates = client.updates();
  EXPECT_GE(updates.size() - after_ticks, 6u);
  const double travelled = ventaro_routing::haversine_m(kLat, kLon, kLat + 0.05, kLon);
  EXPECT_NEAR(updates.back().update.remaining_distance_m(), 11'119.0 - travelled, 1.0);
  EXPECT_NEAR(updates.back().update.remaining_time_s(), 600.0 * (11'119.0 - travelled) / 11'119.0, 0.1);
  EXPECT_TRUE(test_support::stop_navigation(server.channel()).ok());
  EXPECT_TRUE(client.wait_for_end(5s).has_value());
}

TEST(NavigationEndToEnd, SessionsAreReplacedStoppedAndRefused) {
  RunningServer server;
  auto channel = server.channel();
  EXPECT_TRUE(test_support::stop_navigation(channel).ok());  // no session yet

  NavigationClient refused(channel, StartNavigationRequest{});
  const auto refusal = refused.wait_for_end(10s);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(refusal->error_message(), "initial_route required");
  EXPECT_TRUE(refused.updates().empty());

  NavigationClient first(channel, trip());
  ASSERT_TRUE(first.wait_for_updates(1, 5s));
  StartNavigationRequest empty_plan;
  empty_plan.mutable_initial_route();  // present, every field default
  NavigationClient second(channel, empty_plan);
  ASSERT_TRUE(second.wait_for_updates(1, 5s));
  const auto first_end = first.wait_for_end(5s);
  ASSERT_TRUE(first_end);
  EXPECT_TRUE(first_end->ok()) << first_end->error_message();
  EXPECT_FALSE(second.wait_for_end(100ms));

  EXPECT_TRUE(test_support::stop_navigation(channel).ok());
  EXPECT_TRUE(test_support::stop_navigation(channel).ok());
  const auto second_end = second.wait_for_end(5s);
  ASSERT_TRUE(second_end);
  EXPECT_TRUE(second_end->ok()) << second_end->error_message();
  EXPECT_TRUE(wait_for_occurrences(server, "Navigation session cancelled", 2, 5s)) << server.process().out();
}

TEST(NavigationEndToEnd, AClientThatGoesAwayEndsItsSession) {
  RunningServer server;
  NavigationClient client(server.channel(), trip());
  ASSERT_TRUE(client.wait_for_updates(2, 5s));
  client.go_away();
  EXPECT_TRUE(server.process().wait_for_out("Navigation stream closed by client", 5s))
      << server.process().out();
  EXPECT_TRUE(test_support::stop_navigation(server.channel()).ok());
}

TEST(NavigationEndToEnd, PlansWithBadValuesStillStream) {
  RunningServer server;
  wait_for_subscribers(server);
  server.compute_node().feed(ComputeStream::kGps, test_support::gps_message(kLat + 0.02, kLon));
  server.compute_node().feed(ComputeStream::kTelemetry, test_support::telemetry_message(50.0));

  std::vector<StartNavigationRequest> plans;
  for (const double total : {kNaN, -2500.0, std::numeric_limits<double>::infinity()}) {
    plans.push_back(trip());
    plans.back().mutable_initial_route()->set_total_distance_m(total);
    plans.back().mutable_initial_route()->set_total_energy_wh(total);
  }
  plans.push_back(trip());
  plans.back().mutable_initial_route()->mutable_route_polyline(3)->set_latitude(kNaN);
  plans.back().mutable_initial_route()->mutable_route_polyline(4)->set_longitude(
      -std::numeric_limits<double>::infinity());
  plans.back().mutable_initial_route()->clear_legs();
  // The largest plan a request may carry: 4 MiB of polyline.
  plans.push_back(test_support::navigation_request(kLat, kLon, 209'000, 1e6));
  ASSERT_LE(plans.back().ByteSizeLong(), 4u * 1024 * 1024);

  for (const StartNavigationRequest& plan : plans) {
    NavigationClient client(server.channel(), plan);
    // The first update, the tick due at once and the one for the vehicle's last fix.
    ASSERT_TRUE(client.wait_for_updates(3, 10s)) << plan.initial_route().total_distance_m();
    const auto updates = client.updates();
    // The first update repeats the plan's totals as sent; progress updates (and the watchdogs'
    // alerts, the ignition being on) are numbers.
    for (std::size_t i = 1; i < updates.size(); ++i) {
      const NavigationUpdate& update = updates[i].update;
      EXPECT_FALSE(std::isnan(update.remaining_distance_m()));
      EXPECT_FALSE(std::isnan(update.remaining_time_s()));
      EXPECT_FALSE(std::isnan(update.current_soc_percent()));
    }
  }
  EXPECT_TRUE(test_support::stop_navigation(server.channel()).ok());

  // No polyline and no GPS data: the first update only, and the session runs until stopped.
  RunningServer quiet;
  NavigationClient client(quiet.channel(), test_support::navigation_request(kLat, kLon, 0, 5000.0));
  ASSERT_TRUE(client.wait_for_updates(1, 5s));
  EXPECT_FALSE(client.wait_for_updates(2, 1500ms));
  EXPECT_TRUE(test_support::stop_navigation(quiet.channel()).ok());
  const auto end = client.wait_for_end(5s);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->ok());
}

// Waits until the latest update the client has received satisfies `holds`.
template <class Holds>
bool wait_for_latest_update(const NavigationClient& client, Holds holds, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto updates = client.updates();
    if (!updates.empty() && holds(updates.back().update)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A state of charge from the compute node that is no percentage is no reading: after a good
// 60 %, a session that starts once the bad reading has been taken (the warning shows it) goes on
// with 60 %, and its check at the start, with the ignition on, finds the forecast on plan.
TEST(NavigationEndToEnd, ChargeThatIsNoPercentageLeavesTheLastReading) {
  // 1.5 kWh of the default 75 kWh battery: 60 % to 58 %.
  const StartNavigationRequest request = test_support::navigation_request(
      kLat, kLon, 101, 11'119.0,
      {.time_s = 600.0, .energy_wh = 1500.0, .arrival_soc_percent = 58.0, .departure_soc_percent = 60.0});
  for (const double sent : {kNaN, -1.0, 150.0}) {
    SCOPED_TRACE(sent);
    test_support::ServerOptions options;
    options.telemetry = {test_support::stream_and_hold(
        {test_support::telemetry_message(60.0), test_support::telemetry_message(sent)})};
    RunningServer server(options);
    wait_for_subscribers(server);
    EXPECT_TRUE(server.wait_for_out(fmt::format("state of charge {} rejected", sent), 20s)) << server.out();
    // A fifth of the way along: 1.2 kWh of the plan ahead.
    server.compute_node().feed(ComputeStream::kGps, test_support::gps_message(kLat + 0.02, kLon));
    std::this_thread::sleep_for(300ms);
    NavigationClient client(server.channel(), request);
    ASSERT_TRUE(client.wait_for_updates(3, 5s));
    std::this_thread::sleep_for(500ms);
    const auto updates = client.updates();
    for (std::size_t i = 1; i < updates.size(); ++i) {
      const NavigationUpdate& update = updates[i].update;
      EXPECT_EQ(update.update_kind(), 1);
      EXPECT_EQ(update.current_soc_percent(), 60.0);
      EXPECT_NEAR(update.predicted_arrival_soc_percent(), 58.4, 0.01);
    }
    EXPECT_EQ(server.out().find("SOC watchdog"), std::string::npos) << server.out();
    EXPECT_TRUE(test_support::stop_navigation(server.channel()).ok());
  }
}

// A compute node whose charge readings are all rejected (no number, or a sentinel for
// "unavailable"): the vehicle 442 m off the route still gets its re-route on the third
// off-route check, 10 s after the start; the charge watchdog, with no reading to judge, stays
// idle.
TEST(NavigationEndToEnd, OffTheRouteWithOnlyRejectedChargeReadingsGetsItsReroute) {
  RunningServer server;
  wait_for_subscribers(server);
  const double lat = kLat + 0.05;
  server.compute_node().feed(ComputeStream::kGps,
                             test_support::gps_message(lat, kLon + test_support::metres_east(lat, 442.0)));
  server.compute_node().feed(ComputeStream::kTelemetry, test_support::telemetry_message(kNaN));
  server.compute_node().feed(ComputeStream::kTelemetry, test_support::telemetry_message(255.0));
  ASSERT_TRUE(server.wait_for_out("state of charge nan rejected", 5s)) << server.out();
  NavigationClient client(server.channel(), trip());
  ASSERT_TRUE(client.wait_for_updates(1, 5s));
  const auto start = client.updates().front().at;
  EXPECT_TRUE(server.wait_for_out(
      "Off-route watchdog: 442 m off polyline for 3 consecutive ticks (threshold 75 m), emitting reroute",
      15s))
      << server.out();
  std::this_thread::sleep_for(500ms);  // the update follows its log line
  EXPECT_TRUE(test_support::stop_navigation(server.channel()).ok());
  ASSERT_TRUE(client.wait_for_end(5s));
  std::vector<double> reroutes;
  for (const auto& received : client.updates()) {
    EXPECT_NE(received.update.update_kind(), 3);
    if (received.update.update_kind() == 2) {
      reroutes.push_back(std::chrono::duration<double>(received.at - start).count());
    }
  }
  ASSERT_EQ(reroutes.size(), 1u);
  EXPECT_NEAR(reroutes[0], 10.0, 1.5);
  EXPECT_EQ(server.out().find("SOC watchdog"), std::string::npos) << server.out();
}

// Both watchdogs of one session over a minute: their checks run at its start, then every 5 s
// (off-route) and 30 s (state of charge). The vehicle halfway along the route moves sideways
// and its state of charge changes between checks.
TEST(NavigationEndToEnd, WatchdogsAlertAndReArm) {
  RunningServer server;
  wait_for_subscribers(server);
  auto& node = server.compute_node();
  const double lat = kLat + 0.05;
  const auto move_east = [&](double metres) {
    node.feed(ComputeStream::kGps,
              test_support::gps_message(lat, kLon + test_support::metres_east(lat, metres)));
  };
  const auto set_soc = [&](double soc) {
    node.feed(ComputeStream::kTelemetry, test_support::telemetry_message(soc));
  };
  move_east(100.0);
  set_soc(12.0);
  std::this_thread::sleep_for(500ms);

  StartNavigationRequest request = test_support::navigation_request(kLat, kLon, 101, 11'119.0);
  request.mutable_initial_route()->set_total_energy_wh(2000.0);
  request.mutable_initial_route()->set_arrival_soc_percent(50.0);
  NavigationClient client(server.channel(), request);
  ASSERT_TRUE(client.wait_for_updates(1, 5s));
  const auto start = client.updates().front().at;
  const auto at = [&](std::chrono::milliseconds offset) { std::this_thread::sleep_until(start + offset); };
  // Off-route checks at 0, 5 and 10 s beyond 75 m: the alert. 15 s within the band, 20 s beyond
  // again: no alert, as the band does not re-arm. 25 s within half: re-armed. 30, 35, 40 s
  // beyond: the second alert. State of charge: low at 0 s (alert), back on plan at 30 s
  // (re-armed), low again at 60 s (second alert).
  at(12'500ms);
  move_east(50.0);
  set_soc(56.0);
  at(17'500ms);
  move_east(100.0);
  at(22'500ms);
  move_east(20.0);
  at(27'500ms);
  move_east(100.0);
  at(45'000ms);
  set_soc(12.0);
  at(62'000ms);

  std::vector<double> reroutes;
  std::vector<double> replans;
  for (const auto& received : client.updates()) {
    const double seconds = std::chrono::duration<double>(received.at - start).count();
    if (received.update.update_kind() == 2) reroutes.push_back(seconds);
    if (received.update.update_kind() == 3) replans.push_back(seconds);
  }
  std::string trace;
  for (const auto& received : client.updates()) {
    trace += fmt::format("{:.2f}s kind {} remaining {:.0f}\n",
                         std::chrono::duration<double>(received.at - start).count(),
                         received.update.update_kind(), received.update.remaining_distance_m());
  }
  ASSERT_EQ(reroutes.size(), 2u) << testing::PrintToString(reroutes) << trace << server.process().out();
  EXPECT_NEAR(reroutes[0], 10.0, 1.5);
  EXPECT_NEAR(reroutes[1], 40.0, 1.5);
  ASSERT_EQ(replans.size(), 2u) << testing::PrintToString(replans);
  EXPECT_NEAR(replans[0], 0.0, 1.5);
  EXPECT_NEAR(replans[1], 60.0, 1.5);

  const std::string out = server.process().out();
  EXPECT_EQ(occurrences(out,
                        "Off-route watchdog: 100 m off polyline for 3 consecutive ticks (threshold 75 m), "
                        "emitting reroute"),
            2u);
  const double fraction = (11'119.0 - ventaro_routing::haversine_m(kLat, kLon, lat, kLon)) / 11'119.0;
  // The plan has no legs: the forecast assumes the vehicle's battery, the default one here.
  const double predicted =
      12.0 - 2000.0 * fraction / (NavWatchdogConfig{}.battery_capacity_kwh * 1000.0) * 100.0;
  EXPECT_EQ(
      occurrences(out, fmt::format("SOC watchdog: predicted arrival {:.1f}% (planned 50.0%, drift {:+.1f}%, "
                                   "reserve floor 10.0%) \u2014 emitting charge re-plan",
                                   predicted, predicted - 50.0)),
      2u)
      << out;
  EXPECT_TRUE(test_support::stop_navigation(server.channel()).ok());
}

// Snapshot changes enough to fill a session's queue when nobody reads.
void feed_fixes(RunningServer& server, int count) {
  for (int i = 0; i < count; ++i) {
    server.compute_node().feed(ComputeStream::kGps, test_support::gps_message(kLat + 0.00001 * i, kLon));
    std::this_thread::sleep_for(5ms);
  }
}

// Threads of navigation sessions and of their streams.
int navigation_threads(pid_t pid) {
  return test_support::threads_named(pid, nav_session_thread_name) +
         test_support::threads_named(pid, navigation_stream_thread_name);
}

// Every thread but those of gRPC core's executors, whose pools take on a thread while busy and
// keep it for the life of the process.
int threads_beside_grpc_executors(pid_t pid) {
  return test_support::process_usage(pid).threads - test_support::threads_named(pid, "default-executo") -
         test_support::threads_named(pid, "resolver-execut");
}

// Waits until `count` gives at most `limit`.
bool falls_to(const std::function<int()>& count, int limit, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (count() > limit) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool threads_back_to(pid_t pid, int threads, std::chrono::seconds timeout) {
  return falls_to([&] { return test_support::process_usage(pid).threads; }, threads, timeout);
}

// A client that stops reading: the transport's window and then the session's queue fill up and
// the session waits in its send. StopNavigation answers at once and the session ends at once;
// the client, reading on, finds its stream ended.
TEST(NavigationEndToEnd, AClientThatStopsReadingIsLetGoWhenItsSessionIsStopped) {
  RunningServer server;
  wait_for_subscribers(server);
  StartNavigationRequest request = trip();
  // Large updates (about 2 MB each), so that the transport's window fills after a few of them.
  test_support::add_long_street_names(request, 10, 200'000);
  test_support::StalledNavigationClient client(server.channel(), request, 1);
  ASSERT_TRUE(client.wait_for_reads(5s));
  feed_fixes(server, 100);

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(test_support::stop_navigation(server.channel()).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_TRUE(server.process().wait_for_out("Navigation session cancelled", 2s)) << server.process().out();

  client.read_on();
  EXPECT_TRUE(client.wait_for_end(5s));
}

// A dozen clients that stop reading, each replaced by the next, then StopNavigation, all with
// the largest plan a request carries (4 MB of street names, in every update). Each replaced
// session and its call end at once; the server's memory stays within tens of megabytes
// throughout, and its threads and memory come back to where they were.
TEST(NavigationEndToEnd, ClientsThatStopReadingLeaveNothingBehindOnceReplacedOrStopped) {
  RunningServer server;
  wait_for_subscribers(server);
  const pid_t pid = server.process().pid();
  // Its updates, with ten names and the next instruction, are above gRPC's default 4 MiB.
  grpc::ChannelArguments arguments;
  arguments.SetMaxReceiveMessageSize(-1);
  const auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server.port()),
                                                 grpc::InsecureChannelCredentials(), arguments);
  StartNavigationRequest request = trip();
  test_support::add_long_street_names(request, 10, 400'000);
  ASSERT_LE(request.ByteSizeLong(), 4u * 1024 * 1024);
  {
    NavigationClient warm_up(channel, request);
    ASSERT_TRUE(warm_up.wait_for_updates(2, 5s));
  }
  EXPECT_TRUE(test_support::stop_navigation(channel).ok());
  std::this_thread::sleep_for(1s);
  const auto before = test_support::process_usage(pid);
  // gRPC's own pools may grow by a thread or two meanwhile.
  constexpr int grpc_threads_slack = 4;

  std::vector<std::unique_ptr<test_support::StalledNavigationClient>> clients;
  long one_client_kib = 0;
  long peak_kib = before.rss_kib;
  for (int i = 0; i < 12; ++i) {
    clients.push_back(std::make_unique<test_support::StalledNavigationClient>(channel, request, 1));
    ASSERT_TRUE(clients.back()->wait_for_reads(10s)) << i;
    feed_fixes(server, 40);
    const long now_kib = test_support::process_usage(pid).rss_kib;
    if (i == 0) one_client_kib = now_kib - before.rss_kib;
    peak_kib = std::max(peak_kib, now_kib);
    // The replaced session and its call are gone: only the current one's two threads remain.
    ASSERT_TRUE(falls_to([&] { return navigation_threads(pid); }, 2, 2s))
        << i << ": " << test_support::thread_names(pid);
    ASSERT_EQ(navigation_threads(pid), 2) << i << ": " << test_support::thread_names(pid);
    ASSERT_TRUE(threads_back_to(pid, before.threads + 2 + grpc_threads_slack, 2s))
        << i << ": " << before.threads << " before: " << test_support::thread_names(pid);
  }
  EXPECT_TRUE(test_support::stop_navigation(channel).ok());
  EXPECT_TRUE(falls_to([&] { return navigation_threads(pid); }, 0, 2s)) << test_support::thread_names(pid);
  EXPECT_TRUE(threads_back_to(pid, before.threads + grpc_threads_slack, 2s))
      << before.threads << " before: " << test_support::thread_names(pid);
  std::printf("resident %ld KiB before, %ld KiB more with one client, peak %ld KiB\n", before.rss_kib,
              one_client_kib, peak_kib);
#if !defined(__SANITIZE_ADDRESS__)  // its allocator holds freed memory in its quarantine
  constexpr long mib = 1024;
  EXPECT_LE(one_client_kib, 64 * mib);
  // Replaced sessions do not add up; malloc keeps some freed memory until it is trimmed.
  EXPECT_LE(peak_kib, before.rss_kib + 192 * mib);
  const double settled_limit_mb = static_cast<double>(before.rss_kib) / mib + 32.0;
  EXPECT_LE(test_support::resident_memory_settling_to(pid, settled_limit_mb, 10s), settled_limit_mb);
#endif
}

// Sessions replaced one after another, each by a new client: once they have ended, the server
// has as many threads as before.
TEST(NavigationEndToEnd, ReplacedSessionsLeaveNoThreadBehind) {
  RunningServer server;
  auto channel = server.channel();
  { NavigationClient warm_up(channel, trip()); }
  EXPECT_TRUE(test_support::stop_navigation(channel).ok());
  std::this_thread::sleep_for(1s);
  const pid_t pid = server.process().pid();
  const auto before = test_support::process_usage(pid);
  const int before_beside_executors = threads_beside_grpc_executors(pid);

  std::unique_ptr<NavigationClient> current;
  for (int i = 0; i < 200; ++i) {
    auto next = std::make_unique<NavigationClient>(channel, trip());
    ASSERT_TRUE(next->wait_for_updates(1, 5s));
    if (current) {
      const auto end = current->wait_for_end(5s);
      ASSERT_TRUE(end);
      EXPECT_TRUE(end->ok());
    }
    current = std::move(next);
  }
  EXPECT_TRUE(test_support::stop_navigation(channel).ok());
  ASSERT_TRUE(current->wait_for_end(5s));
  current.reset();

  EXPECT_TRUE(falls_to([&] { return navigation_threads(pid); }, 0, 10s)) << test_support::thread_names(pid);
  EXPECT_TRUE(falls_to([&] { return threads_beside_grpc_executors(pid); }, before_beside_executors, 10s))
      << before_beside_executors << " before: " << test_support::thread_names(pid);
  const auto after = test_support::process_usage(pid);
  std::printf("threads %d -> %d, resident %ld KiB -> %ld KiB\n", before.threads, after.threads,
              before.rss_kib, after.rss_kib);
}

}  // namespace
}  // namespace torvi_router
