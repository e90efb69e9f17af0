/*
 * Tests that PlanEnergy turns a plan's charge profile, total energy in Wh and total length in m
 * into the energy spent between two distances. With a usable profile, the energy follows the
 * profile's drop in percent points, scaled so that all points spent make the total. A charging
 * stop adds nothing, and charge regained counts back. Without a usable profile, the energy is
 * spread evenly over the length. Ranges are clamped to the route, and reversed or NaN ends give 0.
 */
#include "torvi_router/nav_plan_energy.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

namespace torvi_router {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Adds one sample per pair, in the given order, with no sorting or checks, so the tests control
// the profile exactly.
google::protobuf::RepeatedPtrField<SocSample> profile(const std::vector<std::pair<double, double>>& samples) {
  google::protobuf::RepeatedPtrField<SocSample> profile;
  for (const auto& [distance_m, soc_percent] : samples) {
    SocSample* sample = profile.Add();
    sample->set_distance_m(distance_m);
    sample->set_soc_percent(soc_percent);
  }
  return profile;
}

// 24 points spent driving 3 km, a charging stop at 2 km: 2400 Wh make 100 Wh a point.
const std::vector<std::pair<double, double>> kWithStop{
    {0.0, 80.0}, {1000.0, 70.0}, {2000.0, 66.0}, {2000.0, 90.0}, {3000.0, 80.0}};

TEST(PlanEnergy, TheProfileShapesThePlansEnergyAndTheStopAddsNone) {
  const PlanEnergy energy(profile(kWithStop), 2400.0, 3000.0);
  ASSERT_TRUE(energy.follows_profile());
  struct Case {
    double from_m;
    double to_m;
    double wh;
  };
  // Worked cases: 500 to 1500 m is 5 of 10 points plus 2 of 4, so 700 Wh. 1500 to 2500 m is 2
  // points, then the stop's jump, then 5 points, also 700 Wh. -500 m clamps to 0 and 1e9 clamps to
  // 3000 m.
  for (const Case c : {Case{0.0, 1000.0, 1000.0}, Case{500.0, 1500.0, 700.0}, Case{1500.0, 2500.0, 700.0},
                       Case{2000.0, 2000.0, 0.0}, Case{0.0, 3000.0, 2400.0}, Case{-500.0, 500.0, 500.0},
                       Case{2500.0, 1e9, 500.0}, Case{-kInf, kInf, 2400.0}, Case{1500.0, 500.0, 0.0},
                       Case{kNaN, 500.0, 0.0}, Case{0.0, kNaN, 0.0}, Case{4000.0, 5000.0, 0.0}}) {
    EXPECT_DOUBLE_EQ(energy.between(c.from_m, c.to_m), c.wh) << c.from_m << " to " << c.to_m;
  }
}

TEST(PlanEnergy, EnergyRegainedDownhillCountsBack) {
  // 5 points spent, 2 regained: 300 Wh make 100 Wh a point.
  const PlanEnergy energy(profile({{0.0, 50.0}, {1000.0, 45.0}, {2000.0, 47.0}}), 300.0, 2000.0);
  ASSERT_TRUE(energy.follows_profile());
  // Between 1000 and 2000 m the charge rises 2 points, so the energy is -200 Wh.
  EXPECT_DOUBLE_EQ(energy.between(1000.0, 2000.0), -200.0);
  EXPECT_DOUBLE_EQ(energy.between(0.0, 2000.0), 300.0);
}

// Profiles that cannot give the shape: the energy is spread evenly over the total, 2400 Wh
// over 3000 m.
TEST(PlanEnergy, WithoutAUsableProfileTheEnergyIsSpreadEvenly) {
  const std::vector<std::vector<std::pair<double, double>>> unusable{
      {},
      {{0.0, 80.0}},
      {{0.0, 80.0}, {1000.0, kNaN}, {3000.0, 60.0}},
      {{0.0, 80.0}, {kInf, 70.0}},
      {{0.0, 80.0}, {2000.0, 70.0}, {1000.0, 60.0}},
      {{1000.0, 80.0}, {1000.0, 70.0}},
      {{0.0, 80.0}, {3000.0, 80.0}},                   // nothing spent
      {{0.0, 60.0}, {3000.0, 80.0}},                   // charge gained against energy spent
      {{0.0, 1e308}, {1000.0, -1e308}, {3000.0, 0.0}}  // the points spent overflow
  };
  for (const auto& samples : unusable) {
    const PlanEnergy energy(profile(samples), 2400.0, 3000.0);
    EXPECT_FALSE(energy.follows_profile()) << samples.size();
    // Evenly spread: 1500 of 3000 m takes half of 2400 Wh.
    EXPECT_DOUBLE_EQ(energy.between(0.0, 1500.0), 1200.0) << samples.size();
  }
  // A profile, but no total energy to size it.
  for (const double total_wh : {0.0, -2400.0, kNaN, kInf}) {
    EXPECT_FALSE(PlanEnergy(profile(kWithStop), total_wh, 3000.0).follows_profile()) << total_wh;
  }
}

TEST(PlanEnergy, SpreadEvenlyOnlyOverARouteOfSomeLength) {
  const PlanEnergy energy(profile({}), 2400.0, 3000.0);
  // The range clamps to 0 to 1000 m, a third of the route, so 800 Wh.
  EXPECT_DOUBLE_EQ(energy.between(-1000.0, 1000.0), 800.0);
  EXPECT_DOUBLE_EQ(energy.between(2500.0, 9000.0), 400.0);
  EXPECT_EQ(energy.between(3500.0, 9000.0), 0.0);
  EXPECT_EQ(energy.between(1000.0, 1000.0), 0.0);
  // A length that is zero, negative or not finite gives 0 for any range.
  for (const double total_m : {0.0, -3000.0, kNaN, kInf}) {
    EXPECT_EQ(PlanEnergy(profile({}), 2400.0, total_m).between(0.0, 1000.0), 0.0) << total_m;
  }
}

}  // namespace
}  // namespace torvi_router
