#pragma once

// What the service holds of navigation before any session runs: the settings every session
// receives and the owning handle of a running session.

#include <chrono>
#include <cstdint>

#include "torvi_router/watch.hpp"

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

// The owning handle of a running session: the single writer of its cancel flag, whose reader
// belongs to the session's task. Moved, never copied; releasing it without `stop` closes the
// flag's channel with the flag still false.
class NavigationSessionHandle {
 public:
  explicit NavigationSessionHandle(WatchSender<bool> cancel_tx) : cancel_tx(std::move(cancel_tx)) {}

  // Asks the session to end (if its task still reads the flag) and releases the writer.
  // Never waits and never fails.
  void stop() &&;

  WatchSender<bool> cancel_tx;
};

}  // namespace torvi_router
