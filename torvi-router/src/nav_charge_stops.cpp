#include "torvi_router/nav_charge_stops.hpp"

#include <algorithm>
#include <cmath>

namespace torvi_router {
namespace {

bool counts_as_stop(const ChargeStop& stop) {
  return std::isfinite(stop.distance_along_m()) && std::isfinite(stop.arrival_soc_percent()) &&
         std::isfinite(stop.departure_soc_percent());
}

}  // namespace

ChargeStopsAhead::ChargeStopsAhead(const google::protobuf::RepeatedPtrField<ChargeStop>& stops) {
  for (const ChargeStop& stop : stops) {
    if (counts_as_stop(stop)) {
      stops_.push_back({stop.distance_along_m(), stop.arrival_soc_percent(), stop.departure_soc_percent()});
    }
  }
  std::stable_sort(stops_.begin(), stops_.end(),
                   [](const PlannedStop& a, const PlannedStop& b) { return a.distance_m < b.distance_m; });
}

void ChargeStopsAhead::follow(double progress_m, double travelled_m, bool charging) {
  const PlannedStop* stop = next();
  if (!stop) return;
  // Once the next stop goes behind, the travel counted for it counts for the one after: it lies
  // further along.
  if (beyond_next(progress_m)) {
    if (!beyond_from_m_) beyond_from_m_ = progress_m - travelled_m;
    travelled_beyond_m_ += travelled_m;
  } else {
    beyond_from_m_.reset();
    travelled_beyond_m_ = 0.0;
  }
  // Progress that no travel explains, a jump onto a place further on, counts for nothing. An
  // unknown travel (infinite) explains any progress; fmin passes over a NaN left by infinities.
  const double driven_beyond_m =
      beyond_from_m_ ? std::fmin(travelled_beyond_m_, progress_m - *beyond_from_m_) : 0.0;
  for (; stop; stop = next()) {
    const bool charged_there = charging && stop->zone_holds(progress_m);
    const bool driven_beyond =
        progress_m > stop->distance_m + charge_stop_zone_m && driven_beyond_m > charge_stop_zone_m;
    if (!charged_there && !driven_beyond) return;
    ++next_;  // stops at the same distance go behind together
  }
}

}  // namespace torvi_router
