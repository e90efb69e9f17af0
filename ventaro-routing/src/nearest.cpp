/*
 * Grid geometry for nearest-point lookups. locate turns a coordinate into a cell, rect gives a
 * cell's bounds, and two haversine distances in metres compare a query with a cell.
 */
#include "ventaro_routing/nearest.hpp"

#include <algorithm>
#include <cmath>

#include "ventaro_routing/geo.hpp"
#include "ventaro_routing/numeric.hpp"

namespace ventaro_routing::graph {
namespace {

// The point of the rectangle nearest to the query, each coordinate clamped separately.
// fmax/fmin rather than std::clamp: a corrupt negative cell size flips the bounds.
double clamp_into(double value, double low, double high) { return std::fmin(std::fmax(value, low), high); }

}  // namespace

std::optional<GridCell> GridGeometry::locate(double lat, double lon) const {
  // The arithmetic is in float. For example, with an origin of 10 and a cell size of 0.5, lat 11.2
  // gives floor(2.4) = row 2, and lat 9.9 gives floor(-0.2) = row -1, which contains then rejects.
  const float row = std::floor((static_cast<float>(lat) - origin_lat) / cell_size_deg);
  const float col = std::floor((static_cast<float>(lon) - origin_lon) / cell_size_deg);
  // saturating_cast clamps huge or negative quotients into int32 range instead of overflowing.
  const GridCell cell{saturating_cast<std::int32_t>(row), saturating_cast<std::int32_t>(col)};
  if (!contains(cell.row, cell.col)) return std::nullopt;
  return cell;
}

CellRect GridGeometry::rect(GridCell cell) const {
  const double size = cell_size_deg;
  const double south = size * cell.row + origin_lat;
  const double west = size * cell.col + origin_lon;
  return {south, south + size, west, west + size};
}

double dist_query_inside_cell_to_boundary_m(double lat, double lon, const CellRect& cell) {
  const double lat_c = clamp_into(lat, cell.south, cell.north);
  const double lon_c = clamp_into(lon, cell.west, cell.east);
  // For a query inside the cell, this is the smallest distance to any of the four sides. Each side
  // is measured at the query's other coordinate, clamped onto that side.
  return std::min({haversine_m(lat, lon, cell.south, lon_c), haversine_m(lat, lon, cell.north, lon_c),
                   haversine_m(lat, lon, lat_c, cell.west), haversine_m(lat, lon, lat_c, cell.east)});
}

// This is the distance to the rectangle's closest point, so it is zero when the query lies inside
// the rectangle.
double cell_lower_bound_m(double lat, double lon, const CellRect& cell) {
  return haversine_m(lat, lon, clamp_into(lat, cell.south, cell.north),
                     clamp_into(lon, cell.west, cell.east));
}

}  // namespace ventaro_routing::graph
