#pragma once

// The energy a navigation session's plan puts on its route between two distances along it.
//
// The plan's state-of-charge profile gives its shape: a sample of the charge after every road
// edge, so that a vehicle that follows its plan sees exactly the plan's figures, wherever the
// energy is spent along a leg. The plan's total energy gives its size, so that the profile's
// points need no battery to become watt-hours. A plan without a usable profile (none, figures
// that are not finite, distances that go backwards, no energy spent) spreads its total energy
// evenly over its total distance, as the arrival forecast to the destination does.

#include <vector>

#include "torvi_router.pb.h"

namespace torvi_router {

class PlanEnergy {
 public:
  PlanEnergy(const google::protobuf::RepeatedPtrField<SocSample>& soc_profile, double total_energy_wh,
             double total_distance_m);

  // The energy the plan spends from `from_m` to `to_m`, in Wh; 0 unless `to_m` lies beyond
  // `from_m`. Distances before the route's start or past its end add nothing.
  [[nodiscard]] double between(double from_m, double to_m) const;

  // Whether the profile gives the shape (else the energy is spread evenly).
  [[nodiscard]] bool follows_profile() const { return !distances_m_.empty(); }

 private:
  // The charge the plan has spent driving up to `distance_m`, in percentage points: what it
  // puts back at a charging stop (a step up at one distance) does not count.
  [[nodiscard]] double points_spent_to(double distance_m) const;

  // Profile samples and the points spent up to each; empty when the profile is not used.
  std::vector<double> distances_m_;
  std::vector<double> points_spent_;
  double wh_per_point_ = 0.0;

  double total_energy_wh_;
  double total_distance_m_;
};

}  // namespace torvi_router
