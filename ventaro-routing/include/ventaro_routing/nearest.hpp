#pragma once

// Geometry of the file's spatial grid for the nearest-node search: locating the query's
// cell, cell rectangles, and the distance bounds that decide when a search may stop.

#include <compare>
#include <cstdint>
#include <optional>

namespace ventaro_routing::graph {

// The nearest qualifying node and its great-circle distance from the query.
struct NearestHit {
  std::uint32_t node = 0;
  double distance_m = 0.0;
};

// A grid cell waiting in the search's heap with the lower bound of its distance from
// the query. Ordered by the bound (total order), then row, then column.
struct CellLb {
  double lb = 0.0;
  std::int32_t row = 0;
  std::int32_t col = 0;

  friend std::strong_ordering operator<=>(const CellLb& a, const CellLb& b) {
    if (auto by_lb = std::strong_order(a.lb, b.lb); by_lb != 0) return by_lb;
    if (auto by_row = a.row <=> b.row; by_row != 0) return by_row;
    return a.col <=> b.col;
  }
  friend bool operator==(const CellLb& a, const CellLb& b) { return (a <=> b) == 0; }
};

// A cell's extent in degrees, computed in double precision from the header's floats.
struct CellRect {
  double south = 0.0;
  double north = 0.0;
  double west = 0.0;
  double east = 0.0;
};

struct GridCell {
  std::int32_t row = 0;
  std::int32_t col = 0;
};

// The grid as the file header describes it.
struct GridGeometry {
  float cell_size_deg = 0.0f;
  float origin_lat = 0.0f;
  float origin_lon = 0.0f;
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;

  // The cell holding the point, located in single precision; none outside the grid.
  [[nodiscard]] std::optional<GridCell> locate(double lat, double lon) const;
  [[nodiscard]] bool contains(std::int64_t row, std::int64_t col) const {
    // Cells are addressed with signed 32-bit rows and columns.
    return row >= 0 && col >= 0 && row < std::int64_t{rows} && col < std::int64_t{cols} && row <= INT32_MAX &&
           col <= INT32_MAX;
  }
  [[nodiscard]] CellRect rect(GridCell cell) const;
  [[nodiscard]] std::uint64_t cell_index(GridCell cell) const {
    return static_cast<std::uint64_t>(cell.row) * cols + static_cast<std::uint64_t>(cell.col);
  }
};

// Distance from a query inside `cell` to the nearest side of it: no node outside the
// cell can be nearer than this.
[[nodiscard]] double dist_query_inside_cell_to_boundary_m(double lat, double lon, const CellRect& cell);

// Lower bound of the distance from the query to any point of `cell` (0 inside it).
[[nodiscard]] double cell_lower_bound_m(double lat, double lon, const CellRect& cell);

}  // namespace ventaro_routing::graph
