#pragma once

// The synthetic lattice of about 1.1 million nodes that the PlanRoute benchmarks serve: its
// files, trips and requests on it, and the percentiles the load programs report.

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "graph_writer.hpp"
#include "synthetic_graph.hpp"
#include "synthetic_overlay.hpp"
#include "torvi_router.pb.h"
#include "torvi_router/precheck.hpp"
#include "ventaro_routing/geo.hpp"

namespace lattice_load {

inline constexpr std::uint32_t kSide = 1000;  // intersections per row and column
inline constexpr double kSpacingM = 120.0;

// The intersection at (row, col).
constexpr std::uint32_t lattice_node(std::uint32_t row, std::uint32_t col) { return row * kSide + col; }

// The lattice and its overlay, written to temporary files; the writer still holds the lattice,
// for finding where intersections lie.
struct LatticeNetwork {
  test_support::GraphWriter writer;
  test_support::SyntheticNetworkFiles files;
};

inline LatticeNetwork write_lattice_network() {
  test_support::GraphWriter writer =
      test_support::synthetic_road_graph({.rows = kSide, .cols = kSide, .spacing_m = kSpacingM});
  test_support::SyntheticNetworkFiles files = test_support::write_synthetic_network(writer, kSide, kSpacingM);
  return {std::move(writer), std::move(files)};
}

struct Trip {
  double start_lat, start_lon, end_lat, end_lon;
};

// Deterministic trips between intersections 5 to 40 km apart, so both the spine route and the
// direct search of short trips run.
inline std::vector<Trip> random_trips(test_support::GraphWriter& writer, std::size_t count) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> line(0, kSide - 1);
  const auto node = [&] { return writer.node(line(random) * kSide + line(random)); };
  std::vector<Trip> trips;
  while (trips.size() < count) {
    const auto& from = node();
    const auto& to = node();
    const double km = ventaro_routing::haversine_m(from.lat, from.lon, to.lat, to.lon) / 1000.0;
    if (km >= 5.0 && km <= 40.0) trips.push_back({from.lat, from.lon, to.lat, to.lon});
  }
  return trips;
}

// With `planned` false the fix is stale, so the precheck answers and no planning runs.
inline torvi_router::TorviEvRouteRequest request_for(const Trip& trip, bool planned) {
  const std::int64_t now = torvi_router::unix_time_ms_now();
  torvi_router::TorviEvRouteRequest request;
  auto* position = request.mutable_current_position();
  position->set_latitude(trip.start_lat);
  position->set_longitude(trip.start_lon);
  position->set_fix_time_unix_ms(planned ? now : 1);
  request.set_vehicle_can_snapshot_unix_ms(now);
  auto* end = request.add_waypoints();
  end->set_latitude(trip.end_lat);
  end->set_longitude(trip.end_lon);
  return request;
}

inline double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace lattice_load
