/*
 * Checks first_non_finite_figure, which scans a PlanRouteResponse and reports its first non-finite
 * figure as "field = value", or nullopt when there is none. The test breaks figures in reverse of
 * the scan order, so each later break takes over the report: totals come first, then legs, then
 * the state-of-charge profile, then charging stops.
 */
#include "torvi_router/plan_response.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace torvi_router {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A plan with one leg, two state-of-charge samples and one charging stop, every figure finite.
PlanRouteResponse finite_plan() {
  PlanRouteResponse plan;
  plan.set_total_distance_m(1000.0);
  plan.set_total_time_s(60.0);
  plan.set_total_energy_wh(150.0);
  plan.set_arrival_soc_percent(79.0);
  plan.add_legs()->set_departure_soc_percent(80.0);
  plan.add_soc_profile()->set_soc_percent(80.0);
  plan.add_soc_profile()->set_soc_percent(79.0);
  plan.add_charge_stops()->set_departure_soc_percent(80.0);
  return plan;
}

TEST(FirstNonFiniteFigure, NamesTheFirstFigureThatIsNotFinite) {
  // A plan with no legs, samples or stops has nothing to scan, so it passes like the finite plan.
  EXPECT_EQ(first_non_finite_figure(finite_plan()), std::nullopt);
  EXPECT_EQ(first_non_finite_figure(PlanRouteResponse()), std::nullopt);

  PlanRouteResponse plan = finite_plan();
  // Only the stop's charge time is broken here, so the report names it with its index; NaN prints
  // as "nan".
  plan.mutable_charge_stops(0)->set_charge_time_s(std::nan(""));
  EXPECT_EQ(first_non_finite_figure(plan), "charge_stops[0].charge_time_s = nan");
  // The profile comes before the stops in scan order, so this sample now wins over the stop's NaN;
  // negative infinity prints as "-inf".
  plan.mutable_soc_profile(1)->set_soc_percent(-kInf);
  EXPECT_EQ(first_non_finite_figure(plan), "soc_profile[1].soc_percent = -inf");
  plan.mutable_legs(0)->set_arrival_soc_percent(kInf);
  EXPECT_EQ(first_non_finite_figure(plan), "legs[0].arrival_soc_percent = inf");
  // A total outranks every repeated field, so it is reported even though three later figures are
  // also broken.
  plan.set_total_time_s(kInf);
  EXPECT_EQ(first_non_finite_figure(plan), "total_time_s = inf");
}

}  // namespace
}  // namespace torvi_router
