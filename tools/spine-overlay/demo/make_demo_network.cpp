// Writes the demo road network into a folder: graph.vtrg, overlay.spin and chargers.json.
//   make-demo-network OUT_DIR

#include <exception>
#include <iostream>

#include "demo_network.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make-demo-network OUT_DIR\n";
    return 2;
  }
  try {
    const auto files = test_support::write_demo_network(argv[1]);
    std::cout << files.graph.string() << '\n'
              << files.overlay.string() << '\n'
              << files.chargers.string() << '\n';
  } catch (const std::exception& error) {
    std::cerr << "make-demo-network: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
