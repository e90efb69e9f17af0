#include "routing_store/charger_grid.hpp"

#include <algorithm>
#include <cmath>

#include "ventaro_routing/geo.hpp"

namespace routing_store {
namespace {

// About 11 km north to south: a route's 5 km corridor around a node touches a few cells.
constexpr double kCellDeg = 0.1;
// Records spread over a continent or the whole earth get larger cells instead of more.
constexpr double kMaxCells = 1 << 20;

bool has_position(const ChargerRecord& charger) {
  return std::isfinite(charger.lat) && std::isfinite(charger.lon);
}

using ventaro_routing::degrees_east;

// `value` in cells from `origin`, clamped to [0, count - 1]; a NaN counts as 0.
std::size_t clamped_cell(double value, double origin, double cell_deg, std::size_t count) {
  const double cell = std::floor((value - origin) / cell_deg);
  return static_cast<std::size_t>(std::fmin(std::fmax(cell, 0.0), static_cast<double>(count - 1)));
}

// A longitude as degrees east of 180° W, in [0, 360).
double east_of_antimeridian(double lon) { return degrees_east(-180.0, lon); }

// Where the shortest arc that holds all of `lons` (finite, at least one) begins, in degrees
// east of 180° W: just past the widest gap between neighbouring longitudes. Records on both
// sides of the 180° meridian span a few degrees, not the whole earth.
double arc_start(std::vector<double> lons) {
  for (double& lon : lons) lon = east_of_antimeridian(lon);
  std::sort(lons.begin(), lons.end());
  // The gap from the last round to the first, then those between neighbours.
  double widest_gap = 360.0 - (lons.back() - lons.front());
  double start = lons.front();
  for (std::size_t i = 1; i < lons.size(); ++i) {
    if (lons[i] - lons[i - 1] > widest_gap) {
      widest_gap = lons[i] - lons[i - 1];
      start = lons[i];
    }
  }
  return start;
}

}  // namespace

ChargerGrid::ChargerGrid(std::span<const ChargerRecord> chargers) {
  double min_lat = 90.0;
  double max_lat = -90.0;
  std::vector<double> lons;
  for (const ChargerRecord& charger : chargers) {
    if (!has_position(charger)) continue;
    min_lat = std::min(min_lat, charger.lat);
    max_lat = std::max(max_lat, charger.lat);
    lons.push_back(charger.lon);
  }
  if (lons.empty()) return;  // no record with a position
  // Latitudes beyond the earth's range fall into the edge cells.
  min_lat = std::clamp(min_lat, -90.0, 90.0);
  max_lat = std::clamp(max_lat, -90.0, 90.0);
  west_deg_ = arc_start(std::move(lons));
  for (const ChargerRecord& charger : chargers) {
    if (has_position(charger)) span_deg_ = std::max(span_deg_, east_of_west_edge(charger.lon));
  }
  const double area_deg2 = (max_lat - min_lat + kCellDeg) * (span_deg_ + kCellDeg);
  cell_deg_ = std::max(kCellDeg, std::sqrt(area_deg2 / kMaxCells));
  min_lat_ = min_lat;
  rows_ = static_cast<std::size_t>((max_lat - min_lat) / cell_deg_) + 1;
  cols_ = static_cast<std::size_t>(span_deg_ / cell_deg_) + 1;

  // Count per cell, then place the records in file order, which keeps every cell ascending.
  std::vector<std::size_t> cell_of_record(chargers.size());
  cell_start_.assign(rows_ * cols_ + 1, 0);
  for (std::size_t i = 0; i < chargers.size(); ++i) {
    if (!has_position(chargers[i])) continue;
    cell_of_record[i] = row_of(chargers[i].lat) * cols_ + col_of(east_of_west_edge(chargers[i].lon));
    ++cell_start_[cell_of_record[i] + 1];
  }
  for (std::size_t c = 0; c + 1 < cell_start_.size(); ++c) cell_start_[c + 1] += cell_start_[c];
  records_.resize(cell_start_.back());
  std::vector<std::uint32_t> next(cell_start_.begin(), cell_start_.end() - 1);
  for (std::size_t i = 0; i < chargers.size(); ++i) {
    if (has_position(chargers[i])) records_[next[cell_of_record[i]]++] = static_cast<std::uint32_t>(i);
  }
}

std::size_t ChargerGrid::row_of(double lat) const { return clamped_cell(lat, min_lat_, cell_deg_, rows_); }
std::size_t ChargerGrid::col_of(double east_deg) const {
  return clamped_cell(east_deg, 0.0, cell_deg_, cols_);
}

double ChargerGrid::east_of_west_edge(double lon) const {
  // The edge is where the widest gap between the records ends: longitudes west of it go round
  // to the far end of the records' arc, or into the gap.
  const double east = east_of_antimeridian(lon) - west_deg_;
  return east < 0.0 ? east + 360.0 : east;
}

std::pair<ChargerGrid::ColumnRange, ChargerGrid::ColumnRange> ChargerGrid::columns_near(
    double lon, double margin_deg) const {
  if (!(2.0 * margin_deg < 360.0)) return {{0, cols_ - 1}, {}};
  // The margin's west end, in degrees east of the grid's west edge, and its east end, which
  // may lie a round further on; parts beyond the records' arc hold no record.
  const double west = east_of_west_edge(lon - margin_deg);
  const double east = west + 2.0 * margin_deg;
  const auto range = [&](double from, double to) {
    return from <= span_deg_ ? ColumnRange{col_of(from), col_of(std::fmin(to, span_deg_))} : ColumnRange{};
  };
  // A NaN compares false throughout: no columns.
  return {range(west, east), east >= 360.0 ? range(0.0, east - 360.0) : ColumnRange{}};
}

std::vector<std::uint32_t> ChargerGrid::records_near(std::span<const double> lats,
                                                     std::span<const double> lons, double lat_margin_deg,
                                                     double lon_margin_deg) const {
  if (records_.empty()) return {};
  // The cells that the points' boxes touch; neighbouring points mostly touch the same ones.
  std::vector<std::size_t> cells;
  std::size_t last_rows[2] = {1, 0};
  std::pair<ColumnRange, ColumnRange> last_cols;
  for (std::size_t i = 0; i < std::min(lats.size(), lons.size()); ++i) {
    if (std::isnan(lats[i])) continue;
    const std::size_t rows[2] = {row_of(lats[i] - lat_margin_deg), row_of(lats[i] + lat_margin_deg)};
    const auto cols = columns_near(lons[i], lon_margin_deg);
    if (std::equal(rows, rows + 2, last_rows) && cols == last_cols) continue;
    std::copy(rows, rows + 2, last_rows);
    last_cols = cols;
    for (std::size_t row = rows[0]; row <= rows[1]; ++row) {
      for (const ColumnRange& range : {cols.first, cols.second}) {
        for (std::size_t col = range.first; col <= range.last; ++col) cells.push_back(row * cols_ + col);
      }
    }
  }
  std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());

  std::vector<std::uint32_t> found;
  for (const std::size_t cell : cells) {
    found.insert(found.end(), records_.begin() + cell_start_[cell], records_.begin() + cell_start_[cell + 1]);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace routing_store
