#include "synthetic_graph.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ventaro_routing/geo.hpp"

namespace test_support {
namespace {

constexpr double kMetresPerDegreeLat = 111'195.0;

// The class of a street line by its position: a motorway every 64 lines, a primary
// road every 16, a secondary road every 4, residential streets between them.
struct LineClass {
  std::uint8_t road_class;
  std::uint8_t speed_kmh;
};

LineClass line_class(std::uint32_t line) {
  if (line % 64 == 0) return {0, 120};
  if (line % 16 == 0) return {4, 80};
  if (line % 4 == 0) return {6, 60};
  return {11, 30};
}

// Residential rows alternate one-way directions: 1 mod 4 runs east, 3 mod 4 west. Every
// column stays two-way, which keeps the whole lattice strongly connected.
enum class RowDirection { both, east, west };

RowDirection row_direction(std::uint32_t row, std::uint32_t rows) {
  if (row == 0 || row + 1 == rows) return RowDirection::both;
  if (row % 4 == 1) return RowDirection::east;
  if (row % 4 == 3) return RowDirection::west;
  return RowDirection::both;
}

class Generator {
 public:
  explicit Generator(const SyntheticGraphOptions& options)
      : options_(options), random_(options.seed), writer_(options.version) {}

  GraphWriter run() {
    place_nodes();
    add_edges();
    add_restrictions();
    add_labels();
    writer_.trailing_blocks(options_.trailing_blocks);
    return std::move(writer_);
  }

 private:
  [[nodiscard]] std::uint32_t lattice(std::uint32_t row, std::uint32_t col) const {
    return row * options_.cols + col;
  }
  double uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random_);
  }

  void place_nodes() {
    const std::uint64_t lattice_nodes = std::uint64_t{options_.rows} * options_.cols;
    writer_.reserve(static_cast<std::uint32_t>(lattice_nodes * (1.0 + options_.spur_fraction) + 16),
                    static_cast<std::uint32_t>(lattice_nodes * (4.0 + 2.0 * options_.spur_fraction) + 16));
    const double dlat = options_.spacing_m / kMetresPerDegreeLat;
    const double dlon = dlat / std::cos(options_.origin_lat * ventaro_routing::kDegToRad);
    border_lon_ = options_.origin_lon + 0.5 * options_.cols * dlon;
    for (std::uint32_t row = 0; row < options_.rows; ++row) {
      for (std::uint32_t col = 0; col < options_.cols; ++col) {
        const double lat = options_.origin_lat + row * dlat + uniform(-0.2, 0.2) * dlat;
        const double lon = options_.origin_lon + col * dlon + uniform(-0.2, 0.2) * dlon;
        writer_.add_node(static_cast<float>(lat), static_cast<float>(lon), 100'000'000 + lattice(row, col));
      }
    }
    // Dead-end spurs hang off random intersections, a third of them private roads.
    for (std::uint32_t node = 0; node < lattice_nodes; ++node) {
      if (uniform(0.0, 1.0) >= options_.spur_fraction) continue;
      const GraphNode& at = writer_.node(node);
      const auto spur = writer_.add_node(static_cast<float>(at.lat + uniform(-0.3, 0.3) * dlat),
                                         static_cast<float>(at.lon + uniform(-0.3, 0.3) * dlon),
                                         200'000'000 + writer_.node_count());
      spurs_.push_back({node, spur});
    }
  }

  // An edge along street line `line` (a row or column index), labelled with it.
  GraphEdge street(std::uint32_t from, std::uint32_t to, std::uint32_t line) {
    GraphEdge edge = road(from, to, line_class(line));
    if (options_.version >= 6 && edge.road_class <= 4) edge.ref_label = line + 1;
    if (options_.version >= 7) edge.name_label = line + 1;
    return edge;
  }

  GraphEdge road(std::uint32_t from, std::uint32_t to, LineClass line) {
    const GraphNode& a = writer_.node(from);
    const GraphNode& b = writer_.node(to);
    GraphEdge edge;
    edge.source = from;
    edge.target = to;
    // Roads bend: never shorter than the straight line, so A* bounds stay admissible.
    edge.length_m =
        static_cast<float>(ventaro_routing::haversine_m(a.lat, a.lon, b.lat, b.lon) * uniform(1.0, 1.15));
    edge.road_class = line.road_class;
    edge.speed_limit_kmh = line.speed_kmh;
    edge.country = b.lon < border_lon_ ? 5 : 1;  // DE west of the border, AT east of it
    edge.toll = line.road_class == 0 && edge.country == 1;
    edge.has_elevation = true;
    edge.elev_from_m = elevation(a);
    edge.elev_to_m = elevation(b);
    edge.lanes = line.road_class <= 4 ? 2 : 1;
    return edge;
  }

  static float elevation(const GraphNode& node) {
    return static_cast<float>(400.0 + 250.0 * std::sin(node.lat * 40.0) * std::cos(node.lon * 30.0));
  }

  // Out-edges are added node by node in ascending order, so each edge id is its index.
  void add_edges() {
    std::vector<std::vector<std::uint32_t>> spur_of(writer_.node_count());
    for (const auto& [intersection, spur] : spurs_) spur_of[intersection].push_back(spur);
    const auto rows = options_.rows;
    const auto cols = options_.cols;
    for (std::uint32_t row = 0; row < rows; ++row) {
      const RowDirection direction = row_direction(row, rows);
      for (std::uint32_t col = 0; col < cols; ++col) {
        const std::uint32_t node = lattice(row, col);
        if (row + 1 < rows) writer_.add_edge(street(node, lattice(row + 1, col), col));
        if (col + 1 < cols && direction != RowDirection::west) {
          writer_.add_edge(street(node, lattice(row, col + 1), row));
        }
        if (row > 0) writer_.add_edge(street(node, lattice(row - 1, col), col));
        if (col > 0 && direction != RowDirection::east) {
          writer_.add_edge(street(node, lattice(row, col - 1), row));
        }
        for (const auto spur : spur_of[node]) writer_.add_edge(spur_edge(node, spur));
      }
    }
    for (const auto& [intersection, spur] : spurs_) writer_.add_edge(spur_edge(spur, intersection));
  }

  GraphEdge spur_edge(std::uint32_t from, std::uint32_t to) {
    GraphEdge edge = road(from, to, {12, 20});
    const std::uint32_t spur = from < to ? to : from;
    edge.access = spur % 3 == 0 ? static_cast<std::uint8_t>(1 + spur % 4) : 0;
    return edge;
  }

  // Forbidden turns at random intersections: (in-edge, out-edge) pairs, and the same
  // kind of turn as (from, via, to) OSM ids.
  void add_restrictions() {
    const auto lattice_nodes = options_.rows * options_.cols;
    if (lattice_nodes == 0) return;
    std::vector<std::uint32_t> first_out(writer_.node_count() + 1, 0);
    for (std::uint32_t id = 0; id < writer_.edge_count(); ++id) ++first_out[writer_.edge(id).source + 1];
    for (std::size_t i = 1; i < first_out.size(); ++i) first_out[i] += first_out[i - 1];

    std::uniform_int_distribution<std::uint32_t> pick_node(0, lattice_nodes - 1);
    const auto turn_through = [&](std::uint32_t via) -> std::optional<std::array<std::uint32_t, 2>> {
      // An edge into `via` from a neighbour, and an edge out of it to another neighbour.
      const std::uint32_t out_begin = first_out[via];
      const std::uint32_t out_end = first_out[via + 1];
      if (out_end - out_begin < 2) return std::nullopt;
      const std::uint32_t back =
          out_begin + std::uniform_int_distribution<std::uint32_t>(0, out_end - out_begin - 1)(random_);
      const std::uint32_t from = writer_.edge(back).target;
      for (std::uint32_t in = first_out[from]; in < first_out[from + 1]; ++in) {
        if (writer_.edge(in).target != via) continue;
        for (std::uint32_t out = out_begin; out < out_end; ++out) {
          if (writer_.edge(out).target != from) return std::array<std::uint32_t, 2>{in, out};
        }
      }
      return std::nullopt;
    };
    // Bounded tries: a tiny lattice may have too few junctions to pick from.
    const std::uint64_t tries =
        100 * (std::uint64_t{options_.restriction_pairs} + options_.restriction_triples);
    std::uint64_t tried = 0;
    for (std::uint32_t added = 0; added < options_.restriction_pairs && tried < tries; ++tried) {
      if (const auto turn = turn_through(pick_node(random_))) {
        writer_.add_restriction_pair((*turn)[0], (*turn)[1]);
        ++added;
      }
    }
    for (std::uint32_t added = 0; added < options_.restriction_triples && tried < tries; ++tried) {
      const std::uint32_t via = pick_node(random_);
      if (const auto turn = turn_through(via)) {
        const auto osm = [&](std::uint32_t node) { return writer_.node(node).osm_id; };
        writer_.add_restriction_triple(osm(writer_.edge((*turn)[0]).source), osm(via),
                                       osm(writer_.edge((*turn)[1]).target));
        ++added;
      }
    }
  }

  // Road refs of the main roads and street names, one per line.
  void add_labels() {
    std::vector<std::string> refs;
    std::vector<std::string> names;
    for (std::uint32_t line = 0; line < std::max(options_.rows, options_.cols); ++line) {
      refs.push_back((line % 64 == 0 ? "A " : "B ") + std::to_string(line));
      names.push_back("Stra\u00dfe " + std::to_string(line));
    }
    if (options_.version >= 6) writer_.label_pool(LabelPoolKind::ref, std::move(refs));
    if (options_.version >= 7) writer_.label_pool(LabelPoolKind::name, std::move(names));
  }

  SyntheticGraphOptions options_;
  std::mt19937_64 random_;
  GraphWriter writer_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spurs_;  // (intersection, spur node)
  double border_lon_ = 0.0;
};

}  // namespace

GraphWriter synthetic_road_graph(const SyntheticGraphOptions& options) { return Generator(options).run(); }

}  // namespace test_support
