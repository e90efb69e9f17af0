/*
 * Checks that a route request's GPS fix and vehicle CAN snapshot are recent compared with the
 * server clock. GPS is checked first, so a request failing both checks reports the GPS failure. A
 * time stamp below 1 counts as absent. A missing GPS fix always fails, while a missing CAN
 * snapshot fails only when the settings require one. An unset maximum age lets any present stamp
 * pass.
 */
#include "torvi_router/precheck.hpp"

#include <algorithm>
#include <chrono>

namespace torvi_router {
namespace {

// How far ahead of the server's clock a client's time stamp may be (clock skew).
constexpr std::int64_t max_future_ms = 60'000;

// `time_ms` is at least 1 and `now_ms` at least 0, so the difference cannot overflow.
bool age_out_of_bounds(std::int64_t now_ms, std::int64_t time_ms, std::int64_t max_age_ms) {
  // Example: now 1,000,000 and stamp 1,070,000 give age -70,000, below -60,000, so the stamp is
  // out of bounds.
  const std::int64_t age = now_ms - time_ms;
  return age < -max_future_ms || age > max_age_ms;
}

bool gps_fails(const TorviEvRouteRequest& request, const PrecheckSettings& settings, std::int64_t now_ms) {
  if (!request.has_current_position()) return true;
  const std::int64_t fix_time = request.current_position().fix_time_unix_ms();
  if (fix_time < 1) return true;
  // With no GPS maximum age set, any fix stamp of at least 1 passes.
  return settings.gps_max_age_ms && age_out_of_bounds(now_ms, fix_time, *settings.gps_max_age_ms);
}

bool can_fails(const TorviEvRouteRequest& request, const PrecheckSettings& settings, std::int64_t now_ms) {
  const std::int64_t can_time = request.vehicle_can_snapshot_unix_ms();
  // An absent snapshot fails only when the settings require one.
  if (can_time < 1) return settings.require_can_snapshot;
  return settings.can_max_age_ms && age_out_of_bounds(now_ms, can_time, *settings.can_max_age_ms);
}

}  // namespace

PrecheckSettings PrecheckSettings::strict() {
  // Two minutes for GPS and five for CAN, with a snapshot required.
  return {.gps_max_age_ms = 120'000, .can_max_age_ms = 300'000, .require_can_snapshot = true};
}

PrecheckSettings PrecheckSettings::relaxed() {
  // Ten minutes for GPS; CAN stamps have no age limit and may be absent.
  return {.gps_max_age_ms = 600'000, .can_max_age_ms = std::nullopt, .require_can_snapshot = false};
}

std::int64_t unix_time_ms_now() {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // Clamped at 0 for a clock set before the epoch, which keeps the precondition of
  // age_out_of_bounds.
  return std::max<std::int64_t>(since_epoch, 0);
}

TorviRoutePrecheckFailure check_request_freshness(const TorviEvRouteRequest& request,
                                                  const PrecheckSettings& settings, std::int64_t now_ms) {
  if (gps_fails(request, settings, now_ms)) return TorviRoutePrecheckGpsMissingOrStale;
  if (can_fails(request, settings, now_ms)) return TorviRoutePrecheckCanStaleOrMissing;
  return TorviRoutePrecheckNone;
}

}  // namespace torvi_router
