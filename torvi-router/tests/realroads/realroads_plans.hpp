#pragma once

// Charging plans on a network of the real-road kit, made by the planning service in this process
// with one vehicle: 60 kWh, a 6 kWh reserve (10 %), 150 kW, a CCS plug. The tests on real roads
// check them, the benchmark measures them, and they serve anyone who wants a plan on real roads.

#include <memory>
#include <string>
#include <vector>

#include "realroads_network.hpp"
#include "torvi_router.pb.h"
#include "torvi_router/grpc_service.hpp"
#include "torvi_router/multi_leg.hpp"
#include "ventaro_routing/config.hpp"

namespace realroads {

constexpr double kCapacityKwh = 60.0;
constexpr double kReserveKwh = 6.0;
constexpr double kReservePct = kReserveKwh / kCapacityKwh * 100.0;

// How much nearer by road each stop must bring the car than every stop before it.
constexpr double kStopProgressM = 2000.0;
// How far below the charge target an automatic stop after the first must be reached.
constexpr double kStopBelowTargetPct = 5.0;

// The vehicle, charging up to `charge_target` (a fraction: 0.8 means 80 %).
ventaro_routing::EvConfig vehicle(float charge_target);

// Plans the kit's trips with the vehicle on one network and station file.
class TripPlanner {
 public:
  TripPlanner(std::shared_ptr<const torvi_router::SpineRoutingContext> context, float charge_target);

  // The trip planned from `start_soc_pct`, as PlanRouteV2 answers it.
  torvi_router::PlanRouteResponse plan(const Trip& trip, double start_soc_pct) const;

  // The plain route of the trip: no stops, no forecast.
  torvi_router::MultiLegRoute route(const Trip& trip) const;

  // The rest of the trip by road from each stop of `plan`, in metres: from the road node the
  // planner takes for the station to the destination, over plain routes.
  std::vector<double> rest_from_stops(const Trip& trip, const torvi_router::PlanRouteResponse& plan) const;

  // The charge target in percent, as the planner reckons it.
  double target_pct() const;

 private:
  std::shared_ptr<torvi_router::TorviRouterGrpc> service_;
};

// The stops of `plan` that hop rather than bring the car on, one line per stop that names it and
// its figures: a stop whose rest of the trip by road (`rest_m`, one per stop) is not at least
// 2 km shorter than from every stop before it, and an automatic stop after the first that is
// reached less than 5 points below the charge target, so that it charges little.
std::vector<std::string> hops(const torvi_router::PlanRouteResponse& plan, const std::vector<double>& rest_m,
                              double target_pct);

}  // namespace realroads
