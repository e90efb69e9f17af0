// The arrival forecast and the instruction window of live navigation through the real
// executable: a vehicle file of the test's own, gRPC's generated client, and the test compute
// node streaming GPS and telemetry to the server.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "navigation_client.hpp"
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

// The charge left after `metres`, spending `rate` times what the plan expects, as the vehicle
// reports it: to a tenth of a point.
double soc_after(double metres, double rate) {
  const double soc = kDepartureSoc - rate * (kDepartureSoc - kPlannedArrivalSoc) * metres / trip_m();
  return std::round(soc * 10.0) / 10.0;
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

// Four times the planned consumption over the first fifth of the trip: the forecast drifts
// 24 points below the plan, and the check at the session's start sends the charge re-plan.
TEST_F(ForecastEndToEnd, ChargeFallingFourTimesFasterThanPlannedGetsItsReplan) {
  const double fifth = trip_m() / 5.0;
  place(fifth, soc_after(fifth, 4.0));
  std::this_thread::sleep_for(500ms);
  NavigationClient client(server_.channel(), thirty_km_trip());
  ASSERT_TRUE(
      server_.wait_for_out("SOC watchdog: predicted arrival 28.0% (planned 52.0%, drift -24.0%, "
                           "reserve floor 10.0%) \u2014 emitting charge re-plan",
                           5s))
      << server_.out();
  const auto replans = [&] {
    std::vector<NavigationUpdate> found;
    for (const auto& received : client.updates()) {
      if (received.update.update_kind() == 3) found.push_back(received.update);
    }
    return found;
  };
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (replans().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  stop(client);
  const std::vector<NavigationUpdate> received = replans();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NEAR(received[0].predicted_arrival_soc_percent(), 28.0, 0.05);
  EXPECT_EQ(received[0].current_soc_percent(), 53.6);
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
