#include "torvi_router/stop_order.hpp"

#include <algorithm>

namespace torvi_router {
namespace {

using soc_forecast::RouteStation;

// A candidate must leave less of the trip ahead than a stop by more than this.
constexpr double kSamePlaceM = 1.0;
// A stop must leave less of the trip by road than every stop before it by at least this.
constexpr double kNearerByM = 2000.0;
// A route comes by a station again only after going more than twice the corridor's width away
// from it, so the place of a later pass lies at least this much farther along the trip; a
// station placed on another remainder less than this much farther on is on the same pass.
constexpr double kNextPassM = 10000.0;

}  // namespace

void StopOrder::leave_out_not_ahead(std::vector<RouteStation>& candidates, double remainder_m) const {
  std::erase_if(candidates, [&](const RouteStation& station) {
    const double trip_left_m = remainder_m - station.distance_along_m;
    if (least_left_m_ && !(trip_left_m < *least_left_m_ - kSamePlaceM)) return true;
    return charged_on_this_pass(station, trip_left_m);
  });
}

bool StopOrder::behind_last_stop(const RouteStation& station, double remainder_m) const {
  return !charged_.empty() &&
         !(remainder_m - station.distance_along_m < charged_.back().trip_left_m - kSamePlaceM);
}

bool StopOrder::brings_nearer(double trip_left_m) const {
  return !least_left_m_ || trip_left_m <= *least_left_m_ - kNearerByM;
}

void StopOrder::stopped_at(const RouteStation& station, double trip_left_m) {
  charged_.push_back(ChargedPass{station.record_index, trip_left_m});
}

void StopOrder::left_from_last_stop(double remainder_m) {
  least_left_m_ = least_left_m_ ? std::min(*least_left_m_, remainder_m) : remainder_m;
}

// Of two stations that pass each other's way out (the remainder from each one passes the other
// before it is back on the route), each lies ahead of the other by the remainders' lengths;
// a station is charged at only once on one pass, so the plan never goes back and forth.
bool StopOrder::charged_on_this_pass(const RouteStation& station, double trip_left_m) const {
  return std::ranges::any_of(charged_, [&](const ChargedPass& charged) {
    return charged.record_index == station.record_index && trip_left_m > charged.trip_left_m - kNextPassM;
  });
}

}  // namespace torvi_router
