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

// How far apart two longitudes lie on the circle, in degrees.
double lon_apart(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::fmin(d, 360.0 - d);
}

TEST(ChargerGrid, FindsEveryRecordWithinTheMarginsInFileOrder) {
  // Spread from the poles around the earth, so the cells grow beyond their usual size; the
  // margins of the point at 179.9° reach across the 180° meridian.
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
      near =
          near || (std::fabs(chargers[i].lat - lats[p]) <= 1.0 && lon_apart(chargers[i].lon, lons[p]) <= 2.0);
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

// Latitudes beyond the earth's range lie in the edge cells; longitudes go round the circle,
// so -400° is -40°.
TEST(ChargerGrid, PositionsBeyondTheEarthsRanges) {
  const ChargerGrid grid(std::vector{at(48.0, 11.0), at(1e300, 11.0), at(48.0, -400.0)});
  EXPECT_THAT(grid.records_near(single(48.0), single(11.0), 0.1, 0.1), ElementsAre(0));
  EXPECT_THAT(grid.records_near(single(1e300), single(11.0), 0.1, 0.1), ElementsAre(1));
  EXPECT_THAT(grid.records_near(single(48.0), single(-400.0), 0.1, 0.1), ElementsAre(2));
  EXPECT_THAT(grid.records_near(single(48.0), single(-40.0), 0.1, 0.1), ElementsAre(2));
}

// Stations of Fiji lie on both sides of the 180° meridian. Points on either side find the
// records within the margin on the other, whichever way their longitudes are written.
TEST(ChargerGrid, LongitudesWrapAtTheMeridian) {
  const std::vector chargers{at(-16.8, 179.99), at(-16.8, -179.99), at(-16.8, 178.0), at(-16.8, -178.0),
                             at(-16.8, 180.01), at(-16.8, -540.01), at(-16.8, 0.0)};
  const ChargerGrid grid(chargers);
  for (const double lon : {179.97, -179.97, 180.03, -180.03, 539.97}) {
    SCOPED_TRACE(lon);
    EXPECT_THAT(grid.records_near(single(-16.8), single(lon), 0.05, 0.05), ElementsAre(0, 1, 4, 5));
  }
  // Margins of half the earth or more take every longitude.
  EXPECT_THAT(grid.records_near(single(-16.8), single(90.0), 0.05, 180.0), ElementsAre(0, 1, 2, 3, 4, 5, 6));
  // A single record, whatever its longitude.
  for (const double lon : {11.002716563740185, 179.99999999999997, -180.0, 180.0, 1e-300, -1e-300}) {
    SCOPED_TRACE(lon);
    EXPECT_THAT(
        ChargerGrid(std::vector{at(48.5, lon)}).records_near(single(48.45), single(lon - 0.01), 0.1, 0.1),
        ElementsAre(0));
  }
  // Records on one side only: the grid spans just their longitudes.
  const ChargerGrid west(std::vector{at(-16.8, -179.99), at(-16.8, -179.5)});
  EXPECT_THAT(west.records_near(single(-16.8), single(179.99), 0.05, 0.05), ElementsAre(0));
  EXPECT_THAT(west.records_near(single(-16.8), single(179.0), 0.05, 0.05), IsEmpty());
}

}  // namespace
}  // namespace routing_store
