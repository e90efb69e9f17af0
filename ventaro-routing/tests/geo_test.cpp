#include "ventaro_routing/geo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace ventaro_routing {
namespace {

TEST(Geo, HaversineOfOneDegreeOfLatitude) {
  EXPECT_NEAR(haversine_m(0.0, 0.0, 1.0, 0.0), 111194.9, 0.1);
  EXPECT_EQ(haversine_m(48.1, 11.5, 48.1, 11.5), 0.0);
}

// The formula as written, squares taken as whole factors: 12,742,000 × asin(√(sin²(Δφ/2) +
// (cos φ1 · cos φ2) · sin²(Δλ/2))). A nearest-node radius or a tie between two candidates
// can turn on the last bit, so the value must match exactly, not merely closely.
TEST(Geo, HaversineSquaresTheHalfDifferenceSinesAsOneFactor) {
  const auto as_written = [](double lat1_deg, double lon1_deg, double lat2_deg, double lon2_deg) {
    const double lat1 = lat1_deg * 0.017453292519943295;
    const double lat2 = lat2_deg * 0.017453292519943295;
    const double sin_half_dlat = std::sin((lat2 - lat1) / 2.0);
    const double sin_half_dlon =
        std::sin((lon2_deg * 0.017453292519943295 - lon1_deg * 0.017453292519943295) / 2.0);
    const double sin2_half_dlat = sin_half_dlat * sin_half_dlat;
    const double sin2_half_dlon = sin_half_dlon * sin_half_dlon;
    return 12'742'000.0 *
           std::asin(std::sqrt(sin2_half_dlat + (std::cos(lat1) * std::cos(lat2)) * sin2_half_dlon));
  };
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> lat(46.0, 49.0);
  std::uniform_real_distribution<double> lon(8.0, 12.0);
  for (int i = 0; i < 2000; ++i) {
    const double lat1 = lat(random), lon1 = lon(random), lat2 = lat(random), lon2 = lon(random);
    ASSERT_EQ(haversine_m(lat1, lon1, lat2, lon2), as_written(lat1, lon1, lat2, lon2))
        << lat1 << "," << lon1 << " " << lat2 << "," << lon2;
  }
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
