#pragma once

// A grid of latitude-longitude cells over the station records, built once, so that the records
// near a route are found without visiting every record.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "routing_store/charger_records.hpp"

namespace routing_store {

class ChargerGrid {
 public:
  ChargerGrid() = default;
  // Indexes `chargers` by position; a record whose latitude or longitude is not a finite
  // number lies in no cell and is never found.
  explicit ChargerGrid(std::span<const ChargerRecord> chargers);

  // The indices, ascending, of the records that lie at most `lat_margin_deg` in latitude and
  // `lon_margin_deg` in longitude from at least one of the points (`lats[i]`, `lons[i]`),
  // among some more of the same cells. Longitudes are not wrapped at ±180°.
  [[nodiscard]] std::vector<std::uint32_t> records_near(std::span<const double> lats,
                                                        std::span<const double> lons, double lat_margin_deg,
                                                        double lon_margin_deg) const;

 private:
  // The cell row or column of a coordinate, clamped into the grid, so that a record outside the
  // grid's span lies in its edge cells.
  [[nodiscard]] std::size_t row_of(double lat) const;
  [[nodiscard]] std::size_t col_of(double lon) const;

  double cell_deg_ = 1.0;
  double min_lat_ = 0.0;
  double min_lon_ = 0.0;
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  // Cell c holds records_[cell_start_[c]] up to records_[cell_start_[c + 1]], ascending.
  std::vector<std::uint32_t> cell_start_;
  std::vector<std::uint32_t> records_;
};

}  // namespace routing_store
