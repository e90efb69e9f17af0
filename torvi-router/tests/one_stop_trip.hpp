#pragma once

// Navigation tests: a planned trip with one charging stop, laid out as the charge planner lays
// one out: two legs closed at the station, the stop's figures, and a sample of the charge at
// every polyline point, two at the station (the charge it arrives with, then the one it leaves
// with).

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "torvi_router.pb.h"
#include "ventaro_routing/geo.hpp"

namespace test_support {

class OneStopTrip {
 public:
  struct Point {
    double lat;
    double lon;
  };

  // The plan's charge at a point of the trip: at the station the charge it arrives with, beyond
  // it from the departure charge on.
  using ChargeAt = std::function<double(const OneStopTrip& trip, std::size_t point)>;

  // The energy is sized for a battery of `battery_kwh`.
  OneStopTrip(std::vector<Point> points, std::size_t station, double departure_soc, double battery_kwh,
              ChargeAt planned_soc)
      : points_(std::move(points)),
        station_(station),
        departure_soc_(departure_soc),
        wh_per_point_(battery_kwh * 10.0),
        planned_soc_(std::move(planned_soc)) {
    along_m_.push_back(0.0);
    for (std::size_t i = 1; i < points_.size(); ++i) {
      along_m_.push_back(along_m_.back() + ventaro_routing::haversine_m(points_[i - 1].lat,
                                                                        points_[i - 1].lon, points_[i].lat,
                                                                        points_[i].lon));
    }
  }

  [[nodiscard]] const Point& point(std::size_t index) const { return points_[index]; }
  [[nodiscard]] std::size_t point_count() const { return points_.size(); }
  [[nodiscard]] std::size_t station() const { return station_; }
  [[nodiscard]] double along_m(std::size_t index) const { return along_m_[index]; }
  [[nodiscard]] double stop_m() const { return along_m_[station_]; }
  [[nodiscard]] double total_m() const { return along_m_.back(); }
  [[nodiscard]] double planned_soc(std::size_t index) const { return planned_soc_(*this, index); }

  [[nodiscard]] torvi_router::PlanRouteResponse plan() const {
    torvi_router::PlanRouteResponse plan;
    for (std::size_t i = 0; i < points_.size(); ++i) {
      torvi_router::LatLon* point = plan.add_route_polyline();
      point->set_latitude(points_[i].lat);
      point->set_longitude(points_[i].lon);
      add_sample(plan, along_m_[i], planned_soc(i));
      if (i == station_) add_sample(plan, along_m_[i], departure_soc_);
    }
    const double stop_arrival = planned_soc(station_);
    const double arrival = planned_soc(points_.size() - 1);
    add_leg(plan, stop_m(), planned_soc(0), stop_arrival);
    add_leg(plan, total_m() - stop_m(), departure_soc_, arrival);
    plan.set_total_distance_m(total_m());
    plan.set_total_time_s(plan.legs(0).time_s() + plan.legs(1).time_s());
    plan.set_total_energy_wh(plan.legs(0).energy_wh() + plan.legs(1).energy_wh());
    plan.set_arrival_soc_percent(arrival);
    torvi_router::ChargeStop* stop = plan.add_charge_stops();
    stop->set_latitude(points_[station_].lat);
    stop->set_longitude(points_[station_].lon);
    stop->set_distance_along_m(stop_m());
    stop->set_arrival_soc_percent(stop_arrival);
    stop->set_departure_soc_percent(departure_soc_);
    return plan;
  }

 private:
  static void add_sample(torvi_router::PlanRouteResponse& plan, double distance_m, double soc_percent) {
    torvi_router::SocSample* sample = plan.add_soc_profile();
    sample->set_distance_m(distance_m);
    sample->set_soc_percent(soc_percent);
  }

  // Driven at 90 km/h.
  void add_leg(torvi_router::PlanRouteResponse& plan, double distance_m, double departure,
               double arrival) const {
    torvi_router::RouteLeg* leg = plan.add_legs();
    leg->set_distance_m(distance_m);
    leg->set_time_s(distance_m / 25.0);
    leg->set_energy_wh((departure - arrival) * wh_per_point_);
    leg->set_departure_soc_percent(departure);
    leg->set_arrival_soc_percent(arrival);
  }

  std::vector<Point> points_;
  std::size_t station_;
  double departure_soc_;
  double wh_per_point_;
  ChargeAt planned_soc_;
  std::vector<double> along_m_;
};

// A trip with one charging stop, north along 10° E from 45° N over 101 points 0.01° apart
// (about 111 km), for a 50 kWh battery (500 Wh a point). It leaves at 30 %, spends 12 points
// on the first 20 segments and 8 on the next 20 to reach the station at point 40 at 10 %,
// charges to 80 % and arrives at 50 %, spending 30 points evenly: 25 kWh.
struct StopPlan : OneStopTrip {
  static constexpr std::size_t kStation = 40;
  static constexpr std::size_t kPoints = 101;
  static constexpr double kBatteryKwh = 50.0;
  static constexpr double kDepartureSoc = 30.0;
  static constexpr double kStopArrivalSoc = 10.0;
  static constexpr double kStopDepartureSoc = 80.0;
  static constexpr double kArrivalSoc = 50.0;

  StopPlan() : OneStopTrip(points(), kStation, kStopDepartureSoc, kBatteryKwh, charge_at) {}

  static double lat(std::size_t point) { return 45.0 + 0.01 * static_cast<double>(point); }

 private:
  static std::vector<Point> points() {
    std::vector<Point> points;
    for (std::size_t i = 0; i < kPoints; ++i) points.push_back({lat(i), 10.0});
    return points;
  }

  static double charge_at(const OneStopTrip& /*trip*/, std::size_t point) {
    const auto at = static_cast<double>(point);
    if (point <= 20) return kDepartureSoc - 12.0 * at / 20.0;
    if (point <= kStation) return 18.0 - 8.0 * (at - 20.0) / 20.0;
    return kStopDepartureSoc - 30.0 * (at - 40.0) / 60.0;
  }
};

}  // namespace test_support
