#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "realroads_network.hpp"
#include "realroads_plans.hpp"
#include "torvi_router/charge_planner.hpp"

namespace {

// The trips start at 30 %: 12 kWh above the reserve, some 60 km on these roads, so the medium
// and long trips need one stop or more, the first of them early, and the charge target decides
// the stops after it. At the 50 % target they start at 50 % too: the first stop then comes
// later, and a plan can meet a station just short of the target after it.
struct PlanSet {
  const char* name;
  bool dense_stations;
  float charge_target;
  double start_soc_pct = 30.0;
};

// Names the set in the test's listing, which would otherwise show the bytes of the record.
void PrintTo(const PlanSet& set, std::ostream* out) { *out << set.name; }

std::string trip_name(std::size_t index, const realroads::Trip& trip) {
  return fmt::format("trip {} ({:.5f},{:.5f} to {:.5f},{:.5f})", index + 1, trip.from.lat, trip.from.lon,
                     trip.to.lat, trip.to.lon);
}

// A stop reached below the reserve is sound only when a warning names it.
bool warned_of(const torvi_router::PlanRouteResponse& plan, const torvi_router::ChargeStop& stop) {
  const std::string name = fmt::format("(station id {})", stop.station_id());
  return std::ranges::any_of(
      plan.warnings(), [&](const std::string& warning) { return warning.find(name) != std::string::npos; });
}

class ChargePlansOnRealRoads : public testing::TestWithParam<PlanSet> {};

// Every trip of the network is planned and each plan checked against plain routes: it succeeds,
// stays under the stop cap, every stop brings the car at least 2 km nearer by road than the
// stops before it, an automatic stop after the first charges at least 5 points, and a stop
// below the reserve is named in a warning.
TEST_P(ChargePlansOnRealRoads, EveryStopBringsTheCarOnByRoad) {
  REALROADS_DIR_OR_SKIP(dir);
  const PlanSet& set = GetParam();
  const realroads::TripPlanner planner(realroads::load_context(dir, set.dense_stations), set.charge_target);
  const auto trips = realroads::trips(dir);
  for (std::size_t i = 0; i < trips.size(); ++i) {
    SCOPED_TRACE(trip_name(i, trips[i]));
    const auto plan = planner.plan(trips[i], set.start_soc_pct);
    ASSERT_TRUE(plan.success()) << plan.message();
    EXPECT_LT(plan.charge_stops_size(), torvi_router::kMaxChargeCommits);
    for (const auto& hop :
         realroads::hops(plan, planner.rest_from_stops(trips[i], plan), planner.target_pct()))
      ADD_FAILURE() << hop;
    for (const auto& stop : plan.charge_stops()) {
      if (stop.arrival_soc_percent() < realroads::kReservePct) {
        EXPECT_TRUE(warned_of(plan, stop))
            << "stop '" << stop.station_label() << "' (station id " << stop.station_id() << ") is reached at "
            << stop.arrival_soc_percent() << " % without a warning";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(StationFilesAndTargets, ChargePlansOnRealRoads,
                         testing::Values(PlanSet{"Dense30", true, 0.3f}, PlanSet{"Dense50", true, 0.5f},
                                         PlanSet{"Dense50From50", true, 0.5f, 50.0},
                                         PlanSet{"Dense80", true, 0.8f}, PlanSet{"Ordinary80", false, 0.8f}),
                         [](const testing::TestParamInfo<PlanSet>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
