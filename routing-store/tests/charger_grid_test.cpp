#include "routing_store/charger_grid.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace routing_store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

ChargerRecord at(double lat, double lon) {
  ChargerRecord charger;
  charger.lat = lat;
  charger.lon = lon;
  return charger;
}

std::vector<double> single(double value) { return {value}; }

TEST(ChargerGrid, FindsEveryRecordWithinTheMarginsInFileOrder) {
  // Spread from the poles around the earth, so the cells grow beyond their usual size.
  std::mt19937 random(5);
  std::uniform_real_distribution<double> lat(-90.0, 90.0);
  std::uniform_real_distribution<double> lon(-180.0, 180.0);
  std::vector<ChargerRecord> chargers;
  for (int i = 0; i < 20000; ++i) chargers.push_back(at(lat(random), lon(random)));
  const ChargerGrid grid(chargers);
  const std::vector<double> lats{48.0, 48.3, 60.0, -89.9};
  const std::vector<double> lons{11.0, 11.2, 179.9, 0.0};
  const auto found = grid.records_near(lats, lons, 1.0, 2.0);
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
  EXPECT_LT(found.size(), chargers.size() / 10);
  for (std::uint32_t i = 0; i < chargers.size(); ++i) {
    bool near = false;
    for (std::size_t p = 0; p < lats.size(); ++p) {
      near = near ||
             (std::fabs(chargers[i].lat - lats[p]) <= 1.0 && std::fabs(chargers[i].lon - lons[p]) <= 2.0);
    }
    if (near) {
      EXPECT_TRUE(std::binary_search(found.begin(), found.end(), i)) << i;
    }
  }
}

TEST(ChargerGrid, RecordsWithoutAPositionAreNeverFound) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const ChargerGrid grid(std::vector{at(nan, 11.0), at(48.0, 11.0), at(48.0, inf), at(-inf, 11.0)});
  EXPECT_THAT(grid.records_near(single(48.0), single(11.0), 90.0, 360.0), ElementsAre(1));
  EXPECT_THAT(ChargerGrid(std::vector{at(nan, nan)}).records_near(single(48.0), single(11.0), 1.0, 1.0),
              IsEmpty());
  EXPECT_THAT(ChargerGrid().records_near(single(48.0), single(11.0), 1.0, 1.0), IsEmpty());
}

TEST(ChargerGrid, PositionsBeyondTheEarthsRangesLieInTheEdgeCells) {
  const ChargerGrid grid(std::vector{at(48.0, 11.0), at(1e300, 11.0), at(48.0, -400.0)});
  EXPECT_THAT(grid.records_near(single(48.0), single(11.0), 0.1, 0.1), ElementsAre(0));
  EXPECT_THAT(grid.records_near(single(1e300), single(11.0), 0.1, 0.1), ElementsAre(1));
  EXPECT_THAT(grid.records_near(single(48.0), single(-400.0), 0.1, 0.1), ElementsAre(2));
}

}  // namespace
}  // namespace routing_store
