#pragma once

// Live navigation sessions: the settings every session receives, the owning handle of a
// running session, and the session's task, which follows the vehicle along its planned route
// and streams updates into its bounded queue until it is stopped or its client goes away.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <utility>

#include "torvi_router.pb.h"
#include "torvi_router/bounded_queue.hpp"
#include "torvi_router/nav_progress.hpp"
#include "torvi_router/telemetry_sub.hpp"
#include "torvi_router/watch.hpp"
#include "ventaro_routing/config.hpp"

namespace torvi_router {

// Periods and thresholds of a session's ETA updates and watchdogs, and the battery its
// forecast assumes. The defaults are this server's values, which are not configurable, and the
// vehicle record's default battery; start-up puts in the vehicle's own. Each session gets its
// own copy.
struct NavWatchdogConfig {
  std::chrono::seconds eta_interval{1};
  std::chrono::seconds offroute_interval{5};
  std::chrono::seconds soc_interval{30};
  double offroute_threshold_m = 75.0;
  double soc_drift_threshold_pct = 15.0;  // allowed drift of the predicted arrival state of charge
  double reserve_margin_pct = 5.0;        // on top of the reserve
  double reserve_soc_pct = 5.0;
  std::uint32_t offroute_ticks = 3;  // checks above the threshold before a re-route update
  double battery_capacity_kwh = ventaro_routing::EvConfig{}.battery_capacity_kwh;
};

// The updates of one session on their way to its StartNavigation stream. The bound makes a
// client that stops reading hold its session up instead of letting updates pile up. Each update
// carries its own copy of the instructions ahead, whose texts come from the client's plan, so
// the queue also holds at most so many bytes of updates (an update larger than that passes
// alone): a client that stops reading pins a few updates of a plan with huge texts, not 32.
inline constexpr std::size_t navigation_update_queue_capacity = 32;
inline constexpr std::size_t navigation_update_queue_budget_bytes = 4 * 1024 * 1024;
using NavigationUpdateSender = QueueSender<NavigationUpdate>;
using NavigationUpdateReceiver = QueueReceiver<NavigationUpdate>;

inline std::pair<NavigationUpdateSender, NavigationUpdateReceiver> make_navigation_update_queue() {
  return make_bounded_queue<NavigationUpdate>(
      navigation_update_queue_capacity, navigation_update_queue_budget_bytes,
      [](const NavigationUpdate& update) { return update.ByteSizeLong(); });
}

// The owning handle of a running session: the single writer of its cancel flag, whose reader
// belongs to the session's task, and the stop of the task's waits for room in its queue, where
// the task does not look at the flag. Moved, never copied; releasing it without `stop` closes
// the flag's channel with the flag still false.
class NavigationSessionHandle {
 public:
  explicit NavigationSessionHandle(WatchSender<bool> cancel_tx,
                                   std::stop_source stop_waiting = std::stop_source(std::nostopstate))
      : cancel_tx(std::move(cancel_tx)), stop_waiting(std::move(stop_waiting)) {}

  // Starts the session's task on a thread of its own (the task blocks while its client's
  // queue is full) and returns without waiting for it. The thread ends with the task.
  static NavigationSessionHandle start(PlanRouteResponse plan, std::optional<TelemetryHandle> telemetry,
                                       NavigationUpdateSender updates, NavWatchdogConfig config);

  // Asks the session to end (if its task still reads the flag), ends a wait of its task for
  // room in its queue, and releases the writer. Never waits and never fails.
  void stop() &&;

  WatchSender<bool> cancel_tx;
  std::stop_source stop_waiting;
};

// Queues `update`, waiting for room; false, with the line logged, when the client is gone or
// the session was stopped while it waited.
bool send_update(NavigationUpdateSender& updates, NavigationUpdate update);

// Sends a progress update for the current position, if there is one. False only when the
// send failed.
bool send_eta_update(NavState& state, const TelemetryHandle& telemetry, NavigationUpdateSender& updates);

// The session's task: returns when the cancel flag is read as true or a send fails.
void nav_loop(PlanRouteResponse plan, NavWatchdogConfig config, NavigationUpdateSender updates,
              WatchReceiver<bool> cancel, std::optional<TelemetryHandle> telemetry);

}  // namespace torvi_router
