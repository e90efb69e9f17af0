// Writes small valid overlays for the fuzzer's graph into a directory, as its starting
// corpus: fuzz_overlay_seeds DIR

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "fuzz_graph.hpp"
#include "overlay_writer.hpp"

namespace {

// open compares the header's node and edge counts with the graph's, so every seed carries the
// six-node line's counts, 6 and 5, to get past that check.
test_support::OverlaySpec for_fuzz_graph() {
  const auto graph = overlay_fuzz::six_node_line();
  test_support::OverlaySpec spec;
  spec.graph_node_count = graph.node_count();
  spec.graph_edge_count = graph.edge_count();
  return spec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_overlay_seeds DIR\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);

  auto three_clusters = for_fuzz_graph();
  // The middle cluster has no members, so its list is empty while the others are not.
  three_clusters.clusters = {{48.0F, 11.0F, {0, 1}}, {48.03F, 11.0F, {}}, {48.05F, 11.0F, {5}}};
  three_clusters.portals = {{1, 2, 3, 4, 5}};
  three_clusters.candidates = {{.exit_node = 1, .entry_node = 5, .ev_cost = 10.0F, .country_mask = 1},
                               {.exit_node = 5, .entry_node = 0, .ev_cost = 20.0F}};
  // One adjacency list per cluster, three here, as open requires; the middle cluster has no arcs.
  three_clusters.adjacency = {{{2, 0}, {1, 1}}, {}, {{0, 1}}};

  auto one_cluster = for_fuzz_graph();
  one_cluster.clusters = {{48.0F, 11.0F, {0, 1, 2, 3}}};

  auto shared_nodes = for_fuzz_graph();
  // Node 3 is listed in both clusters and node 4 twice in one. The higher cluster wins, so node 3
  // maps to cluster 1.
  shared_nodes.clusters = {{48.0F, 11.0F, {3}}, {48.0F, 11.0F, {3, 4, 4}}};
  shared_nodes.candidates = {{.exit_node = 3, .entry_node = 4, .ev_cost = 1.0F}};
  shared_nodes.adjacency = {{{1, 0}}, {{0, 0}}};
  // Extra bytes after the adjacency, which open leaves unread.
  shared_nodes.trailing = {1, 2, 3};

  int index = 0;
  // Seeds are written as seed0.spin, seed1.spin and seed2.spin, in this order.
  for (const auto* spec : {&three_clusters, &one_cluster, &shared_nodes}) {
    const auto bytes = test_support::build_overlay(*spec).bytes;
    std::ofstream out(dir / ("seed" + std::to_string(index++) + ".spin"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return 0;
}
