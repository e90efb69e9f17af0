#pragma once

// A small road network on disk for the service's tests: six nodes northwards on one meridian
// at 48° N 11° E, 1 km apart, roads both ways, OSM ids 1001 to 1006, and an overlay of two
// clusters (node 0 and node 5) joined by one candidate hop.

#include <memory>

#include "temp_file.hpp"
#include "torvi_router/spine.hpp"
#include "torvi_router/telemetry_sub.hpp"
#include "ventaro_routing/profile.hpp"

namespace test_support {

struct SmallNetwork {
  static constexpr double start_lat = 48.0;
  static constexpr double lon = 11.0;
  static constexpr int node_count = 6;

  TempFile graph_file;
  TempFile overlay_file;

  static SmallNetwork write();

  // Latitude of node `index` (1 km steps).
  static double node_lat(int index);

  [[nodiscard]] std::shared_ptr<const torvi_router::SpineRoutingContext> load() const;
};

std::shared_ptr<const ventaro_routing::RoutingProfile> default_ev_profile();

// A telemetry handle on an all-zero snapshot that nothing writes, without subscribers.
torvi_router::TelemetryHandle idle_telemetry();

}  // namespace test_support
