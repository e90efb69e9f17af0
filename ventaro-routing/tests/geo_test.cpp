#include "ventaro_routing/geo.hpp"

#include <gtest/gtest.h>

namespace ventaro_routing {
namespace {

TEST(Geo, HaversineOfOneDegreeOfLatitude) {
  EXPECT_NEAR(haversine_m(0.0, 0.0, 1.0, 0.0), 111194.9, 0.1);
  EXPECT_EQ(haversine_m(48.1, 11.5, 48.1, 11.5), 0.0);
}

TEST(Geo, BearingIsNormalisedToZeroTo360) {
  struct Case {
    double lat2, lon2, expected;
  };
  for (const Case& c :
       {Case{1.0, 0.0, 0.0}, Case{0.0, 1.0, 90.0}, Case{-1.0, 0.0, 180.0}, Case{0.0, -1.0, 270.0}}) {
    EXPECT_NEAR(initial_bearing_deg(0.0, 0.0, c.lat2, c.lon2), c.expected, 1e-9) << c.lat2 << "," << c.lon2;
  }
}

}  // namespace
}  // namespace ventaro_routing
