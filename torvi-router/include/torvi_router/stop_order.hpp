#pragma once

// The order of a plan's charging stops along the trip. Each stop leaves less of the trip ahead
// than every stop before it. The candidates are found by a measure alike for all: from a stop,
// the length of the rest of the trip routed from it; from a candidate, its distance to the end
// along the remainder it lies on. A stop is kept only when the rest of the trip routed from it
// is at least 2 km shorter than from every stop before (see `brings_nearer`).
// The remainder from a station at the end of a street of its own runs back out along that
// street, so it may be longer than the trip that was left where the station lay beside the route:
// the stations on its way back out are ahead all the same, for the car drives past them.

#include <cstddef>
#include <optional>
#include <vector>

#include "torvi_router/charger_projection.hpp"

namespace torvi_router {

class StopOrder {
 public:
  // Leaves out the automatic candidates on a remainder `remainder_m` long that do not lie ahead of
  // every stop so far, and the stations already charged at on the pass they were charged at.
  void leave_out_not_ahead(std::vector<soc_forecast::RouteStation>& candidates, double remainder_m) const;

  // Whether a station, on a remainder `remainder_m` long, lies no farther on than the last stop
  // did on the remainder it was chosen on: on the way back out of the last stop, such as a
  // station on the street the car drives back out along, or one the last stop was chosen over.
  [[nodiscard]] bool behind_last_stop(const soc_forecast::RouteStation& station, double remainder_m) const;

  // Whether a stop from which the rest of the trip by road is `trip_left_m` brings the car
  // nearer: at least 2 km nearer than every stop so far. Before the first stop any does; a car
  // that starts low may charge behind its start.
  [[nodiscard]] bool brings_nearer(double trip_left_m) const;

  [[nodiscard]] bool after_a_stop() const { return !charged_.empty(); }

  // A stop at `station`, which left `trip_left_m` of the remainder it was chosen on.
  void stopped_at(const soc_forecast::RouteStation& station, double trip_left_m);

  // The rest of the trip routed from the last stop is `remainder_m` long.
  void left_from_last_stop(double remainder_m);

 private:
  // A station charged at, and how much of the trip lay ahead of its place on the remainder it
  // was chosen on.
  struct ChargedPass {
    std::size_t record_index = 0;
    double trip_left_m = 0.0;
  };

  [[nodiscard]] bool charged_on_this_pass(const soc_forecast::RouteStation& station,
                                          double trip_left_m) const;

  // The least length of the rest of the trip routed from a stop; none before the first stop.
  std::optional<double> least_left_m_;
  std::vector<ChargedPass> charged_;
};

}  // namespace torvi_router
