#pragma once

// PlanRoute's freshness check of the client's GPS fix and CAN data time.

#include <cstdint>
#include <optional>

#include "torvi_router.pb.h"

namespace torvi_router {

// Request-freshness limits, fixed once at start-up.
struct PrecheckSettings {
  std::optional<std::int64_t> gps_max_age_ms;  // absent: no age test on the fix
  std::optional<std::int64_t> can_max_age_ms;  // absent: no age test on the CAN data time
  bool require_can_snapshot = false;           // a request without CAN data time fails

  // The limits without `--no-precheck`.
  static PrecheckSettings strict();
  // The limits with `--no-precheck`: looser on the GPS fix, the CAN data time not looked at.
  static PrecheckSettings relaxed();
};

// The system clock in milliseconds since the Unix epoch; a clock before the epoch reads 0.
std::int64_t unix_time_ms_now();

// Which freshness check `request` fails at `now_ms`; the GPS check comes first and a GPS
// failure hides a CAN failure.
TorviRoutePrecheckFailure check_request_freshness(const TorviEvRouteRequest& request,
                                                  const PrecheckSettings& settings, std::int64_t now_ms);

}  // namespace torvi_router
