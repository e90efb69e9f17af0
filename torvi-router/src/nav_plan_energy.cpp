#include "torvi_router/nav_plan_energy.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace torvi_router {
namespace {

// Samples that can give the plan's shape: finite figures, at distances that never go back,
// over some length of the route.
bool usable_profile(const google::protobuf::RepeatedPtrField<SocSample>& profile) {
  if (profile.size() < 2) return false;
  for (int i = 0; i < profile.size(); ++i) {
    const SocSample& sample = profile[i];
    if (!std::isfinite(sample.distance_m()) || !std::isfinite(sample.soc_percent())) return false;
    if (i > 0 && sample.distance_m() < profile[i - 1].distance_m()) return false;
  }
  return profile[profile.size() - 1].distance_m() > profile[0].distance_m();
}

}  // namespace

PlanEnergy::PlanEnergy(const google::protobuf::RepeatedPtrField<SocSample>& soc_profile,
                       double total_energy_wh, double total_distance_m)
    : total_energy_wh_(total_energy_wh), total_distance_m_(total_distance_m) {
  if (!usable_profile(soc_profile)) return;
  std::vector<double> distances_m;
  std::vector<double> points_spent;
  distances_m.reserve(static_cast<std::size_t>(soc_profile.size()));
  points_spent.reserve(static_cast<std::size_t>(soc_profile.size()));
  distances_m.push_back(soc_profile[0].distance_m());
  points_spent.push_back(0.0);
  for (int i = 1; i < soc_profile.size(); ++i) {
    const SocSample& before = soc_profile[i - 1];
    const SocSample& sample = soc_profile[i];
    // A change at one distance is a charging stop, not driving.
    const bool driven = sample.distance_m() > before.distance_m();
    distances_m.push_back(sample.distance_m());
    points_spent.push_back(points_spent.back() +
                           (driven ? before.soc_percent() - sample.soc_percent() : 0.0));
  }
  // A sum that overflowed stays infinite or becomes NaN, and so does the ratio.
  const double wh_per_point = total_energy_wh / points_spent.back();
  if (!std::isfinite(wh_per_point) || !(wh_per_point > 0.0)) return;
  distances_m_ = std::move(distances_m);
  points_spent_ = std::move(points_spent);
  wh_per_point_ = wh_per_point;
}

double PlanEnergy::between(double from_m, double to_m) const {
  if (!(to_m > from_m)) return 0.0;  // NaN too
  if (follows_profile()) return wh_per_point_ * (points_spent_to(to_m) - points_spent_to(from_m));
  // Spread evenly; only a finite total above 0 says how long the route is.
  if (!(std::isfinite(total_distance_m_) && total_distance_m_ > 0.0)) return 0.0;
  const double from_on_route = std::clamp(from_m, 0.0, total_distance_m_);
  const double to_on_route = std::clamp(to_m, 0.0, total_distance_m_);
  if (!(to_on_route > from_on_route)) return 0.0;
  return total_energy_wh_ * (to_on_route - from_on_route) / total_distance_m_;
}

double PlanEnergy::points_spent_to(double distance_m) const {
  if (!(distance_m > distances_m_.front())) return 0.0;
  if (distance_m >= distances_m_.back()) return points_spent_.back();
  // The sample before lies at or before the distance, the next one beyond it.
  const auto next = std::upper_bound(distances_m_.begin(), distances_m_.end(), distance_m);
  const auto i = static_cast<std::size_t>(next - distances_m_.begin());
  const double share = (distance_m - distances_m_[i - 1]) / (distances_m_[i] - distances_m_[i - 1]);
  return points_spent_[i - 1] + (points_spent_[i] - points_spent_[i - 1]) * share;
}

}  // namespace torvi_router
