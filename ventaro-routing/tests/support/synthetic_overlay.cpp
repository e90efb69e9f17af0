/*
 * Builds the spine overlay spec for a square side × side lattice. The lattice is cut into block ×
 * block tiles that become clusters, numbered row-major by tile. Each cluster takes the coordinates
 * of its middle intersection, and its members are the intersections lying on skeleton lines. Each
 * pair of horizontally or vertically neighbouring clusters gets two candidates, one in each
 * direction, between the facing border intersections on the middle line. Each adjacency entry
 * stores the index of its candidate. write_synthetic_network writes the graph first and then
 * builds and writes the overlay from the same writer.
 */
#include "synthetic_overlay.hpp"

#include <algorithm>

namespace test_support {
namespace {

struct Lattice {
  const SyntheticOverlayOptions& options;
  // Rounds up so a partial last tile still gets a cluster: side 1000 with block 64 gives 16
  // blocks, the last one holding 40 lines. The initialiser reads options, so options must stay
  // declared first.
  std::uint32_t blocks = (options.side + options.block - 1) / options.block;

  [[nodiscard]] std::uint32_t node(std::uint32_t row, std::uint32_t col) const {
    return row * options.side + col;
  }
  [[nodiscard]] std::uint32_t middle_line(std::uint32_t block) const {
    // Clamped for a partial last tile: with side 70 and block 64, block 1 gives 96, which becomes
    // 69.
    return std::min(block * options.block + options.block / 2, options.side - 1);
  }
  [[nodiscard]] std::uint32_t cluster(std::uint32_t brow, std::uint32_t bcol) const {
    return brow * blocks + bcol;
  }
};

OverlayClusterSpec block_cluster(const Lattice& lattice, GraphWriter& writer, std::uint32_t brow,
                                 std::uint32_t bcol) {
  const auto& o = lattice.options;
  const GraphNode& centre = writer.node(lattice.node(lattice.middle_line(brow), lattice.middle_line(bcol)));
  OverlayClusterSpec cluster{centre.lat, centre.lon, {}};
  for (std::uint32_t row = brow * o.block; row < std::min((brow + 1) * o.block, o.side); ++row) {
    for (std::uint32_t col = bcol * o.block; col < std::min((bcol + 1) * o.block, o.side); ++col) {
      // Skeleton lines are counted from the lattice origin, not from the tile, so with block 64
      // and skeleton_every 16 every tile starts on a skeleton line. Members come out in ascending
      // row-major order.
      if (row % o.skeleton_every == 0 || col % o.skeleton_every == 0)
        cluster.members.push_back(lattice.node(row, col));
    }
  }
  return cluster;
}

}  // namespace

// Candidates are costed at about what the EV profile charges per metre of primary road.
OverlaySpec synthetic_spine_overlay(GraphWriter& writer, const SyntheticOverlayOptions& options) {
  const Lattice lattice{options};
  const std::uint32_t blocks = lattice.blocks;
  OverlaySpec spec;
  spec.graph_node_count = writer.node_count();
  spec.graph_edge_count = writer.edge_count();
  spec.adjacency.resize(static_cast<std::size_t>(blocks) * blocks);
  for (std::uint32_t brow = 0; brow < blocks; ++brow) {
    for (std::uint32_t bcol = 0; bcol < blocks; ++bcol)
      spec.clusters.push_back(block_cluster(lattice, writer, brow, bcol));
  }
  // The candidate index stored in the adjacency list is the vector size before the push, so it is
  // the index of the candidate added next. With block 64 and spacing 120, costs are 7680 m, about
  // 349.1 for time and 3532.8 for EV.
  const auto link = [&](std::uint32_t from_cluster, std::uint32_t to_cluster, std::uint32_t exit,
                        std::uint32_t entry) {
    spec.adjacency[from_cluster].emplace_back(to_cluster, static_cast<std::uint32_t>(spec.candidates.size()));
    const auto metres = static_cast<float>(options.block * options.spacing_m);
    spec.candidates.push_back({.exit_node = exit,
                               .entry_node = entry,
                               .car_distance_cost = metres,
                               .car_time_cost = metres / 22.0f,
                               .ev_cost = metres * 0.46f});
  };
  for (std::uint32_t brow = 0; brow < blocks; ++brow) {
    for (std::uint32_t bcol = 0; bcol < blocks; ++bcol) {
      if (bcol + 1 < blocks) {
        // west is the last column of tile bcol and east the first column of tile bcol + 1, both on
        // the middle row of tile brow. Because bcol + 1 < blocks, east stays inside the lattice.
        const auto west = lattice.node(lattice.middle_line(brow), (bcol + 1) * options.block - 1);
        const auto east = lattice.node(lattice.middle_line(brow), (bcol + 1) * options.block);
        link(lattice.cluster(brow, bcol), lattice.cluster(brow, bcol + 1), west, east);
        link(lattice.cluster(brow, bcol + 1), lattice.cluster(brow, bcol), east, west);
      }
      if (brow + 1 < blocks) {
        const auto south = lattice.node((brow + 1) * options.block - 1, lattice.middle_line(bcol));
        const auto north = lattice.node((brow + 1) * options.block, lattice.middle_line(bcol));
        link(lattice.cluster(brow, bcol), lattice.cluster(brow + 1, bcol), south, north);
        link(lattice.cluster(brow + 1, bcol), lattice.cluster(brow, bcol), north, south);
      }
    }
  }
  return spec;
}

// Uses the default block and skeleton_every values. The overlay spec records the writer's node and
// edge counts at the time it is built.
SyntheticNetworkFiles write_synthetic_network(GraphWriter& writer, std::uint32_t side, double spacing_m) {
  TempFile graph = writer.write();
  return {std::move(graph),
          write_overlay(synthetic_spine_overlay(writer, {.side = side, .spacing_m = spacing_m}))};
}

}  // namespace test_support
