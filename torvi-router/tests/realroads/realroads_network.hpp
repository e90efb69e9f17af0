#pragma once

// A network of the shared real-road kit, which the test fixture builds into the build folder and
// names in TORVI_REALROADS_DIR: real OpenStreetMap roads laid out as tiles, joined by motorways,
// with its station files and its 30 trips.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "torvi_router/spine.hpp"

namespace realroads {

struct Place {
  double lat = 0.0;
  double lon = 0.0;
};

struct Trip {
  Place from;
  Place to;
};

// The network's folder, or nothing when it was not built (the kit is not beside the checkout).
std::optional<std::filesystem::path> network_dir();

// The graph with elevations and the overlay, with the ordinary station file or the dense one.
std::shared_ptr<const torvi_router::SpineRoutingContext> load_context(const std::filesystem::path& dir,
                                                                      bool dense_stations);

// The network's trips, short ones first.
std::vector<Trip> trips(const std::filesystem::path& dir);

}  // namespace realroads

// Skips the test when the network was not built.
#define REALROADS_DIR_OR_SKIP(dir)                                                              \
  const auto dir##_found = realroads::network_dir();                                            \
  if (!dir##_found) GTEST_SKIP() << "no real-road network: the kit is not beside the checkout"; \
  const std::filesystem::path& dir = *dir##_found
