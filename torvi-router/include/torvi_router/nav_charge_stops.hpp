#pragma once

// The charging stops of a navigation session's plan, and which of them still lie ahead of the
// vehicle. A stop charges the vehicle to the plan's departure charge from it, so the charge the
// session forecasts is the charge at the next stop ahead, while there is one.
//
// A stop goes behind the vehicle once it has charged there (charging seen within the stop's
// zone) or once it has driven beyond the zone without charging (a driver who skipped it): its
// progress lies beyond the zone, the distance it has truly travelled since its last fix short of
// the stop's point is more than the zone, and so is the progress it has made since its first fix
// beyond the point, counted from where its travel to that fix can have taken it. A jump of the
// matched progress that the travel does not explain, and what the vehicle drives while its
// progress stays there or comes back, take no stop. A vehicle parked at the station, waiting for
// a free charger, is within the zone: its matched progress may lie a little short of the stop's
// point or a little past it.

#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "torvi_router.pb.h"

namespace torvi_router {

// How far along the route, before or after its point, a stop's zone reaches.
inline constexpr double charge_stop_zone_m = 1000.0;

struct PlannedStop {
  double distance_m = 0.0;  // along the route
  double arrival_soc_percent = 0.0;
  double departure_soc_percent = 0.0;

  // Whether `progress_m` lies within the stop's zone.
  [[nodiscard]] bool zone_holds(double progress_m) const {
    return std::fabs(progress_m - distance_m) <= charge_stop_zone_m;
  }
};

class ChargeStopsAhead {
 public:
  // The plan's stops in the order of their distances along the route. A stop with a figure that
  // is not a finite number does not count.
  explicit ChargeStopsAhead(const google::protobuf::RepeatedPtrField<ChargeStop>& stops);

  // The next stop ahead of the vehicle, or nothing after the last.
  [[nodiscard]] const PlannedStop* next() const { return next_ < stops_.size() ? &stops_[next_] : nullptr; }

  // Whether `progress_m` lies beyond the next stop's point, where the vehicle's travel counts
  // towards having driven beyond the stop.
  [[nodiscard]] bool beyond_next(double progress_m) const {
    const PlannedStop* stop = next();
    return stop && progress_m > stop->distance_m;
  }

  // Takes the stops the vehicle has charged at or driven beyond, at `progress_m` along the route,
  // `travelled_m` since it was last followed (infinite when unknown) and `charging` or not, off
  // those ahead. Stops once behind stay behind.
  void follow(double progress_m, double travelled_m, bool charging);

 private:
  std::vector<PlannedStop> stops_;
  std::size_t next_ = 0;
  // Travelled since the last fix short of the next stop's point.
  double travelled_beyond_m_ = 0.0;
  // The progress from which the vehicle's travel beyond the next stop's point counts: at the
  // first fix beyond it, that fix's progress less the travel to it.
  std::optional<double> beyond_from_m_;
};

}  // namespace torvi_router
