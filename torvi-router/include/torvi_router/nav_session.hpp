#pragma once

// Settings that every navigation session receives.

#include <chrono>
#include <cstdint>

namespace torvi_router {

// Periods and thresholds of a session's ETA updates and watchdogs. The defaults are this
// server's values, which are not configurable; each session gets its own copy.
struct NavWatchdogConfig {
  std::chrono::seconds eta_interval{1};
  std::chrono::seconds offroute_interval{5};
  std::chrono::seconds soc_interval{30};
  double offroute_threshold_m = 75.0;
  double soc_drift_threshold_pct = 15.0;  // allowed drift of the predicted arrival state of charge
  double reserve_margin_pct = 5.0;        // on top of the reserve
  double reserve_soc_pct = 5.0;
  std::uint32_t offroute_ticks = 3;  // checks above the threshold before a re-route update
};

}  // namespace torvi_router
