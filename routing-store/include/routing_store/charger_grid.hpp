#pragma once

// A grid of latitude-longitude cells over the station records, built once, so that the records
// near a route are found without visiting every record.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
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
  // among some more of the same cells. Longitudes are a circle: a margin reaches across ±180°.
  [[nodiscard]] std::vector<std::uint32_t> records_near(std::span<const double> lats,
                                                        std::span<const double> lons, double lat_margin_deg,
                                                        double lon_margin_deg) const;

 private:
  // Columns from one to another, inclusive; `first` > `last` when empty.
  struct ColumnRange {
    std::size_t first = 1;
    std::size_t last = 0;
    bool operator==(const ColumnRange&) const = default;
  };

  // The cell row of a latitude, clamped into the grid, so that a record outside the grid's
  // span lies in its edge cells.
  [[nodiscard]] std::size_t row_of(double lat) const;
  // How far east of the grid's west edge a longitude lies, in [0, 360).
  [[nodiscard]] double east_of_west_edge(double lon) const;
  // The cell column of a degree count east of the grid's west edge, clamped into the grid.
  [[nodiscard]] std::size_t col_of(double east_deg) const;
  // The columns that longitudes within `margin_deg` of `lon` fall in: two ranges when they
  // reach round past the grid's west edge.
  [[nodiscard]] std::pair<ColumnRange, ColumnRange> columns_near(double lon, double margin_deg) const;

  double cell_deg_ = 1.0;
  double min_lat_ = 0.0;
  // The shortest arc that holds every record's longitude, where the columns run: its west
  // end in degrees east of 180° W, and its span, both in [0, 360).
  double west_deg_ = 0.0;
  double span_deg_ = 0.0;
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  // Cell c holds records_[cell_start_[c]] up to records_[cell_start_[c + 1]], ascending.
  std::vector<std::uint32_t> cell_start_;
  std::vector<std::uint32_t> records_;
};

}  // namespace routing_store
