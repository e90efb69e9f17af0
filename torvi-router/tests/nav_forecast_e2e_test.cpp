// The arrival forecast and the instruction window of live navigation through the real
// executable: a vehicle file of the test's own, gRPC's generated client, and the test compute
// node streaming GPS and telemetry to the server.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "navigation_client.hpp"
#include "one_stop_trip.hpp"
#include "running_server.hpp"
#include "ventaro_routing/geo.hpp"

namespace torvi_router {
namespace {

using namespace std::chrono_literals;
using test_support::ComputeStream;
using test_support::NavigationClient;
using test_support::RunningServer;

constexpr double kLat = 48.0;
constexpr double kLon = 11.0;

// A trip of some 30 km north, planned for a 60 kWh battery: 4.8 kWh take it from 60 % to 52 %.
constexpr int kTripPoints = 271;
constexpr double kCapacityKwh = 60.0;
constexpr double kTripEnergyWh = 4800.0;
constexpr double kDepartureSoc = 60.0;
constexpr double kPlannedArrivalSoc = 52.0;

double metres_north(double metres) {
  return metres / ventaro_routing::haversine_m(kLat, kLon, kLat + 1.0, kLon);
}

double trip_m() { return ventaro_routing::haversine_m(kLat, kLon, kLat + 0.001 * (kTripPoints - 1), kLon); }

StartNavigationRequest thirty_km_trip() {
  return test_support::navigation_request(kLat, kLon, kTripPoints, trip_m(),
                                          {.time_s = 1800.0,
                                           .energy_wh = kTripEnergyWh,
                                           .arrival_soc_percent = kPlannedArrivalSoc,
                                           .departure_soc_percent = kDepartureSoc});
}

double tenths(double soc) { return std::round(soc * 10.0) / 10.0; }

// The charge left after `metres`, spending `rate` times what the plan expects, as the vehicle
// reports it: to a tenth of a point.
double soc_after(double metres, double rate) {
  return tenths(kDepartureSoc - rate * (kDepartureSoc - kPlannedArrivalSoc) * metres / trip_m());
}

test_support::ServerOptions with_vehicle(const test_support::TempDir& dir) {
  const auto vehicle = dir.write("car.yaml", "battery_capacity_kwh: " + std::to_string(kCapacityKwh) + "\n");
  test_support::ServerOptions options;
  options.extra_args = {"--vehicle", (vehicle.parent_path() / "car").string()};
  return options;
}

class ForecastEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.wait_for_subscribers(20s)); }

  // The vehicle `metres` along the trip and `east` metres beside it, with its ignition on.
  void place(double metres, double soc, double east = 0.0) {
    const double lat = kLat + metres_north(metres);
    server_.compute_node().feed(ComputeStream::kGps,
                                test_support::gps_message(lat, kLon + test_support::metres_east(lat, east)));
    server_.compute_node().feed(ComputeStream::kTelemetry, test_support::telemetry_message(soc));
  }

  // Ends the current session and returns what its client received.
  std::vector<test_support::ReceivedUpdate> stop(NavigationClient& client) {
    EXPECT_TRUE(test_support::stop_navigation(server_.channel()).ok());
    EXPECT_TRUE(client.wait_for_end(5s));
    return client.updates();
  }

  const test_support::TempDir dir_;
  RunningServer server_{with_vehicle(dir_)};
};

// A session started at the plan's departure charge: its state-of-charge check runs at once,
// with the vehicle standing at the start (its fixes a few metres apart), and again in a second
// session once the vehicle has driven its first kilometre at the planned rate.
TEST_F(ForecastEndToEnd, AtThePlannedRateTheForecastHoldsAndNoReplanIsSent) {
  place(0.0, kDepartureSoc);
  std::this_thread::sleep_for(500ms);
  std::vector<test_support::ReceivedUpdate> updates;
  {
    NavigationClient client(server_.channel(), thirty_km_trip());
    struct Fix {
      double north;
      double east;
    };
    for (const Fix fix : {Fix{5.0, 3.0}, Fix{-3.0, -2.0}, Fix{8.0, 0.0}, Fix{2.0, 4.0}, Fix{0.0, -1.0}}) {
      std::this_thread::sleep_for(300ms);
      place(fix.north, kDepartureSoc, fix.east);
    }
    for (int step = 1; step <= 10; ++step) {
      std::this_thread::sleep_for(150ms);
      place(100.0 * step, soc_after(100.0 * step, 1.0));
    }
    std::this_thread::sleep_for(300ms);
    updates = stop(client);
  }
  std::this_thread::sleep_for(300ms);
  NavigationClient at_one_km(server_.channel(), thirty_km_trip());
  std::this_thread::sleep_for(1500ms);
  for (const auto& received : stop(at_one_km)) updates.push_back(received);

  ASSERT_GE(updates.size(), 10u);
  std::size_t replans = 0;
  double worst_drift = 0.0;
  for (const auto& received : updates) {
    if (received.update.update_kind() == 3) ++replans;
    const double drift = received.update.predicted_arrival_soc_percent() - kPlannedArrivalSoc;
    if (std::fabs(drift) > std::fabs(worst_drift)) worst_drift = drift;
  }
  EXPECT_EQ(replans, 0u);
  EXPECT_LT(std::fabs(worst_drift), 1.0) << worst_drift;
  EXPECT_EQ(updates.back().update.current_soc_percent(), soc_after(1000.0, 1.0));
  EXPECT_EQ(server_.out().find("SOC watchdog"), std::string::npos) << server_.out();
}

// A plan the planner accepts arriving at 8 %, above the 5 % reserve: 31.2 kWh of the battery
// over the 30 km. A vehicle that follows it, standing at the start and then driving its first
// kilometre at the planned rate, gets no charge re-plan.
TEST_F(ForecastEndToEnd, APlanArrivingAtEightPercentFollowedExactlyGetsNoReplan) {
  constexpr double kArrival = 8.0;
  const auto planned_soc = [](double metres) {
    return tenths(kDepartureSoc - (kDepartureSoc - kArrival) * metres / trip_m());
  };
  place(0.0, kDepartureSoc);
  std::this_thread::sleep_for(500ms);
  NavigationClient client(server_.channel(),
                          test_support::navigation_request(kLat, kLon, kTripPoints, trip_m(),
                                                           {.time_s = 1800.0,
                                                            .energy_wh = 31'200.0,
                                                            .arrival_soc_percent = kArrival,
                                                            .departure_soc_percent = kDepartureSoc}));
  ASSERT_TRUE(client.wait_for_updates(1, 5s));
  for (int step = 1; step <= 10; ++step) {
    std::this_thread::sleep_for(100ms);
    place(100.0 * step, planned_soc(100.0 * step));
  }
  std::this_thread::sleep_for(300ms);
  const auto updates = stop(client);
  ASSERT_GE(updates.size(), 10u);
  for (const auto& received : updates) {
    EXPECT_EQ(received.update.update_kind(), 1);
    EXPECT_NEAR(received.update.predicted_arrival_soc_percent(), kArrival, 0.3);
  }
  EXPECT_EQ(server_.out().find("SOC watchdog"), std::string::npos) << server_.out();
}

// A trip of some 135 km north for the 60 kWh battery, planned at 62 %: 24 kWh take it to 22 %.
constexpr int kLongTripPoints = 1211;
constexpr double kLongTripEnergyWh = 24'000.0;

double long_trip_m() {
  return ventaro_routing::haversine_m(kLat, kLon, kLat + 0.001 * (kLongTripPoints - 1), kLon);
}

// Four times the planned consumption from the session's first reading: the vehicle starts at
// 60 % on a plan made at 62 %, and has spent 48 points once it is 30 % along, where the plan
// puts 12 % of the battery. From there the capacity is estimated from the drop in the session,
// 7.2 kWh for 48 points (15 kWh): the check 30 s after the start sends the one charge re-plan.
TEST_F(ForecastEndToEnd, ChargeFallingFourTimesFasterThanPlannedGetsItsReplan) {
  const StartNavigationRequest request =
      test_support::navigation_request(kLat, kLon, kLongTripPoints, long_trip_m(),
                                       {.time_s = 5400.0,
                                        .energy_wh = kLongTripEnergyWh,
                                        .arrival_soc_percent = 22.0,
                                        .departure_soc_percent = 62.0});
  const auto four_times_drained = [](int point) {
    return std::round((60.0 - 4.0 * 40.0 * point / (kLongTripPoints - 1)) * 10.0) / 10.0;
  };
  place(0.0, 60.0);
  std::this_thread::sleep_for(500ms);
  NavigationClient client(server_.channel(), request);
  ASSERT_TRUE(client.wait_for_updates(1, 5s));
  const auto start = client.updates().front().at;
  constexpr int kDrivenPoints = (kLongTripPoints - 1) * 3 / 10;
  std::vector<int> driven;
  for (int point = 20; point < kDrivenPoints; point += 20) driven.push_back(point);
  driven.push_back(kDrivenPoints);
  for (const int point : driven) {
    std::this_thread::sleep_for(100ms);
    place(ventaro_routing::haversine_m(kLat, kLon, kLat + 0.001 * point, kLon), four_times_drained(point));
  }
  ASSERT_EQ(four_times_drained(kDrivenPoints), 12.0);
  EXPECT_TRUE(
      server_.wait_for_out("SOC watchdog: predicted arrival -100.0% (planned 22.0%, drift -122.0%, "
                           "reserve floor 10.0%) \u2014 emitting charge re-plan",
                           40s))
      << server_.out();
  std::this_thread::sleep_for(500ms);
  const std::vector<test_support::ReceivedUpdate> replans = test_support::updates_of_kind(stop(client), 3);
  ASSERT_EQ(replans.size(), 1u);
  EXPECT_GT(replans[0].at - start, 29s);
  EXPECT_NEAR(replans[0].update.predicted_arrival_soc_percent(), -100.0, 0.05);
  EXPECT_EQ(replans[0].update.current_soc_percent(), 12.0);
}

// Short of a tenth of the battery, two vehicles on two servers at once, each checked at the
// start and 30 s later:
// - the short trip: 28.9 km planned from 60 % to 51.1 % (5.34 kWh), driven to a fifth while
//   the charge falls four times as fast, to 52.9 % where the plan spends 1.78 points. The 7.1
//   points spent are beyond what reading noise explains, so they tell the capacity: at that
//   rate the vehicle arrives at 24.5 %, and the check 30 s on sends the charge re-plan;
// - the long trip, 135 km from 60 %, driven as planned to a fifth with whole-number readings
//   1.5 points off either way (seeded), the first one high and the last ones low: no alert.
TEST_F(ForecastEndToEnd, OnAShortStretchADrainNoReadingNoiseExplainsGetsItsReplan) {
  constexpr int kShortPoints = 261;
  const double short_m = ventaro_routing::haversine_m(kLat, kLon, kLat + 0.001 * (kShortPoints - 1), kLon);
  const StartNavigationRequest short_trip = test_support::navigation_request(
      kLat, kLon, kShortPoints, short_m,
      {.time_s = 1700.0, .energy_wh = 5340.0, .arrival_soc_percent = 51.1, .departure_soc_percent = 60.0});
  const StartNavigationRequest long_trip =
      test_support::navigation_request(kLat, kLon, kLongTripPoints, long_trip_m(),
                                       {.time_s = 5400.0,
                                        .energy_wh = kLongTripEnergyWh,
                                        .arrival_soc_percent = 20.0,
                                        .departure_soc_percent = 60.0});
  RunningServer long_server{with_vehicle(dir_)};
  ASSERT_TRUE(long_server.wait_for_subscribers(20s));
  const auto place_long = [&](int point, double soc) {
    long_server.compute_node().feed(ComputeStream::kGps,
                                    test_support::gps_message(kLat + 0.001 * point, kLon));
    long_server.compute_node().feed(ComputeStream::kTelemetry, test_support::telemetry_message(soc));
  };
  std::mt19937 rng(27);
  std::uniform_real_distribution<double> jitter(-1.5, 1.5);
  const auto long_reading = [&](int point, double off) {
    return std::round(60.0 - 40.0 * point / (kLongTripPoints - 1) + off);
  };
  place(0.0, 60.0);
  place_long(0, long_reading(0, 1.5));
  std::this_thread::sleep_for(500ms);
  NavigationClient short_client(server_.channel(), short_trip);
  NavigationClient long_client(long_server.channel(), long_trip);
  ASSERT_TRUE(short_client.wait_for_updates(1, 5s));
  const auto start = short_client.updates().front().at;
  constexpr int kShortFifth = (kShortPoints - 1) / 5;
  constexpr int kLongFifth = (kLongTripPoints - 1) / 5;
  const auto short_soc = [&](int point) { return tenths(60.0 - 4.0 * 8.9 * point / (kShortPoints - 1)); };
  for (int step = 1; step <= 20; ++step) {
    std::this_thread::sleep_for(100ms);
    const int short_point = kShortFifth * step / 20;
    place(ventaro_routing::haversine_m(kLat, kLon, kLat + 0.001 * short_point, kLon), short_soc(short_point));
    place_long(kLongFifth * step / 20, long_reading(kLongFifth * step / 20, step < 20 ? jitter(rng) : -1.5));
  }
  ASSERT_EQ(short_soc(kShortFifth), 52.9);
  ASSERT_EQ(long_reading(kLongFifth, -1.5), 51.0);
  EXPECT_TRUE(server_.wait_for_out(
      "SOC watchdog: predicted arrival 24.5% (planned 51.1%, drift -26.6%, reserve floor 10.0%) \u2014 "
      "emitting charge re-plan",
      35s))
      << server_.out();
  std::this_thread::sleep_until(start + 31s);
  const std::vector<test_support::ReceivedUpdate> replans =
      test_support::updates_of_kind(stop(short_client), 3);
  ASSERT_EQ(replans.size(), 1u);
  EXPECT_NEAR(std::chrono::duration<double>(replans[0].at - start).count(), 30.0, 1.5);
  EXPECT_NEAR(replans[0].update.predicted_arrival_soc_percent(), 24.5, 0.05);
  EXPECT_TRUE(test_support::stop_navigation(long_server.channel()).ok());
  ASSERT_TRUE(long_client.wait_for_end(5s));
  const auto long_updates = long_client.updates();
  EXPECT_GT(long_updates.back().at - start, 30s);
  for (const auto& received : long_updates) EXPECT_EQ(received.update.update_kind(), 1);
  EXPECT_EQ(long_server.out().find("SOC watchdog"), std::string::npos) << long_server.out();
}

// A plan made 2 points above the vehicle's charge, which has just set off: the forecast counts
// from the vehicle's own charge with its battery, 2 points below the plan, and sends no alert.
TEST_F(ForecastEndToEnd, APlanMadeTwoPointsAboveTheChargePredictsTwoPointsLess) {
  place(9.0, 60.0);
  std::this_thread::sleep_for(500ms);
  NavigationClient client(server_.channel(),
                          test_support::navigation_request(kLat, kLon, kTripPoints, trip_m(),
                                                           {.time_s = 1800.0,
                                                            .energy_wh = kTripEnergyWh,
                                                            .arrival_soc_percent = kPlannedArrivalSoc + 2.0,
                                                            .departure_soc_percent = kDepartureSoc + 2.0}));
  ASSERT_TRUE(client.wait_for_updates(3, 5s));
  std::this_thread::sleep_for(1s);
  const auto updates = stop(client);
  for (std::size_t i = 1; i < updates.size(); ++i) {
    EXPECT_EQ(updates[i].update.update_kind(), 1);
    EXPECT_NEAR(updates[i].update.predicted_arrival_soc_percent(), kPlannedArrivalSoc, 0.05);
  }
  EXPECT_EQ(server_.out().find("SOC watchdog"), std::string::npos) << server_.out();
}

// A trip with one charging stop: 400 points north (0.001° apart), a side road 3 points east to
// the station and back, 399 points north to the destination. The plan leaves at 20 %, reaches
// the station at 8 %, charges to 80 % and arrives at 68 %: 7.2 kWh a leg, 12 points of the
// 60 kWh battery.
struct StopTrip : test_support::OneStopTrip {
  static constexpr std::size_t kStation = 402;
  static constexpr std::size_t kPoints = 805;
  static constexpr double kDepartureSoc = 20.0;
  static constexpr double kStopArrivalSoc = 8.0;
  static constexpr double kStopDepartureSoc = 80.0;
  static constexpr double kArrivalSoc = 68.0;

  StopTrip() : OneStopTrip(points(), kStation, kStopDepartureSoc, kCapacityKwh, charge_at) {}

  [[nodiscard]] StartNavigationRequest request() const {
    StartNavigationRequest request;
    *request.mutable_initial_route() = plan();
    return request;
  }

 private:
  static std::vector<Point> points() {
    std::vector<Point> points;
    for (int i = 0; i < 400; ++i) points.push_back({kLat + 0.001 * i, kLon});
    const double junction_lat = points.back().lat;
    for (const int east : {1, 2, 3, 2, 1, 0}) points.push_back({junction_lat, kLon + 0.001 * east});
    for (int north = 1; north <= 399; ++north) points.push_back({junction_lat + 0.001 * north, kLon});
    return points;
  }

  // Both legs are as long: 399 segments along the road and 3 on the side road.
  static double charge_at(const OneStopTrip& trip, std::size_t point) {
    const double leg_m = trip.stop_m();
    if (point <= kStation) return kDepartureSoc - 12.0 * trip.along_m(point) / leg_m;
    return kStopDepartureSoc - 12.0 * (trip.along_m(point) - leg_m) / leg_m;
  }
};

class StopForecastEndToEnd : public ForecastEndToEnd {
 protected:
  // The vehicle at a point of the trip, its ignition on.
  void place_at(std::size_t point, double soc, bool charging = false) {
    const StopTrip::Point& at = trip_.point(point);
    server_.compute_node().feed(ComputeStream::kGps, test_support::gps_message(at.lat, at.lon));
    server_.compute_node().feed(ComputeStream::kTelemetry,
                                test_support::telemetry_message(soc, true, charging));
  }

  const StopTrip trip_;
};

// Standing at the start at the plan's departure charge, its fixes a few metres apart: the
// station is reached at the plan's 8 %, so no charge re-plan, and every update predicts the
// plan's arrival.
TEST_F(StopForecastEndToEnd, AtTheStartOfATripWithAStopNoReplanAndThePlansArrival) {
  place_at(0, StopTrip::kDepartureSoc);
  std::this_thread::sleep_for(500ms);
  NavigationClient client(server_.channel(), trip_.request());
  struct Fix {
    double north;
    double east;
  };
  for (const Fix fix : {Fix{5.0, 3.0}, Fix{-3.0, -2.0}, Fix{8.0, 0.0}, Fix{0.0, -1.0}}) {
    std::this_thread::sleep_for(300ms);
    place(fix.north, StopTrip::kDepartureSoc, fix.east);
  }
  std::this_thread::sleep_for(300ms);
  const auto updates = stop(client);
  ASSERT_GE(updates.size(), 5u);
  for (const auto& received : updates) {
    EXPECT_EQ(received.update.update_kind(), 1);
    EXPECT_NEAR(received.update.predicted_arrival_soc_percent(), StopTrip::kArrivalSoc, 1.0);
  }
  EXPECT_EQ(server_.out().find("SOC watchdog"), std::string::npos) << server_.out();
}

// The whole trip as planned, in one session: to the station, waiting there for a charger,
// charging to the plan's 80 %, back to the road and on to the destination. The state-of-charge
// checks run at the start and 30 s later on the last leg; neither sends an alert. Up to the
// charge the updates predict the plan's arrival; while charging they take the vehicle to leave
// with the plan's departure charge, so they predict it too; from the unplugging on the stop is
// behind the vehicle, and they forecast the arrival from the live charge over the rest of the trip.
TEST_F(StopForecastEndToEnd, DrivingTheTripAsPlannedThroughItsStopSendsNoAlert) {
  place_at(0, StopTrip::kDepartureSoc);
  std::this_thread::sleep_for(500ms);
  NavigationClient client(server_.channel(), trip_.request());
  ASSERT_TRUE(client.wait_for_updates(1, 5s));
  const auto start = client.updates().front().at;
  std::vector<std::size_t> first_leg;
  for (std::size_t point = 8; point < 400; point += 8) first_leg.push_back(point);
  for (std::size_t point = 400; point <= StopTrip::kStation; ++point) first_leg.push_back(point);
  for (const std::size_t point : first_leg) {
    std::this_thread::sleep_for(100ms);
    place_at(point, tenths(trip_.planned_soc(point)));
  }
  std::this_thread::sleep_for(1s);  // waiting for a free charger
  // Charging: every figure in between is one no other phase reports.
  for (const double soc : {25.0, 35.0, 45.0, 55.0, 65.0}) {
    std::this_thread::sleep_for(200ms);
    place_at(StopTrip::kStation, soc, /*charging=*/true);
  }
  std::this_thread::sleep_for(200ms);
  place_at(StopTrip::kStation, StopTrip::kStopDepartureSoc);
  std::vector<std::size_t> last_leg{403, 404, 405};
  for (std::size_t point = 413; point < StopTrip::kPoints; point += 8) last_leg.push_back(point);
  last_leg.push_back(StopTrip::kPoints - 1);
  const auto step = (start + 32s - std::chrono::steady_clock::now()) / last_leg.size();
  for (const std::size_t point : last_leg) {
    std::this_thread::sleep_for(step);
    place_at(point, tenths(trip_.planned_soc(point)));
  }
  std::this_thread::sleep_until(start + 33s);
  const auto updates = stop(client);

  // The updates by phase, told apart by the charge they show, with the range of their forecasts.
  struct Phase {
    std::size_t updates = 0;
    double lowest = std::numeric_limits<double>::max();
    double highest = std::numeric_limits<double>::lowest();
    void add(double predicted) {
      ++updates;
      lowest = std::min(lowest, predicted);
      highest = std::max(highest, predicted);
    }
  };
  Phase to_the_stop;
  Phase charging;
  Phase after_the_stop;
  for (const auto& received : updates) {
    const NavigationUpdate& update = received.update;
    EXPECT_EQ(update.update_kind(), 1);
    const double soc = update.current_soc_percent();
    const double predicted = update.predicted_arrival_soc_percent();
    if (soc > StopTrip::kDepartureSoc + 0.05 && soc < StopTrip::kArrivalSoc - 0.05) {
      charging.add(predicted);
      EXPECT_NEAR(predicted, StopTrip::kArrivalSoc, 1e-6) << soc;
    } else if (soc >= StopTrip::kArrivalSoc - 0.05) {
      after_the_stop.add(predicted);
      EXPECT_NEAR(predicted, StopTrip::kArrivalSoc, 1.0) << soc;
    } else {
      to_the_stop.add(predicted);
      EXPECT_EQ(predicted, trip_.plan().arrival_soc_percent()) << soc;
    }
  }
  std::printf(
      "predicted arrival: to the stop %zu updates %.3f..%.3f, charging %zu updates %.3f..%.3f, after "
      "the stop %zu updates %.3f..%.3f\n",
      to_the_stop.updates, to_the_stop.lowest, to_the_stop.highest, charging.updates, charging.lowest,
      charging.highest, after_the_stop.updates, after_the_stop.lowest, after_the_stop.highest);
  EXPECT_GE(charging.updates, 5u);
  EXPECT_GE(after_the_stop.updates, 40u);
  EXPECT_GT(updates.back().at - start, 31s);
  EXPECT_EQ(server_.out().find("watchdog:"), std::string::npos) << server_.out();
}

// Plugged in at the station with the plan's 8 %: while it charges the vehicle is taken to leave
// with the plan's 80 %, so the updates predict the plan's arrival, never the negative charge
// that the 8 % would leave; unplugged at 80 %, the live charge says the same.
TEST_F(StopForecastEndToEnd, WhileChargingAtTheStopTheUpdatesPredictThePlansArrival) {
  place_at(StopTrip::kStation, StopTrip::kStopArrivalSoc);
  std::this_thread::sleep_for(500ms);
  NavigationClient client(server_.channel(), trip_.request());
  ASSERT_TRUE(client.wait_for_updates(1, 5s));
  for (const double soc : {8.0, 8.4, 12.0, 30.0, 55.0, 79.9}) {
    std::this_thread::sleep_for(200ms);
    place_at(StopTrip::kStation, soc, /*charging=*/true);
  }
  std::this_thread::sleep_for(200ms);
  place_at(StopTrip::kStation, StopTrip::kStopDepartureSoc);
  std::this_thread::sleep_for(300ms);
  const auto updates = stop(client);
  ASSERT_GE(updates.size(), 8u);
  for (const auto& received : updates) {
    EXPECT_EQ(received.update.update_kind(), 1);
    EXPECT_NEAR(received.update.predicted_arrival_soc_percent(), StopTrip::kArrivalSoc, 1e-6)
        << received.update.current_soc_percent();
  }
  EXPECT_EQ(server_.out().find("watchdog:"), std::string::npos) << server_.out();
}

// Four times the planned consumption on the way to the station: a quarter of the first leg
// has taken the charge to 8 %, and the 9 points the plan puts on the rest of it take the
// forecast at the station below 0 %. The floor at a stop the plan reaches at 8 % is 3 %; the
// check at the session's start sends the charge re-plan, and as the station is out of reach
// the updates predict the charge there.
TEST_F(StopForecastEndToEnd, ChargeFallingFourTimesFasterOnTheWayToTheStopGetsAReplan) {
  constexpr std::size_t kPoint = 100;
  const double soc = tenths(StopTrip::kDepartureSoc - 4.0 * 12.0 * trip_.along_m(kPoint) / trip_.stop_m());
  ASSERT_EQ(soc, 8.0);
  const double at_station = soc - 12.0 * (trip_.stop_m() - trip_.along_m(kPoint)) / trip_.stop_m();
  place_at(kPoint, soc);
  std::this_thread::sleep_for(500ms);
  NavigationClient client(server_.channel(), trip_.request());
  EXPECT_TRUE(server_.wait_for_out(
      fmt::format(
          "SOC watchdog: predicted arrival {:.1f}% at the next charging stop (planned 8.0%, drift {:+.1f}%, "
          "reserve floor 3.0%) \u2014 emitting charge re-plan",
          at_station, at_station - StopTrip::kStopArrivalSoc),
      5s))
      << server_.out();
  const auto has_replan = [&] {
    for (const auto& received : client.updates()) {
      if (received.update.update_kind() == 3) return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!has_replan() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  std::vector<NavigationUpdate> replans;
  for (const auto& received : stop(client)) {
    if (received.update.update_kind() == 3) replans.push_back(received.update);
  }
  ASSERT_EQ(replans.size(), 1u);
  EXPECT_NEAR(replans[0].predicted_arrival_soc_percent(), at_station, 1e-6);
  EXPECT_EQ(replans[0].current_soc_percent(), soc);
}

// A plan whose total falls short of its polyline: the window is read at the matched progress,
// not at the total.
TEST_F(ForecastEndToEnd, TheInstructionWindowPastAShortTotalFollowsTheMatchedProgress) {
  struct Case {
    double total_m;
    double vehicle_m;
    std::uint32_t next_id;
    double to_next_m;
  };
  // Maneuvers at 300, 800 and 1500 m.
  for (const Case c : {Case{1000.0, 1112.0, 3, 400.0}, Case{0.0, 556.0, 2, 200.0}}) {
    SCOPED_TRACE(c.total_m);
    StartNavigationRequest request = test_support::navigation_request(kLat, kLon, 21, c.total_m);
    std::uint32_t id = 0;
    for (const double along : {300.0, 800.0, 1500.0}) {
      ManeuverInstruction& maneuver = *request.mutable_initial_route()->add_maneuvers();
      maneuver.set_id(++id);
      maneuver.set_distance_along_route_m(along);
    }
    place(c.vehicle_m, kDepartureSoc);
    std::this_thread::sleep_for(500ms);
    NavigationClient client(server_.channel(), request);
    ASSERT_TRUE(client.wait_for_updates(2, 5s));
    const NavigationUpdate update = stop(client).back().update;
    EXPECT_EQ(update.next_maneuver_id(), c.next_id);
    EXPECT_EQ(update.distance_to_next_maneuver_m(), c.to_next_m);
    EXPECT_EQ(update.remaining_distance_m(), 0.0);
  }
}

}  // namespace
}  // namespace torvi_router
