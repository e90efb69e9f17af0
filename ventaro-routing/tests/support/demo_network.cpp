/*
 * Generates a three-file demo dataset on disk from fixed constants: a square lattice graph, a
 * cluster overlay over it and a JSON list of charging stations. lattice() builds the graph in a
 * GraphWriter. spine() reads that same writer for its node and edge counts and derives clusters
 * and crossings purely from lattice coordinates. chargers_json() places stations on lattice nodes
 * through the same lat_of/lon_of mapping. write_demo_network runs them in that order, so the three
 * files agree only because they share these constants and helpers.
 */
#include "demo_network.hpp"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph_writer.hpp"
#include "overlay_writer.hpp"
#include "ventaro_routing/geo.hpp"

namespace test_support {
namespace {

constexpr std::uint32_t kSide = 40;          // lattice nodes per row and column
constexpr std::uint32_t kBlock = 10;         // lattice nodes per cluster side
constexpr std::uint32_t kArterialEvery = 5;  // every fifth row and column is a primary road
constexpr double kOriginLat = 47.6;
constexpr double kOriginLon = 10.8;
// With kSide 40 the lattice has 39 gaps per side, 97.5 km in each direction.
constexpr double kSpacingM = 2500.0;
constexpr std::uint8_t kPrimary = 4;
constexpr std::uint8_t kTertiary = 8;

// Nodes are added row by row, so this row-major index is also the index add_node returns; row 5,
// col 9 is 5·40+9 = 209.
std::uint32_t node_at(std::uint32_t row, std::uint32_t col) { return row * kSide + col; }
// Because kBlock is a multiple of kArterialEvery, each cluster holds exactly two primary rows and
// two primary columns, at its offsets 0 and 5.
bool arterial(std::uint32_t line) { return line % kArterialEvery == 0; }

// Rows step north: dividing by kEarthRadiusM·kDegToRad, the metres in one degree of arc, turns
// row·kSpacingM into degrees of latitude.
float lat_of(std::uint32_t row) {
  return static_cast<float>(kOriginLat +
                            row * kSpacingM / (ventaro_routing::kEarthRadiusM * ventaro_routing::kDegToRad));
}
// The degree-to-metre factor is taken at kOriginLat for every column, so columns are evenly spaced
// in degrees and their true east-west gap narrows slightly on rows further north.
float lon_of(std::uint32_t col) {
  const double metres_per_degree = ventaro_routing::kEarthRadiusM * ventaro_routing::kDegToRad *
                                   std::cos(kOriginLat * ventaro_routing::kDegToRad);
  return static_cast<float>(kOriginLon + col * kSpacingM / metres_per_degree);
}

// Adds one road as two opposite edges with equal length, class and speed. The length is the
// great-circle distance between the stored float coordinates, so it is not exactly kSpacingM.
// Primary roads get class 4 and 100 km/h, the rest class 8 and 70 km/h.
void add_road(GraphWriter& writer, std::uint32_t a, std::uint32_t b, bool on_arterial) {
  const auto& na = writer.node(a);
  const auto& nb = writer.node(b);
  const auto length = static_cast<float>(ventaro_routing::haversine_m(na.lat, na.lon, nb.lat, nb.lon));
  for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    GraphEdge edge;
    edge.source = from;
    edge.target = to;
    edge.length_m = length;
    edge.road_class = on_arterial ? kPrimary : kTertiary;
    edge.speed_limit_kmh = on_arterial ? 100 : 70;
    writer.add_edge(edge);
  }
}

// Writes format version 7. Each node adds its east road and its north road when that neighbour
// exists, so 40·39 roads per direction give 3120 roads and 6240 edges over 1600 nodes. Roads are
// added node by node, east before north, each as the forward edge and then the reverse edge.
GraphWriter lattice() {
  GraphWriter writer(7);
  for (std::uint32_t row = 0; row < kSide; ++row) {
    for (std::uint32_t col = 0; col < kSide; ++col) writer.add_node(lat_of(row), lon_of(col));
  }
  // Edges in source order, so that edge ids are the file's edge indices.
  std::vector<std::vector<std::pair<std::uint32_t, bool>>> roads(kSide * kSide);
  for (std::uint32_t row = 0; row < kSide; ++row) {
    for (std::uint32_t col = 0; col < kSide; ++col) {
      // An east road runs along its row, so its class follows the row; the north road below
      // follows its column.
      if (col + 1 < kSide) roads[node_at(row, col)].emplace_back(node_at(row, col + 1), arterial(row));
      if (row + 1 < kSide) roads[node_at(row, col)].emplace_back(node_at(row + 1, col), arterial(col));
    }
  }
  for (std::uint32_t node = 0; node < roads.size(); ++node) {
    for (const auto& [other, on_arterial] : roads[node]) add_road(writer, node, other, on_arterial);
  }
  return writer;
}

// A connection from `exit` in one cluster to `entry` in the next, costed by the distance
// between the two clusters' centroids.
OverlayCandidateSpec crossing(std::uint32_t exit, std::uint32_t entry) {
  // Adjacent clusters' centroids lie kBlock lines apart: 10·2500 = 25000 m, giving a time cost of
  // about 1136.4 (metres / 22) and an EV cost of 8750.
  const auto metres = static_cast<float>(kBlock * kSpacingM);
  return {.exit_node = exit,
          .entry_node = entry,
          .car_distance_cost = metres,
          .car_time_cost = metres / 22.0F,
          .ev_cost = metres * 0.35F,
          .country_mask = 0};
}

// Forms 4 × 4 clusters, each centred on the node at offset 5, 5 in its block. Each cluster lists
// the 36 of its 100 nodes that lie on a primary row or column, which is 10·10 minus the 8·8 nodes
// off them.
OverlaySpec spine(const GraphWriter& writer) {
  constexpr std::uint32_t blocks = kSide / kBlock;
  OverlaySpec spec;
  spec.graph_node_count = writer.node_count();
  spec.graph_edge_count = writer.edge_count();
  spec.adjacency.resize(blocks * blocks);
  const auto cluster_at = [](std::uint32_t brow, std::uint32_t bcol) { return brow * blocks + bcol; };
  for (std::uint32_t brow = 0; brow < blocks; ++brow) {
    for (std::uint32_t bcol = 0; bcol < blocks; ++bcol) {
      OverlayClusterSpec cluster{lat_of(brow * kBlock + kBlock / 2), lon_of(bcol * kBlock + kBlock / 2), {}};
      // The skeleton is the primary roads; other nodes reach it by a short access route.
      for (std::uint32_t row = brow * kBlock; row < (brow + 1) * kBlock; ++row) {
        for (std::uint32_t col = bcol * kBlock; col < (bcol + 1) * kBlock; ++col) {
          if (arterial(row) || arterial(col)) cluster.members.push_back(node_at(row, col));
        }
      }
      spec.clusters.push_back(std::move(cluster));
    }
  }
  // Records the crossing in the source cluster's adjacency and appends it to the candidates. The
  // index is read before push_back, so it is the new candidate's position.
  const auto link = [&](std::uint32_t from_cluster, std::uint32_t to_cluster, std::uint32_t exit,
                        std::uint32_t entry) {
    spec.adjacency[from_cluster].emplace_back(to_cluster, static_cast<std::uint32_t>(spec.candidates.size()));
    spec.candidates.push_back(crossing(exit, entry));
  };
  for (std::uint32_t brow = 0; brow < blocks; ++brow) {
    for (std::uint32_t bcol = 0; bcol < blocks; ++bcol) {
      const auto middle_row = brow * kBlock + kBlock / 2;
      const auto middle_col = bcol * kBlock + kBlock / 2;
      if (bcol + 1 < blocks) {  // east-west along the block's middle primary row
        // west is this block's last column and east the next block's first, both on primary row
        // middle_row and so members of their clusters; for block (0, 0) they are nodes 209 and
        // 210. Each adjacent pair gets one candidate per direction, so there are 24 pairs and 48
        // candidates in all.
        const auto west = node_at(middle_row, (bcol + 1) * kBlock - 1);
        const auto east = node_at(middle_row, (bcol + 1) * kBlock);
        link(cluster_at(brow, bcol), cluster_at(brow, bcol + 1), west, east);
        link(cluster_at(brow, bcol + 1), cluster_at(brow, bcol), east, west);
      }
      if (brow + 1 < blocks) {  // north-south along the block's middle primary column
        // south is the block's top row and north the next block's bottom row, both in primary
        // column middle_col; for block (0, 0) they are nodes 365 (9·40+5) and 405.
        const auto south = node_at((brow + 1) * kBlock - 1, middle_col);
        const auto north = node_at((brow + 1) * kBlock, middle_col);
        link(cluster_at(brow, bcol), cluster_at(brow + 1, bcol), south, north);
        link(cluster_at(brow + 1, bcol), cluster_at(brow, bcol), north, south);
      }
    }
  }
  return spec;
}

// The README's sample trip, from (47.65, 10.85) to (48.35, 11.9), runs north on column 5,
// east on row 15, north on column 15 and so on; the stations at (5, 5) and (15, 13) lie on
// it, some 20 and 67 km in, where the trip started at 30 % charge needs its stop.
std::string chargers_json() {
  // Built by hand. The coordinates come from lat_of/lon_of, so each station sits exactly on a
  // lattice node, and std::to_string prints them with six decimals.
  std::string json = "[\n";
  const struct {
    std::uint32_t row, col;
    const char* text;
  } stations[] = {
      {5, 5,
       R"("power_kw": 150, "connector_offers": [{"plug": "ccs", "count": 4, "power_kw": 150}], "operator": "Ionity", "network": "HPC", "plug_types": "ccs", "is_fast_ac": false, "is_fast_dc": true)"},
      {15, 13,
       R"("power_kw": 300, "connector_offers": [{"plug": "ccs", "count": 6, "power_kw": 300}, {"plug": "chademo", "count": 1, "power_kw": 50}], "operator": "Tesla", "plug_types": "ccs,chademo", "is_fast_ac": false, "is_fast_dc": true)"},
      {25, 10,
       R"("power_kw": 22, "connector_offers": [{"plug": "type2", "count": 2, "power_kw": 22}], "type2_max_kw": 22, "type2_cable_max_kw": 11, "plug_types": "type2", "is_fast_ac": true, "is_fast_dc": false)"},
      {30, 30,
       R"("power_kw": 50, "connector_offers": [{"plug": "ccs", "count": 2, "power_kw": 50}, {"plug": "type2", "count": 2, "power_kw": 22}], "operator": "EnBW", "plug_types": "ccs,type2", "is_fast_ac": true, "is_fast_dc": true)"},
      {35, 5,
       R"("power_kw": 150, "connector_offers": [{"plug": "ccs", "count": 2, "power_kw": 150}], "plug_types": "ccs", "is_fast_ac": false, "is_fast_dc": true)"},
      {10, 35,
       R"("power_kw": 100, "connector_offers": [{"plug": "ccs", "count": 3, "power_kw": 100}], "network": "Allego", "plug_types": "ccs", "is_fast_ac": false, "is_fast_dc": true)"},
  };
  // Ids run from 9001 to 9006. The starting id is also what skips the leading comma, so both
  // places must change together.
  std::int64_t id = 9001;
  for (const auto& station : stations) {
    if (id != 9001) json += ",\n";
    json += "  {\"id\": " + std::to_string(id++) +
            ", \"source\": \"demo\", \"lat\": " + std::to_string(lat_of(station.row)) +
            ", \"lon\": " + std::to_string(lon_of(station.col)) + ", " + station.text + "}";
  }
  return json + "\n]\n";
}

template <class Bytes>
void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  // Works with any contiguous container that has data() and size(); it is used with both the
  // image's byte vector and the JSON string. An existing file is truncated. A failed open or write
  // leaves the stream failed, and the check below throws.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

DemoNetworkFiles write_demo_network(const std::filesystem::path& directory) {
  // The same writer feeds both the graph file and the overlay spec, so the overlay's node and edge
  // counts match the graph written beside it.
  std::filesystem::create_directories(directory);
  const DemoNetworkFiles files{directory / "graph.vtrg", directory / "overlay.spin",
                               directory / "chargers.json"};
  const auto writer = lattice();
  write_bytes(files.graph, writer.build().bytes);
  write_bytes(files.overlay, build_overlay(spine(writer)).bytes);
  write_bytes(files.chargers, chargers_json());
  return files;
}

}  // namespace test_support
