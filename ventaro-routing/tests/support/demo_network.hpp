#pragma once

// A small road network to run the server on: a 40 × 40 lattice of roads about 2.5 km
// apart (some 100 km across, in southern Bavaria), its spine overlay of 4 × 4 clusters
// and a handful of charging stations. Built with the test writers.

#include <filesystem>

namespace test_support {

struct DemoNetworkFiles {
  std::filesystem::path graph;
  std::filesystem::path overlay;
  std::filesystem::path chargers;
};

// Writes graph.vtrg, overlay.spin and chargers.json into `directory`, which is
// created when missing, and returns their paths.
DemoNetworkFiles write_demo_network(const std::filesystem::path& directory);

}  // namespace test_support
