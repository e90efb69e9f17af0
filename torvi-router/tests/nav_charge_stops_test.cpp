#include "torvi_router/nav_charge_stops.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace torvi_router {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Stop {
  double distance_m;
  double arrival = 10.0;
  double departure = 80.0;
};

google::protobuf::RepeatedPtrField<ChargeStop> stops(const std::vector<Stop>& list) {
  google::protobuf::RepeatedPtrField<ChargeStop> stops;
  for (const Stop& stop : list) {
    ChargeStop* added = stops.Add();
    added->set_distance_along_m(stop.distance_m);
    added->set_arrival_soc_percent(stop.arrival);
    added->set_departure_soc_percent(stop.departure);
  }
  return stops;
}

// The distances of the stops ahead, from the next on, as the vehicle drives beyond each.
std::vector<double> distances_ahead(ChargeStopsAhead ahead) {
  std::vector<double> distances;
  while (const PlannedStop* next = ahead.next()) {
    distances.push_back(next->distance_m);
    ahead.follow(next->distance_m + 2 * charge_stop_zone_m, 2 * charge_stop_zone_m, false);
  }
  return distances;
}

TEST(ChargeStopsAhead, StopsWithFiguresThatAreNotNumbersDoNotCountAndTheRestGoInOrder) {
  const ChargeStopsAhead ahead(stops({{5000.0},
                                      {kNaN},
                                      {2000.0, 12.0},
                                      {kInf},
                                      {3000.0, kNaN},
                                      {4000.0, 10.0, -kInf},
                                      {-100.0},
                                      {2000.0, 7.0}}));
  ASSERT_TRUE(ahead.next());
  EXPECT_EQ(ahead.next()->distance_m, -100.0);
  EXPECT_EQ(distances_ahead(ahead), (std::vector<double>{-100.0, 2000.0, 5000.0}));
  EXPECT_FALSE(ChargeStopsAhead(stops({})).next());
}

// One stop 10 km along, driven to from the start: charging within a kilometre of it, or driving
// on beyond that, puts it behind the vehicle.
TEST(ChargeStopsAhead, AStopGoesBehindOnceChargedAtOrDrivenBeyond) {
  struct Case {
    const char* what;
    double progress_m;
    bool charging;
    bool behind;
  };
  for (const Case c : {
           Case{"on the way", 5000.0, false, false},
           Case{"charging elsewhere", 8999.0, true, false},
           Case{"waiting at the station, short of its point", 9500.0, false, false},
           Case{"waiting at the station, past its point", 10'800.0, false, false},
           Case{"at the end of its zone", 11'000.0, false, false},
           Case{"charging at the station, short of its point", 9000.0, true, true},
           Case{"charging at the station, past its point", 10'900.0, true, true},
           Case{"driven beyond its zone", 11'000.5, false, true},
       }) {
    ChargeStopsAhead ahead(stops({{10'000.0}}));
    ahead.follow(c.progress_m, c.progress_m, c.charging);
    EXPECT_EQ(ahead.next() == nullptr, c.behind) << c.what;
  }
}

// One stop 10 km along: a jump of the matched progress beyond its zone takes no stop. It goes
// behind once the vehicle is beyond the zone and has truly travelled more than the zone since
// its last fix short of the stop's point.
TEST(ChargeStopsAhead, AStopGoesBehindOnlyOnceTheVehicleHasTravelledBeyondItsZone) {
  struct Fix {
    const char* what;
    double progress_m;
    double travelled_m;  // since the fix before
    bool behind;
  };
  ChargeStopsAhead ahead(stops({{10'000.0}}));
  for (const Fix fix : {
           Fix{"on the way", 9'000.0, 9'000.0, false},
           Fix{"matched 3 km on, the road driven back out", 13'000.0, 25.0, false},
           Fix{"short of the stop again", 9'050.0, 25.0, false},
           Fix{"past its point", 10'020.0, 970.0, false},
           Fix{"beyond its zone, 990 m travelled since short of it", 11'010.0, 20.0, false},
           Fix{"1010 m travelled since short of it", 11'030.0, 20.0, true},
       }) {
    ahead.follow(fix.progress_m, fix.travelled_m, false);
    EXPECT_EQ(ahead.next() == nullptr, fix.behind) << fix.what;
  }
  // Before its first fix a vehicle's travel is unknown: found beyond the zone, it has driven by.
  ChargeStopsAhead first_fix(stops({{10'000.0}}));
  first_fix.follow(12'000.0, kInf, false);
  EXPECT_FALSE(first_fix.next());
}

// One stop 10 km along: matched progress that jumps beyond its zone onto the road driven back out
// and stays there, or comes back along it, while the vehicle drives 2 km on takes no stop: the
// vehicle's travel does not explain that progress. It goes behind once progress has gained more
// than the zone with the travel since, beyond where the jump put it.
TEST(ChargeStopsAhead, ProgressThatTheVehiclesTravelDoesNotExplainTakesNoStop) {
  ChargeStopsAhead ahead(stops({{10'000.0}}));
  ahead.follow(9'000.0, 9'000.0, false);
  ahead.follow(13'000.0, 25.0, false);
  for (int fix = 1; fix <= 80; ++fix) {
    ahead.follow(fix <= 40 ? 13'000.0 : 13'000.0 - (fix - 40) * 10.0, 25.0, false);
    ASSERT_TRUE(ahead.next()) << "fix " << fix;
  }
  for (double progress_m = 12'625.0; progress_m <= 13'975.0; progress_m += 25.0) {
    ahead.follow(progress_m, 25.0, false);
    ASSERT_TRUE(ahead.next()) << progress_m;
  }
  ahead.follow(14'000.0, 25.0, false);
  EXPECT_FALSE(ahead.next());
}

TEST(ChargeStopsAhead, ChargingTakesTheStopsAtOnePlaceBehindAndStopsOnceBehindStayBehind) {
  ChargeStopsAhead ahead(stops({{10'000.0, 10.0}, {10'000.0, 80.0}, {60'000.0, 12.0}}));
  ahead.follow(10'000.0, 10'000.0, true);
  ASSERT_TRUE(ahead.next());
  EXPECT_EQ(ahead.next()->distance_m, 60'000.0);
  EXPECT_EQ(ahead.next()->arrival_soc_percent, 12.0);
  // Back along the side road from the station: matching puts the vehicle short of the stop.
  ahead.follow(9'700.0, 300.0, false);
  EXPECT_EQ(ahead.next()->distance_m, 60'000.0);
}

TEST(ChargeStopsAhead, AProgressThatIsNotANumberTakesNoStop) {
  ChargeStopsAhead ahead(stops({{10'000.0}}));
  ahead.follow(kNaN, 0.0, true);
  EXPECT_TRUE(ahead.next());
  ahead.follow(kInf, 2 * charge_stop_zone_m, false);
  EXPECT_FALSE(ahead.next());
}

}  // namespace
}  // namespace torvi_router
