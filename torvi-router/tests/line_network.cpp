/*
 * Writes the on-disk network for charging tests: a chain of nodes along a meridian with roads both
 * ways between neighbours, an overlay that groups consecutive nodes into clusters, and charger
 * records with their JSON text. LineRoad holds node positions, and writer() turns them into a
 * GraphWriter. LineNetwork::write lets a caller add more roads, derives the overlay spec from the
 * same node order, and writes both files. load maps the files back into a SpineRoutingContext.
 * Node indices are the road's positions, so cluster members and candidate exit and entry nodes
 * refer to them directly.
 */
#include "line_network.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>

#include "overlay_writer.hpp"
#include "ventaro_routing/geo.hpp"

namespace test_support {
namespace {

// Metres become angles on a sphere by dividing by the earth radius, which serves as metres per
// radian.
constexpr double kMetresPerRadian = ventaro_routing::kEarthRadiusM;

// Length is the haversine distance between the stored node positions, so it matches the float
// coordinates actually written. Every edge of the road shares its class and speed limit.
void add_road(GraphWriter& writer, const LineRoad& road, std::uint32_t from, std::uint32_t to, bool flagged) {
  const auto& a = writer.node(from);
  const auto& b = writer.node(to);
  GraphEdge edge;
  edge.source = from;
  edge.target = to;
  edge.length_m = static_cast<float>(ventaro_routing::haversine_m(a.lat, a.lon, b.lat, b.lon));
  edge.road_class = road.road_class;
  edge.speed_limit_kmh = road.speed_limit_kmh;
  edge.flag_bit1 = flagged;
  writer.add_edge(edge);
}

}  // namespace

// metres / radius gives radians, and dividing by kDegToRad gives degrees. Negative metres move
// south.
double lat_north_of(double lat, double metres) {
  return lat + metres / kMetresPerRadian / ventaro_routing::kDegToRad;
}

// A step of the same metres spans more longitude away from the equator, hence the division by
// cos(lat). The result is wrapped once into [-180, 180): 181 becomes -179, and -181 becomes 179.
double lon_east_of(double lat, double lon, double metres) {
  const double east = lon + metres / (kMetresPerRadian * std::cos(lat * ventaro_routing::kDegToRad)) /
                                ventaro_routing::kDegToRad;
  return east >= 180.0 ? east - 360.0 : east < -180.0 ? east + 360.0 : east;
}

double lon_east_of_line(double lat, double metres) { return lon_east_of(lat, kLineLon, metres); }

// lons stays empty, so every node sits on kLineLon. Node i lies i * spacing_m north of
// kLineStartLat.
LineRoad LineRoad::evenly(std::uint32_t node_count, double spacing_m) {
  LineRoad road;
  for (std::uint32_t i = 0; i < node_count; ++i) {
    road.lats.push_back(static_cast<float>(lat_north_of(kLineStartLat, i * spacing_m)));
  }
  return road;
}

// Negative distance moves south. Node i takes lon_north while i <= last_north, so node last_north
// is still on the northern line and the jump comes on the step to last_north + 1.
LineRoad LineRoad::southwards(double start_lat, std::uint32_t node_count, double spacing_m, double lon_north,
                              std::uint32_t last_north, double lon_south) {
  LineRoad road;
  for (std::uint32_t i = 0; i < node_count; ++i) {
    road.lats.push_back(static_cast<float>(lat_north_of(start_lat, -(i * spacing_m))));
    road.lons.push_back(static_cast<float>(i <= last_north ? lon_north : lon_south));
  }
  return road;
}

GraphWriter LineRoad::writer() const {
  GraphWriter writer;
  const auto count = static_cast<std::uint32_t>(lats.size());
  for (std::uint32_t i = 0; i < count; ++i) writer.add_node(lats[i], lon(i));
  // A step is named by its lower node index: the step between i and i + 1 is step i in both
  // directions.
  const auto flagged = [&](std::uint32_t step) {
    return std::find(flagged_steps.begin(), flagged_steps.end(), step) != flagged_steps.end();
  };
  // Edges in source order, so that edge ids are file indices: south first, then north.
  for (std::uint32_t i = 0; i < count; ++i) {
    // The edge i -> i - 1 checks step i - 1, the same flag as the edge i - 1 -> i added on the
    // previous pass, so both directions of a step carry the same flag bit.
    if (i > 0) add_road(writer, *this, i, i - 1, flagged(i - 1));
    if (i + 1 < count) add_road(writer, *this, i, i + 1, flagged(i));
  }
  return writer;
}

LineNetwork LineNetwork::write(LineRoad road, std::uint32_t cluster_nodes,
                               const std::function<void(GraphWriter&)>& extend) {
  // extend runs after the line's nodes exist, so any node it adds gets an index at or above the
  // road's count and stays outside every cluster, since clusters cover only 0 .. count - 1. The
  // counts are read afterwards, so they include its additions.
  GraphWriter writer = road.writer();
  if (extend) extend(writer);
  const auto count = static_cast<std::uint32_t>(road.lats.size());
  OverlaySpec spec;
  spec.graph_node_count = writer.node_count();
  spec.graph_edge_count = writer.edge_count();
  // Each cluster takes cluster_nodes consecutive indices, and the last may be shorter. Example:
  // 100 nodes at 40 per cluster give 0-39, 40-79 and 80-99, placed at nodes 19, 59 and 89.
  for (std::uint32_t first = 0; first < count; first += cluster_nodes) {
    const std::uint32_t last = std::min(first + cluster_nodes, count) - 1;
    OverlayClusterSpec cluster{road.lats[(first + last) / 2], road.lon((first + last) / 2), {}};
    for (std::uint32_t node = first; node <= last; ++node) cluster.members.push_back(node);
    spec.clusters.push_back(std::move(cluster));
  }
  spec.adjacency.resize(spec.clusters.size());
  // Only neighbouring clusters are joined, through the single road step across their border. For c
  // = 0 with 40 nodes, the northward hop exits at 39 and enters at 40, and the southward hop does
  // the reverse. Each hop appends one candidate, and the adjacency entry stores that candidate's
  // index.
  for (std::uint32_t c = 0; c + 1 < spec.clusters.size(); ++c) {
    const std::uint32_t south = (c + 1) * cluster_nodes - 1;
    const std::uint32_t north = south + 1;
    // Hop costs depend only on cluster_nodes, not on the spacing: for 40 nodes, 40000 for car
    // distance and 16000 (0.4 of it) as EV cost.
    const float metres = static_cast<float>(cluster_nodes) * 1000.0f;
    for (const auto& [from, to, exit, entry] :
         {std::tuple{c, c + 1, south, north}, std::tuple{c + 1, c, north, south}}) {
      spec.adjacency[from].emplace_back(to, static_cast<std::uint32_t>(spec.candidates.size()));
      spec.candidates.push_back(
          {.exit_node = exit, .entry_node = entry, .car_distance_cost = metres, .ev_cost = metres * 0.4f});
    }
  }
  // The files are written only once the spec is complete, and they are moved into the result
  // together with the road.
  TempFile graph_file = writer.write();
  TempFile overlay_file = write_overlay(spec);
  return {std::move(road), std::move(graph_file), std::move(overlay_file)};
}

std::shared_ptr<const torvi_router::SpineRoutingContext> LineNetwork::load(
    std::vector<routing_store::ChargerRecord> chargers) const {
  // The overlay is opened against the graph just mapped, before that graph is moved into the
  // context.
  auto graph = ventaro_routing::graph::MappedGraph::open(graph_file.path());
  auto overlay = spine_overlay::SpineOverlay::open(overlay_file.path(), graph);
  return std::make_shared<const torvi_router::SpineRoutingContext>(
      torvi_router::SpineRoutingContext{std::move(graph), std::move(overlay), std::move(chargers)});
}

// The single CCS offer counts 2 connectors at the station's power, and plug_types is set to "ccs"
// to match. network is not set here.
routing_store::ChargerRecord ccs_charger(std::int64_t id, double lat, double lon, float power_kw,
                                         std::optional<std::string> operator_name) {
  routing_store::ChargerRecord charger;
  charger.id = id;
  charger.lat = lat;
  charger.lon = lon;
  charger.power_kw = power_kw;
  charger.operator_ = std::move(operator_name);
  charger.plug_types = "ccs";
  charger.connector_offers = {{"ccs", 2, power_kw}};
  charger.is_fast_dc = true;
  return charger;
}

// Optional fields are written only when present, so a station without power or operator has no
// such key. source is always "test" and is_fast_ac always false. dump(1) indents by one space.
std::string chargers_json(std::span<const routing_store::ChargerRecord> chargers) {
  nlohmann::json records = nlohmann::json::array();
  for (const auto& charger : chargers) {
    nlohmann::json offers = nlohmann::json::array();
    for (const auto& offer : charger.connector_offers) {
      offers.push_back({{"plug", offer.plug}, {"count", offer.count}, {"power_kw", offer.power_kw}});
    }
    nlohmann::json record = {{"id", charger.id},
                             {"source", "test"},
                             {"lat", charger.lat},
                             {"lon", charger.lon},
                             {"connector_offers", offers},
                             {"is_fast_ac", false},
                             {"is_fast_dc", charger.is_fast_dc}};
    if (charger.power_kw) record["power_kw"] = *charger.power_kw;
    if (charger.operator_) record["operator"] = *charger.operator_;
    if (charger.network) record["network"] = *charger.network;
    if (charger.plug_types) record["plug_types"] = *charger.plug_types;
    records.push_back(std::move(record));
  }
  return records.dump(1);
}

}  // namespace test_support
