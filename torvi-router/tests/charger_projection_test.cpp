#include "torvi_router/charger_projection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "line_network.hpp"
#include "synthetic_graph.hpp"
#include "ventaro_routing/geo.hpp"

namespace torvi_router::soc_forecast {
namespace {

using routing_store::ChargerRecord;
using test_support::ccs_charger;
using test_support::lat_north_of;
using test_support::LineRoad;
using test_support::lon_east_of_line;
using ventaro_routing::graph::MappedGraph;

const std::vector<std::string> kCcs{"ccs"};

// The graph of `writer` with the path along its first `road_nodes` nodes.
struct Projection {
  test_support::TempFile file;
  MappedGraph graph;
  std::vector<std::uint32_t> path;

  explicit Projection(const test_support::GraphWriter& writer) : Projection(writer, writer.node_count()) {}
  Projection(const test_support::GraphWriter& writer, std::uint32_t road_nodes)
      : file(writer.write()), graph(MappedGraph::open(file.path())), path(road_nodes) {
    std::iota(path.begin(), path.end(), 0U);
  }

  std::vector<RouteStation> project(const std::vector<ChargerRecord>& chargers,
                                    const std::vector<std::string>& plugs = kCcs,
                                    std::optional<float> max_kw = std::nullopt, double max_m = 5000.0) const {
    return project_chargers_onto_route(graph, path, chargers, plugs, max_kw, max_m);
  }
  [[nodiscard]] std::vector<RouteStation> project_through_grid(
      const std::vector<ChargerRecord>& chargers) const {
    return project_chargers_onto_route(graph, path, chargers, routing_store::ChargerGrid(chargers), kCcs,
                                       std::nullopt, 5000.0);
  }

  [[nodiscard]] double along(std::uint32_t node) const {
    double metres = 0.0;
    for (std::uint32_t i = 1; i <= node; ++i) {
      const auto a = graph.node_lat_lon(path[i - 1]);
      const auto b = graph.node_lat_lon(path[i]);
      metres += ventaro_routing::haversine_m(a.lat, a.lon, b.lat, b.lon);
    }
    return metres;
  }
  [[nodiscard]] double from_node(std::uint32_t node, double lat, double lon) const {
    const auto at = graph.node_lat_lon(path[node]);
    return ventaro_routing::haversine_m(lat, lon, at.lat, at.lon);
  }
};

// 20 km of road, a node every 100 m.
const LineRoad kRoad = LineRoad::evenly(201, 100.0);

double road_lat(std::uint32_t node) { return kRoad.lats.at(node); }

std::vector<std::int64_t> ids_of(const std::vector<RouteStation>& stations) {
  std::vector<std::int64_t> ids;
  for (const auto& s : stations) ids.push_back(s.charger_id);
  return ids;
}

TEST(ChargerProjection, PlacesUsableStationsAlongTheRouteInOrder) {
  const Projection p(kRoad.writer());
  auto network_only = ccs_charger(2, road_lat(30), lon_east_of_line(road_lat(30), 300.0), 50.0f);
  network_only.network = "Allego";
  const std::vector chargers{
      ccs_charger(1, road_lat(150), lon_east_of_line(road_lat(150), 200.0), 150.0f, "Ionity"),
      network_only,
      ccs_charger(3, road_lat(90), lon_east_of_line(road_lat(90), 400.0), 22.0f),
  };
  const auto stations = p.project(chargers);
  ASSERT_THAT(ids_of(stations), ::testing::ElementsAre(2, 3, 1));
  EXPECT_EQ(stations[0].record_index, 1U);
  EXPECT_EQ(stations[1].record_index, 2U);
  EXPECT_EQ(stations[2].record_index, 0U);
  EXPECT_EQ(stations[0].label, "Allego");
  EXPECT_EQ(stations[1].label, "Station #3");
  EXPECT_EQ(stations[2].label, "Ionity");
  EXPECT_DOUBLE_EQ(stations[2].distance_along_m, p.along(150));
  EXPECT_DOUBLE_EQ(stations[2].offset_m, p.from_node(150, chargers[0].lat, chargers[0].lon));
  EXPECT_NEAR(stations[2].offset_m, 200.0, 1.0);
  EXPECT_EQ(stations[2].snap_node, 150U);
  EXPECT_EQ(stations[2].power_kw, 150.0);
  EXPECT_EQ(stations[2].display, "CCS 150 kW × 2");
  EXPECT_EQ(stations[2].lat, chargers[0].lat);
  EXPECT_FALSE(stations[2].forced);
  EXPECT_EQ(stations[2].pin_index, std::nullopt);
}

TEST(ChargerProjection, MaximumDistanceIsInclusive) {
  const Projection p(kRoad.writer());
  // North of the road's end, inside the bounding box's margin.
  const double lat = lat_north_of(road_lat(200), 300.0);
  const std::vector chargers{ccs_charger(1, lat, test_support::kLineLon, 50.0f)};
  const double exact = p.from_node(200, lat, test_support::kLineLon);
  EXPECT_EQ(p.project(chargers, kCcs, std::nullopt, exact).size(), 1U);
  EXPECT_TRUE(p.project(chargers, kCcs, std::nullopt, exact - 1.0).empty());
}

// Stations east and west of a north-south road are projected when the distance test says
// so, however far north or south the road runs.
TEST(ChargerProjection, DistanceAloneDecidesBesideTheRoadAtAnyLatitude) {
  struct Case {
    double start_lat;
    double east_m;  // negative: west
    bool projected;
  };
  const Case cases[] = {
      {0.0, 4500.0, true},     {0.0, 5500.0, false},  {48.0, 4500.0, true},   {48.0, 5500.0, false},
      {60.0, 4500.0, true},    {60.0, -4500.0, true}, {60.0, 5500.0, false},  {-60.0, 4500.0, true},
      {-60.0, -5500.0, false}, {80.0, 4900.0, true},  {80.0, -5100.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start_lat << "° " << c.east_m << " m");
    // 10 km of road northwards, a node every 100 m; a short local street at the station.
    LineRoad road;
    for (int i = 0; i <= 100; ++i)
      road.lats.push_back(static_cast<float>(lat_north_of(c.start_lat, 100.0 * i)));
    auto writer = road.writer();
    const double lat = road.lats[50];
    const double lon = lon_east_of_line(lat, c.east_m);
    const auto street = writer.add_node(static_cast<float>(lat), static_cast<float>(lon));
    const auto street_end =
        writer.add_node(static_cast<float>(lat_north_of(lat, 100.0)), static_cast<float>(lon));
    writer.add_edge(street, street_end, 100.0f);
    writer.add_edge(street_end, street, 100.0f);
    const Projection p(writer, static_cast<std::uint32_t>(road.lats.size()));

    const auto stations = p.project({ccs_charger(1, lat, lon, 50.0f)});
    EXPECT_EQ(stations.size(), c.projected ? 1U : 0U);
  }
}

TEST(ChargerProjection, StationsCloserThan2000MetresAlongTheRouteMerge) {
  // Nodes 0, 1999 m and 2000 m from the start, then the rest of the road.
  LineRoad road;
  const double start = test_support::kLineStartLat;
  // The float latitudes nearest to 1999 m and to at least 2000 m north of the start.
  const auto first_float_at = [&](double metres) {
    auto lat = static_cast<float>(lat_north_of(start, metres));
    const auto distance = [&](float l) { return ventaro_routing::haversine_m(start, 11.0, l, 11.0); };
    while (distance(lat) < metres) lat = std::nextafter(lat, 90.0f);
    while (distance(std::nextafter(lat, 0.0f)) >= metres) lat = std::nextafter(lat, 0.0f);
    return lat;
  };
  const float at_2000 = first_float_at(2000.0);
  const float below_2000 = std::nextafter(at_2000, 0.0f);
  road.lats = {static_cast<float>(start), below_2000, at_2000};
  for (int i = 1; i <= 30; ++i)
    road.lats.push_back(static_cast<float>(lat_north_of(start, 2000.0 + 100.0 * i)));
  const Projection p(road.writer());
  ASSERT_LT(p.along(1), 2000.0);
  ASSERT_GE(p.along(2), 2000.0);
  const auto near = [&](std::uint32_t node, std::int64_t id, float power, double offset) {
    return ccs_charger(id, road.lats[node], lon_east_of_line(road.lats[node], offset), power);
  };

  // Just under 2000 m apart: the more powerful one stays, wherever it lies.
  EXPECT_THAT(ids_of(p.project({near(0, 1, 50, 100), near(1, 2, 150, 100)})), ::testing::ElementsAre(2));
  EXPECT_THAT(ids_of(p.project({near(0, 1, 150, 100), near(1, 2, 50, 100)})), ::testing::ElementsAre(1));
  // Equal power: the nearer to the route; a tie keeps the first.
  EXPECT_THAT(ids_of(p.project({near(0, 1, 50, 300), near(1, 2, 50, 100)})), ::testing::ElementsAre(2));
  EXPECT_THAT(ids_of(p.project({near(0, 1, 50, 100), near(1, 2, 50, 100)})), ::testing::ElementsAre(1));
  // 2000 m apart: both stay.
  EXPECT_THAT(ids_of(p.project({near(0, 1, 50, 100), near(2, 2, 150, 100)})), ::testing::ElementsAre(1, 2));
}

TEST(ChargerProjection, LaterStationsCompareWithTheReplacementAtItsOwnDistance) {
  const Projection p(kRoad.writer());
  const auto near = [&](std::uint32_t node, std::int64_t id, float power) {
    return ccs_charger(id, road_lat(node), lon_east_of_line(road_lat(node), 100.0), power);
  };
  // 0 km, 1.5 km (replaces the first), 3.2 km (1.7 km from the replacement: dropped), 3.6 km.
  const std::vector chargers{near(10, 1, 50), near(25, 2, 150), near(42, 3, 100), near(46, 4, 100)};
  EXPECT_THAT(ids_of(p.project(chargers)), ::testing::ElementsAre(2, 4));
}

TEST(ChargerProjection, NodesBetweenFlaggedEdgesAreSkipped) {
  LineRoad road = kRoad;
  road.flagged_steps = {98, 99, 100, 101};  // marks nodes 99, 100 and 101
  const Projection p(road.writer());
  const double lat = road_lat(100);
  const double lon = lon_east_of_line(lat, 150.0);
  const auto stations = p.project({ccs_charger(1, lat, lon, 50.0f)});
  ASSERT_EQ(stations.size(), 1U);
  // Nodes 98 and 102 are as near; the first met wins.
  EXPECT_DOUBLE_EQ(stations[0].distance_along_m, p.along(98));
  EXPECT_DOUBLE_EQ(stations[0].offset_m, p.from_node(98, lat, lon));

  // A flagged edge alone marks no node.
  LineRoad single = kRoad;
  single.flagged_steps = {99};
  const Projection q(single.writer());
  EXPECT_DOUBLE_EQ(q.project({ccs_charger(1, lat, lon, 50.0f)}).at(0).distance_along_m, q.along(100));
}

TEST(ChargerProjection, StationsMustBeUsableAndSnappable) {
  // A motorway has no local node to snap to; local stub roads lie 1 km east of nodes 120 and 150.
  LineRoad motorway = kRoad;
  motorway.road_class = 0;
  auto writer = motorway.writer();
  const auto add_stub = [&](std::uint32_t node) {
    const auto lat = static_cast<float>(road_lat(node));
    const auto stub = writer.add_node(lat, static_cast<float>(lon_east_of_line(lat, 1000.0)));
    const auto stub_end = writer.add_node(lat, static_cast<float>(lon_east_of_line(lat, 1100.0)));
    writer.add_edge(stub, stub_end, 100.0f);
    writer.add_edge(stub_end, stub, 100.0f);
    return stub;
  };
  add_stub(120);
  const auto stub = add_stub(150);
  const Projection p(writer, static_cast<std::uint32_t>(kRoad.lats.size()));

  auto type2_only = ccs_charger(4, road_lat(120), lon_east_of_line(road_lat(120), 900.0), 22.0f);
  type2_only.connector_offers = {{"type2", 1, 22.0f}};
  type2_only.plug_types = "type2";
  const std::vector chargers{
      ccs_charger(1, road_lat(50), lon_east_of_line(road_lat(50), 100.0), 150.0f),    // no local node
      ccs_charger(2, road_lat(150), lon_east_of_line(road_lat(150), 900.0), 50.0f),   // snaps to the stub
      ccs_charger(3, road_lat(100), lon_east_of_line(road_lat(100), 9000.0), 50.0f),  // far from the road
      type2_only,
  };
  const auto stations = p.project(chargers);
  ASSERT_THAT(ids_of(stations), ::testing::ElementsAre(2));
  EXPECT_EQ(stations[0].snap_node, stub);
  // Without a plug list every plug fits.
  EXPECT_THAT(ids_of(p.project(chargers, {})), ::testing::ElementsAre(4, 2));
}

TEST(ChargerProjection, MaximumChargePowerCapsTheStation) {
  const Projection p(kRoad.writer());
  const std::vector chargers{ccs_charger(1, road_lat(50), lon_east_of_line(road_lat(50), 100.0), 150.0f)};
  EXPECT_EQ(p.project(chargers, kCcs, 11.0f).at(0).power_kw, 11.0);
  EXPECT_TRUE(p.project(chargers, kCcs, 0.0f).empty());
}

TEST(ChargerProjection, NothingToProject) {
  const Projection p(kRoad.writer());
  const auto charger = ccs_charger(1, road_lat(50), lon_east_of_line(road_lat(50), 100.0), 150.0f);
  EXPECT_TRUE(project_chargers_onto_route(p.graph, std::span(p.path).first(1), std::vector{charger}, kCcs,
                                          std::nullopt, 5000.0)
                  .empty());
  EXPECT_TRUE(p.project({}).empty());
  auto nowhere = charger;
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    nowhere.lat = bad;
    EXPECT_TRUE(p.project({nowhere}).empty());
  }
}

// The path through `nodes`, pieces of it in turn: each pair names a first and a last node,
// walked up or down.
std::vector<std::uint32_t> walk(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> pieces) {
  std::vector<std::uint32_t> path;
  for (const auto& [from, to] : pieces) {
    for (std::uint32_t node = from;; node = from < to ? node + 1 : node - 1) {
      if (path.empty() || path.back() != node) path.push_back(node);
      if (node == to) break;
    }
  }
  return path;
}

// A station 250 m east of the road at 5 km. Beside the road runs a second one, 300 m east of
// it (nodes 201 to 401, one every 100 m): 50 m from the station.
TEST(ChargerProjection, EachPassOfTheRouteOffersTheStation) {
  auto writer = kRoad.writer();
  for (std::uint32_t node = 0; node < kRoad.lats.size(); ++node) {
    writer.add_node(kRoad.lats[node], static_cast<float>(lon_east_of_line(road_lat(node), 300.0)));
  }
  const std::uint32_t beside = 201;
  const double lat = road_lat(50);
  const ChargerRecord station = ccs_charger(1, lat, lon_east_of_line(lat, 250.0), 50.0f);
  struct Expected {
    std::size_t node;  // index in the path
    std::size_t pass;
  };
  struct Case {
    const char* name;
    std::vector<std::uint32_t> path;
    std::vector<Expected> expected;
  };
  // Up and down 2 km of road round the station, `times` times.
  const auto up_and_down = [](int times) {
    std::vector<std::uint32_t> path = walk({{40, 60}});
    for (int i = 1; i < times; ++i) {
      const auto more = walk({{i % 2 == 1 ? 60U : 40U, i % 2 == 1 ? 40U : 60U}});
      path.insert(path.end(), more.begin() + 1, more.end());
    }
    return path;
  };
  const std::vector<Case> cases{
      {"passing once", walk({{0, 200}}), {{50, 0}}},
      // Nodes beyond 150 lie more than 10 km from the station: the car went away and came back.
      {"there and back, far away between", walk({{0, 200}, {200, 0}}), {{50, 0}, {350, 1}}},
      // Node 140 lies 9 km from it, out of the corridor but not far away.
      {"there and back, near by between", walk({{0, 140}, {140, 0}}), {{50, 0}}},
      // Back on the road beside, which passes nearer.
      {"back on the road beside", walk({{0, 200}, {beside + 200, beside}}), {{50, 0}, {201 + 150, 1}}},
      // 32 km near the station: a new pass after 30 km.
      {"staying near it", up_and_down(16), {{10, 0}, {310, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Projection p(writer, 1);
    p.path = c.path;
    const auto stations = p.project({station});
    ASSERT_EQ(stations.size(), c.expected.size());
    for (std::size_t i = 0; i < stations.size(); ++i) {
      const auto node = static_cast<std::uint32_t>(c.expected[i].node);
      EXPECT_EQ(stations[i].record_index, 0U);
      EXPECT_EQ(stations[i].pass, c.expected[i].pass);
      EXPECT_DOUBLE_EQ(stations[i].distance_along_m, p.along(node));
      EXPECT_DOUBLE_EQ(stations[i].offset_m, p.from_node(node, station.lat, station.lon));
    }
    EXPECT_EQ(p.project_through_grid({station}), stations);
  }
}

// Stations one at a time beside a walk through a street lattice 20 km north and back, a step
// east or west now and then: each pass is placed where a look at every node of the path puts it.
TEST(ChargerProjection, PassesAreThoseOfEveryNode) {
  constexpr std::uint32_t kRows = 100;
  constexpr std::uint32_t kCols = 80;
  constexpr double kMaxM = 5000.0;
  std::mt19937 random(23);
  std::vector<std::uint32_t> path;
  std::uint32_t col = kCols / 2;
  const auto step_aside = [&](std::uint32_t row) {
    if (random() % 3 != 0) return;
    col = std::clamp<std::uint32_t>(col + (random() % 2 == 0 ? 1 : -1), 0, kCols - 1);
    path.push_back(row * kCols + col);
  };
  for (std::uint32_t row = 0; row < kRows; ++row) {
    path.push_back(row * kCols + col);
    step_aside(row);
  }
  for (std::uint32_t row = kRows - 1; row-- > 0;) {
    path.push_back(row * kCols + col);
    step_aside(row);
  }
  Projection walked(
      test_support::synthetic_road_graph(
          {.rows = kRows, .cols = kCols, .spacing_m = 200.0, .origin_lat = 48.0, .origin_lon = 11.0}),
      1);
  walked.path = path;
  std::vector<double> along(path.size(), 0.0);
  for (std::size_t i = 1; i < path.size(); ++i) {
    const auto a = walked.graph.node_lat_lon(path[i - 1]);
    const auto b = walked.graph.node_lat_lon(path[i]);
    along[i] = along[i - 1] + ventaro_routing::haversine_m(b.lat, b.lon, a.lat, a.lon);
  }

  // Every pass, by every node: from a node within 5 km to the last before one beyond 10 km, cut
  // after 30 km; placed at its nearest node, when that lies within 5 km.
  struct Place {
    std::size_t pass;
    std::size_t node;
    double distance_m;
  };
  const auto places_by_every_node = [&](double lat, double lon) {
    std::vector<Place> passes;
    bool open = false;
    double split_at_m = 0.0;
    for (std::size_t i = 0; i < path.size(); ++i) {
      const double distance = walked.from_node(static_cast<std::uint32_t>(i), lat, lon);
      const bool split = open && along[i] >= split_at_m && distance <= 2.0 * kMaxM;
      if (open && (distance > 2.0 * kMaxM || split)) open = false;
      if (!open && (distance <= kMaxM || split)) {
        passes.push_back({passes.size(), i, distance});
        open = true;
        split_at_m = along[i] + 6.0 * kMaxM;
      } else if (open && distance < passes.back().distance_m) {
        passes.back().node = i;
        passes.back().distance_m = distance;
      }
    }
    std::erase_if(passes, [&](const Place& place) { return place.distance_m > kMaxM; });
    return passes;
  };

  const auto south_west = walked.graph.node_lat_lon(0);
  const auto north_east = walked.graph.node_lat_lon(kRows * kCols - 1);
  // Over the lattice, where every station has a street to snap to.
  std::uniform_real_distribution<double> lat_in(south_west.lat, north_east.lat);
  std::uniform_real_distribution<double> lon_in(south_west.lon, north_east.lon);
  std::size_t twice = 0;
  for (int round = 0; round < 300; ++round) {
    const ChargerRecord station = ccs_charger(1, lat_in(random), lon_in(random), 50.0f);
    const auto expected = places_by_every_node(station.lat, station.lon);
    const auto stations = walked.project({station});
    bool close_along = false;
    for (std::size_t i = 1; i < expected.size(); ++i) {
      close_along |= along[expected[i].node] - along[expected[i - 1].node] < 2000.0;
    }
    if (close_along) continue;  // thinned out to one
    SCOPED_TRACE(::testing::Message() << station.lat << ", " << station.lon);
    ASSERT_EQ(stations.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(stations[i].pass, expected[i].pass);
      EXPECT_EQ(stations[i].distance_along_m, along[expected[i].node]);
      EXPECT_EQ(stations[i].offset_m, expected[i].distance_m);
    }
    twice += expected.size() > 1 ? 1 : 0;
  }
  EXPECT_GT(twice, 20U);
}

// A road southwards from 16.5° S, as on Taveuni, Fiji: 8 km along `lon_north`, then 12 km
// along `lon_south`, a node every 100 m. A station `east_m` east of the road's southern part
// (west when negative), across the 180° meridian from it, has a street of its own; another
// lies 60 km beyond it. Distances stay great-circle distances across the meridian.
TEST(ChargerProjection, LongitudesWrapAtTheMeridian) {
  struct Case {
    const char* name;
    double lon_north;
    double lon_south;
    double east_m;
    bool projected;
  };
  const Case cases[] = {
      {"road east of it", 179.99, 179.99, 2800.0, true},
      {"road east of it, 5.5 km", 179.99, 179.99, 5500.0, false},
      {"road west of it", -179.99, -179.99, -2800.0, true},
      {"road west of it, 5.5 km", -179.99, -179.99, -5500.0, false},
      {"road across it", 179.975, -179.985, -2800.0, true},
      {"road across it, 5.5 km", 179.975, -179.985, -5500.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LineRoad road = LineRoad::southwards(-16.5, 201, 100.0, c.lon_north, 80, c.lon_south);
    const double lat = road.lats[150];
    const double lon = test_support::lon_east_of(lat, c.lon_south, c.east_m);
    ASSERT_LT(lon * c.lon_south, 0.0);
    auto writer = road.writer();
    const auto street = writer.add_node(static_cast<float>(lat), static_cast<float>(lon));
    writer.add_edge(150, street, 100.0f);
    writer.add_edge(street, 150, 100.0f);
    const Projection p(writer, static_cast<std::uint32_t>(road.lats.size()));

    const std::vector chargers{
        ccs_charger(1, lat, lon, 50.0f),
        ccs_charger(2, lat, test_support::lon_east_of(lat, lon, c.east_m > 0 ? 60000.0 : -60000.0), 50.0f)};
    const auto scanned = p.project(chargers);
    ASSERT_EQ(scanned.size(), c.projected ? 1U : 0U);
    if (c.projected) {
      EXPECT_EQ(scanned[0].charger_id, 1);
      EXPECT_DOUBLE_EQ(scanned[0].offset_m, p.from_node(150, lat, lon));
      EXPECT_NEAR(scanned[0].offset_m, std::fabs(c.east_m), 5.0);
      EXPECT_EQ(scanned[0].snap_node, street);
    }
    EXPECT_EQ(p.project_through_grid(chargers), scanned);
  }
}

// Random stations around a random walk through a street lattice: the projection through the
// grid gives exactly the stations of the scan over every record, in the same order. Lattices
// near the 180° meridian cross it, their longitudes wrapped into [-180, 180) or not.
TEST(ChargerProjection, TheGridFindsWhatTheScanFinds) {
  struct Area {
    double lat;
    double lon;
    bool wrapped = false;
  };
  const auto wrap = [](double lon) { return lon >= 180.0 ? lon - 360.0 : lon; };
  // Stations projected onto a walk on the other side of the 180° meridian.
  std::size_t across_meridian = 0;
  for (const Area area : {Area{48.0, 11.0}, Area{64.0, 25.0}, Area{-40.0, -70.0}, Area{10.0, 179.95},
                          Area{-16.8, 179.95, true}, Area{-16.8, 179.85, true}}) {
    SCOPED_TRACE(::testing::Message() << area.lat << ", " << area.lon << (area.wrapped ? ", wrapped" : ""));
    // 20 km of lattice north to south, 16 km east to west, 200 m between intersections; the
    // walk goes north through the middle, a step east or west now and then.
    constexpr std::uint32_t kRows = 100;
    constexpr std::uint32_t kCols = 80;
    auto writer = test_support::synthetic_road_graph(
        {.rows = kRows, .cols = kCols, .spacing_m = 200.0, .origin_lat = area.lat, .origin_lon = area.lon});
    if (area.wrapped) {
      for (std::uint32_t node = 0; node < writer.node_count(); ++node) {
        writer.node(node).lon = static_cast<float>(wrap(writer.node(node).lon));
      }
    }
    std::mt19937 random(17);
    Projection p(writer, 1);
    std::uint32_t col = kCols / 2;
    p.path.clear();
    for (std::uint32_t row = 0; row < kRows; ++row) {
      p.path.push_back(row * kCols + col);
      if (random() % 4 == 0) {
        col += random() % 2 == 0 ? 1 : -1;
        p.path.push_back(row * kCols + col);
      }
    }

    // Over the lattice and 1 km beyond it, some on the same spot, some nowhere, a few far away;
    // few at a time, so that thinning out close stations hides no difference.
    const auto south_west = p.graph.node_lat_lon(0);
    auto north_east = p.graph.node_lat_lon(kRows * kCols - 1);
    if (north_east.lon < south_west.lon) north_east.lon += 360.0;
    const auto around = [&](double from, double to, double unit_value) {
      const double rim = (to - from) * 0.05;
      return from - rim + (to - from + 2.0 * rim) * unit_value;
    };
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::size_t projected = 0;
    for (int round = 0; round < 60; ++round) {
      std::vector<ChargerRecord> chargers;
      for (std::int64_t id = 1; id <= 40; ++id) {
        const float power = std::array{22.0f, 50.0f, 150.0f}[random() % 3];
        ChargerRecord charger = ccs_charger(id, around(south_west.lat, north_east.lat, unit(random)),
                                            around(south_west.lon, north_east.lon, unit(random)), power);
        if (id % 5 == 0) charger.lat = chargers[random() % chargers.size()].lat;
        if (id % 6 == 0) charger.lon = chargers[random() % chargers.size()].lon;
        if (id % 9 == 0) charger = ccs_charger(id, chargers[id / 2].lat, chargers[id / 2].lon, power);
        if (id % 13 == 0) charger.lat = std::nan("");
        if (id % 17 == 0) charger.lon = std::numeric_limits<double>::infinity();
        if (id % 19 == 0) charger.lat += 30.0;
        if (id % 23 == 0) charger.lon = 1e300;
        if (area.wrapped && id % 2 == 0) charger.lon = wrap(charger.lon);
        if (id % 29 == 0) charger.lon -= 720.0;
        chargers.push_back(std::move(charger));
      }
      const routing_store::ChargerGrid grid(chargers);
      for (const double max_m : {5000.0, 700.0}) {
        const auto scanned =
            project_chargers_onto_route(p.graph, p.path, chargers, kCcs, std::nullopt, max_m);
        EXPECT_EQ(project_chargers_onto_route(p.graph, p.path, chargers, grid, kCcs, std::nullopt, max_m),
                  scanned);
        projected += scanned.size();
        const double walk_lon = wrap(p.graph.node_lat_lon(p.path[p.path.size() / 2]).lon);
        across_meridian += static_cast<std::size_t>(
            std::count_if(scanned.begin(), scanned.end(),
                          [&](const RouteStation& s) { return wrap(s.lon) * walk_lon < -1e4; }));
      }
    }
    EXPECT_GT(projected, 200U);
  }
  EXPECT_GT(across_meridian, 20U);
}

}  // namespace
}  // namespace torvi_router::soc_forecast
