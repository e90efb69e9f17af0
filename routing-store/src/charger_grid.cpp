#include "routing_store/charger_grid.hpp"

#include <algorithm>
#include <cmath>

namespace routing_store {
namespace {

// About 11 km north to south: a route's 5 km corridor around a node touches a few cells.
constexpr double kCellDeg = 0.1;
// Records spread over a continent or the whole earth get larger cells instead of more.
constexpr double kMaxCells = 1 << 20;

bool has_position(const ChargerRecord& charger) {
  return std::isfinite(charger.lat) && std::isfinite(charger.lon);
}

// `value` in cells from `origin`, clamped to [0, count - 1]; a NaN counts as 0.
std::size_t clamped_cell(double value, double origin, double cell_deg, std::size_t count) {
  const double cell = std::floor((value - origin) / cell_deg);
  return static_cast<std::size_t>(std::fmin(std::fmax(cell, 0.0), static_cast<double>(count - 1)));
}

}  // namespace

ChargerGrid::ChargerGrid(std::span<const ChargerRecord> chargers) {
  double min_lat = 90.0;
  double max_lat = -90.0;
  double min_lon = 180.0;
  double max_lon = -180.0;
  for (const ChargerRecord& charger : chargers) {
    if (!has_position(charger)) continue;
    min_lat = std::min(min_lat, charger.lat);
    max_lat = std::max(max_lat, charger.lat);
    min_lon = std::min(min_lon, charger.lon);
    max_lon = std::max(max_lon, charger.lon);
  }
  if (min_lat > max_lat) return;  // no record with a position
  // Positions beyond the earth's ranges fall into the edge cells.
  min_lat = std::clamp(min_lat, -90.0, 90.0);
  max_lat = std::clamp(max_lat, -90.0, 90.0);
  min_lon = std::clamp(min_lon, -180.0, 180.0);
  max_lon = std::clamp(max_lon, -180.0, 180.0);
  const double area_deg2 = (max_lat - min_lat + kCellDeg) * (max_lon - min_lon + kCellDeg);
  cell_deg_ = std::max(kCellDeg, std::sqrt(area_deg2 / kMaxCells));
  min_lat_ = min_lat;
  min_lon_ = min_lon;
  rows_ = static_cast<std::size_t>((max_lat - min_lat) / cell_deg_) + 1;
  cols_ = static_cast<std::size_t>((max_lon - min_lon) / cell_deg_) + 1;

  // Count per cell, then place the records in file order, which keeps every cell ascending.
  std::vector<std::size_t> cell_of_record(chargers.size());
  cell_start_.assign(rows_ * cols_ + 1, 0);
  for (std::size_t i = 0; i < chargers.size(); ++i) {
    if (!has_position(chargers[i])) continue;
    cell_of_record[i] = row_of(chargers[i].lat) * cols_ + col_of(chargers[i].lon);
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
std::size_t ChargerGrid::col_of(double lon) const { return clamped_cell(lon, min_lon_, cell_deg_, cols_); }

std::vector<std::uint32_t> ChargerGrid::records_near(std::span<const double> lats,
                                                     std::span<const double> lons, double lat_margin_deg,
                                                     double lon_margin_deg) const {
  if (records_.empty()) return {};
  // The cells that the points' boxes touch; neighbouring points mostly touch the same ones.
  std::vector<std::size_t> cells;
  std::size_t last_box[4] = {1, 0, 1, 0};  // empty
  for (std::size_t i = 0; i < std::min(lats.size(), lons.size()); ++i) {
    const std::size_t box[4] = {row_of(lats[i] - lat_margin_deg), row_of(lats[i] + lat_margin_deg),
                                col_of(lons[i] - lon_margin_deg), col_of(lons[i] + lon_margin_deg)};
    if (std::equal(box, box + 4, last_box)) continue;
    std::copy(box, box + 4, last_box);
    for (std::size_t row = box[0]; row <= box[1]; ++row) {
      for (std::size_t col = box[2]; col <= box[3]; ++col) cells.push_back(row * cols_ + col);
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
