/*
 * Tests the charge-stop chooser and its helpers on simulated routes made of 1 km edges, for a 10
 * kWh battery. pick_next_stop finds where the charge would fall below the reserve and returns one
 * of three results: Reached, a Commit to a station with its predicted arrival charge, or
 * Unreachable with a message. Forced stations are weighed against automatic ones.
 * reserve_crossing_m, predicted_arrival_soc_pct, pick_stop_before and trip_goes_on_from are
 * checked on the same figures, including non-finite inputs that must still produce an answer.
 */
#include "torvi_router/stop_choice.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace torvi_router::soc_forecast {
namespace {

// A 10 kWh battery with a 1 kWh reserve, started full.
constexpr ChargePlanParams kParams{
    .capacity_kwh = 10.0, .initial_soc_pct = 100.0, .reserve_pct = 10.0, .target_pct = 80.0};

// Edges of 1 km that each use `wh_per_km`.
std::vector<SimEdge> km_edges(int count, double wh_per_km) {
  // Each edge is 1000 m long and takes 40 s, so count edges make a route count km long.
  return std::vector<SimEdge>(count, SimEdge{.length_m = 1000.0, .time_s = 40.0, .energy_wh = wh_per_km});
}

// With 300 Wh per km from full, the charge falls below the reserve on the edge from 30 km.
const std::vector<SimEdge> kCriticalAt30 = km_edges(40, 300.0);

// Places a station km along the route with the given power. offset_m is its distance off the
// route, and the id also labels it as S<id>.
RouteStation station(double km, double power_kw, double offset_m = 100.0, std::int64_t id = 0) {
  RouteStation s;
  s.label = fmt::format("S{}", id);
  s.distance_along_m = km * 1000.0;
  s.power_kw = power_kw;
  s.offset_m = offset_m;
  s.charger_id = id;
  return s;
}

// Every forced station has id 99, 22 kW and offset 0, so a forced commit can be told apart from an
// automatic one.
RouteStation forced_station(double km) {
  RouteStation s = station(km, 22.0, 0.0, 99);
  s.forced = true;
  return s;
}

// Returns the Commit, or records a failure and returns a default Commit so the test can continue.
Commit expect_commit(const StopChoice& choice) {
  const auto* commit = std::get_if<Commit>(&choice);
  EXPECT_NE(commit, nullptr) << "not a commit";
  return commit != nullptr ? *commit : Commit{};
}

TEST(StopChoice, InTheReserveWindowTheMostPowerfulStationWins) {
  // Both stations lie in the window from 25 km up to the critical point at 30 km, and the 150 kW
  // station beats the 50 kW one.
  const std::vector stations{station(26, 50, 100, 1), station(27, 150, 100, 2)};
  const Commit commit = expect_commit(pick_next_stop(kParams, kCriticalAt30, stations, {}, 100.0));
  EXPECT_EQ(commit.station.charger_id, 2);
  EXPECT_FALSE(commit.forced);
  // 27 edges start before 27 km: 10000 - 27 × 300 Wh left.
  EXPECT_DOUBLE_EQ(commit.arrival_soc_pct, 19.0);
}

TEST(StopChoice, WithoutStationsInTheWindowTheFarthestBeforeTheCriticalPointWins) {
  // Nothing lies between 25 and 30 km, and 31 km is past the critical point. So the last station
  // before it, at 20 km, wins despite its lower power, arriving with 10000 - 20 × 300 = 4000 Wh,
  // which is 40 %.
  const std::vector stations{station(10, 300, 100, 1), station(20, 50, 100, 2), station(31, 300, 100, 3)};
  const Commit commit = expect_commit(pick_next_stop(kParams, kCriticalAt30, stations, {}, 100.0));
  EXPECT_EQ(commit.station.charger_id, 2);
  EXPECT_DOUBLE_EQ(commit.arrival_soc_pct, 40.0);
}

TEST(StopChoice, WindowBoundsAndTies) {
  struct Case {
    const char* name;
    std::vector<RouteStation> stations;
    std::int64_t chosen;
  };
  // The window runs from 25 km up to and including 30 km. At equal power the station nearer the
  // route wins, and on equal offsets the later one wins. In the fallback, two stations at the same
  // distance along the route give id 2, even with less power and a larger offset.
  const std::vector<Case> cases{
      {"window start counts", {station(25, 150, 100, 1), station(29, 50, 100, 2)}, 1},
      {"before the window start", {station(24.999, 150, 100, 1), station(29, 50, 100, 2)}, 2},
      {"critical point itself counts", {station(29, 50, 100, 1), station(30, 60, 100, 2)}, 2},
      {"beyond the critical point", {station(29, 50, 100, 1), station(30.001, 60, 100, 2)}, 1},
      {"equal power, later one nearer the route", {station(26, 50, 100, 1), station(27, 50, 80, 2)}, 2},
      {"equal power, later one as near", {station(26, 50, 100, 1), station(27, 50, 100, 2)}, 2},
      {"equal power, later one farther", {station(26, 50, 100, 1), station(27, 50, 120, 2)}, 1},
      {"fallback, equal distances", {station(20, 50, 100, 1), station(20, 22, 300, 2)}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expect_commit(pick_next_stop(kParams, kCriticalAt30, c.stations, {}, 100.0)).station.charger_id,
              c.chosen);
  }
}

TEST(StopChoice, EnoughChargeReachesTheEnd) {
  const std::vector stations{station(5, 150)};
  EXPECT_TRUE(
      std::holds_alternative<Reached>(pick_next_stop(kParams, km_edges(30, 300.0), stations, {}, 100.0)));
  // An empty edge list counts as reached at once.
  EXPECT_TRUE(std::holds_alternative<Reached>(pick_next_stop(kParams, {}, stations, {}, 100.0)));
}

TEST(StopChoice, ArrivalExactlyAtTheReserveIsNotCritical) {
  // 30 edges of 300 Wh leave exactly 1000 Wh.
  EXPECT_TRUE(std::holds_alternative<Reached>(pick_next_stop(kParams, km_edges(30, 300.0), {}, {}, 100.0)));
  // A 31st edge takes the charge to 700 Wh, which is below the 1000 Wh reserve.
  EXPECT_FALSE(std::holds_alternative<Reached>(pick_next_stop(kParams, km_edges(31, 300.0), {}, {}, 100.0)));
}

TEST(StopChoice, NoUsableStationIsUnreachable) {
  // A station at distance 0, where the vehicle has just charged, is never chosen.
  const std::vector stations{station(0, 150), station(31, 150)};
  // The station at 31 km lies past the critical point and the one at 0 km is excluded, so nothing
  // is left. The message states both distances in km.
  const auto choice = pick_next_stop(kParams, kCriticalAt30, stations, {}, 100.0);
  ASSERT_TRUE(std::holds_alternative<Unreachable>(choice));
  EXPECT_EQ(std::get<Unreachable>(choice).message,
            "No compatible charger reachable within 30 km from current position (critical at 30 km)");
}

TEST(StopChoice, StartAtTheReserveIsCriticalAtOnce) {
  const std::vector stations{station(2, 150)};
  // At 10 % the charge already equals the reserve, and at 5 % it is below it. Either way the first
  // edge takes it under the reserve, so the critical point is 0 km and the station at 2 km is out
  // of reach.
  for (const double soc : {10.0, 5.0}) {
    const auto choice = pick_next_stop(kParams, kCriticalAt30, stations, {}, soc);
    ASSERT_TRUE(std::holds_alternative<Unreachable>(choice));
    EXPECT_EQ(std::get<Unreachable>(choice).message,
              "No compatible charger reachable within 0 km from current position (critical at 0 km)");
  }
  // A forced station at the start is still honoured.
  const Commit commit =
      expect_commit(pick_next_stop(kParams, kCriticalAt30, stations, std::vector{forced_station(0)}, 10.0));
  EXPECT_TRUE(commit.forced);
  // A station at 0 km is reached with the starting charge unchanged.
  EXPECT_DOUBLE_EQ(commit.arrival_soc_pct, 10.0);
}

TEST(StopChoice, ForcedStationBeforeTheCriticalPointIsCommitted) {
  const std::vector stations{station(38, 150, 100, 1)};
  const std::vector forced{forced_station(40), forced_station(45)};
  // 150 Wh per km: critical on the edge from 60 km.
  const Commit commit = expect_commit(pick_next_stop(kParams, km_edges(80, 150.0), stations, forced, 100.0));
  EXPECT_TRUE(commit.forced);
  EXPECT_EQ(commit.station.charger_id, 99);
  EXPECT_DOUBLE_EQ(commit.arrival_soc_pct, 40.0);

  // Critical on the edge from 30 km: the automatic choice comes first.
  const std::vector early{station(27, 150, 100, 1)};
  // Here the critical point at 30 km comes before the forced station at 40 km, so the station at
  // 27 km is committed automatically.
  const Commit automatic = expect_commit(pick_next_stop(kParams, kCriticalAt30, early, forced, 100.0));
  EXPECT_FALSE(automatic.forced);
  EXPECT_EQ(automatic.station.charger_id, 1);
}

TEST(StopChoice, ForcedStationBeyondTheLastEdgeIsCommittedAtTheEnd) {
  const Commit commit =
      expect_commit(pick_next_stop(kParams, km_edges(10, 100.0), {}, std::vector{forced_station(25)}, 100.0));
  EXPECT_TRUE(commit.forced);
  EXPECT_DOUBLE_EQ(commit.arrival_soc_pct, 90.0);
  // Even with no edges at all, a forced station is committed.
  EXPECT_TRUE(expect_commit(pick_next_stop(kParams, {}, {}, std::vector{forced_station(3)}, 50.0)).forced);
}

TEST(StopChoice, ThePointWhereTheChargeFallsBelowARaisedReserve) {
  struct Case {
    const char* name;
    std::vector<SimEdge> edges;
    double soc;
    double extra_wh;
    double expected_m;
  };
  // extra_wh raises the threshold above the reserve. The result is in metres: the route's full
  // length when the charge never falls below, and 0 with no edges, a NaN charge, or a threshold of
  // 1000 + 9500 Wh above the 10000 Wh start.
  const std::vector<Case> cases{
      {"the critical point", kCriticalAt30, 100.0, 0.0, 30000.0},
      // 10000 - 28 × 300 Wh is below 1000 + 900 Wh.
      {"moved back by the extra", kCriticalAt30, 100.0, 900.0, 27000.0},
      {"below it from the start", kCriticalAt30, 100.0, 9500.0, 0.0},
      {"never below it", km_edges(10, 100.0), 100.0, 0.0, 10000.0},
      {"no edges", {}, 50.0, 0.0, 0.0},
      {"not a number", kCriticalAt30, std::nan(""), 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(reserve_crossing_m(kParams, c.edges, c.soc, c.extra_wh), c.expected_m);
  }
}

TEST(StopChoice, AStopBeforeALimitIsChosenAsAtTheCriticalPoint) {
  const std::vector stations{station(10, 300, 100, 1), station(18, 22, 100, 2), station(20, 50, 100, 3),
                             station(26, 150, 100, 4)};
  struct Case {
    double limit_km;
    std::optional<std::int64_t> chosen;
  };
  // At 22 km the window from 17 km holds 18 and 20 km, and the 50 kW station at 20 km wins. At 16
  // km the window is empty, so the last station before it, at 10 km, is chosen. At 9.5 and 0 km no
  // station lies before the limit.
  for (const Case& c :
       {Case{22, 3}, Case{30, 4}, Case{16, 1}, Case{9.5, std::nullopt}, Case{0, std::nullopt}}) {
    SCOPED_TRACE(c.limit_km);
    const auto commit = pick_stop_before(kParams, kCriticalAt30, stations, c.limit_km * 1000.0, 100.0);
    ASSERT_EQ(commit.has_value(), c.chosen.has_value());
    if (!commit) continue;
    EXPECT_EQ(commit->station.charger_id, *c.chosen);
    EXPECT_FALSE(commit->forced);
    // The commit's arrival charge must equal the prediction at the station's distance.
    EXPECT_DOUBLE_EQ(commit->arrival_soc_pct, predicted_arrival_soc_pct(kParams, kCriticalAt30, 100.0,
                                                                        commit->station.distance_along_m));
  }
  // Arrival at 20 km: 20 edges start before it.
  EXPECT_DOUBLE_EQ(predicted_arrival_soc_pct(kParams, kCriticalAt30, 100.0, 20000.0), 40.0);
}

TEST(StopChoice, NonFiniteFiguresGiveAnAnswer) {
  const std::vector stations{station(27, 150)};
  // NaN, infinite and huge negative charges must each return an answer; the answer itself is not
  // checked.
  for (const double soc : {std::nan(""), std::numeric_limits<double>::infinity(), -1e308}) {
    (void)pick_next_stop(kParams, kCriticalAt30, stations, {}, soc);
  }
  // A NaN energy and an infinite length on two edges, plus a forced station, must likewise not
  // keep pick_next_stop from returning.
  std::vector<SimEdge> odd = km_edges(5, 100.0);
  odd[2].energy_wh = std::nan("");
  odd[3].length_m = std::numeric_limits<double>::infinity();
  (void)pick_next_stop(kParams, odd, stations, std::vector{forced_station(4)}, 50.0);
}

// Left at 80 % with 300 Wh per km, the charge falls below the reserve some 23 km on.
TEST(StopChoice, TheTripGoesOnFromAStationThatReachesTheEndOrAStationBeyondIt) {
  struct Case {
    const char* name;
    double from_km;
    std::vector<RouteStation> stations;
    std::vector<RouteStation> forced;
    bool goes_on;
  };
  // From 10 km at 80 %, 7000 Wh above the reserve lasts about 23 km, so reach ends near 33 km. A
  // station at 20 km is ahead and in reach, one at 5 km is behind, and one at 36 km is too far;
  // the forced one at 25 km also counts. From 20 km the 40 km end is within reach.
  const std::vector<Case> cases{
      {"nothing in reach", 10, {}, {}, false},
      {"a station beyond it in reach", 10, {station(20, 50)}, {}, true},
      {"only a station behind it", 10, {station(5, 50)}, {}, false},
      {"a station beyond its reach", 10, {station(36, 50)}, {}, false},
      {"a pin beyond it", 10, {}, {forced_station(25)}, true},
      {"the end in reach", 20, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trip_goes_on_from(kParams, kCriticalAt30, c.stations, c.forced, c.from_km * 1000.0), c.goes_on);
  }
  // NaN and infinite start positions must still return an answer; it is not checked.
  for (const double odd : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(odd);
    (void)trip_goes_on_from(kParams, kCriticalAt30, std::vector{station(20, 50)}, {}, odd);
  }
}

}  // namespace
}  // namespace torvi_router::soc_forecast
