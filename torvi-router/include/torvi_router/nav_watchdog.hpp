#pragma once

// The two watchdogs of a navigation session, which tell the client to plan again: the
// off-route watchdog when the vehicle has left the planned polyline, and the state-of-charge
// watchdog when the forecast arrival state of charge falls below the reserve floor or drifts
// far from the plan. Each fires once, then waits to be re-armed.

#include "torvi_router/nav_progress.hpp"
#include "torvi_router/nav_session.hpp"
#include "torvi_router/telemetry_sub.hpp"

namespace torvi_router {

// The watchdogs watch only a vehicle that is driving, ignition on and not charging. The
// state-of-charge watchdog also waits for a charge it can judge: a good reading, taken since the
// vehicle last charged (`PositionFix::soc_is_current`).
bool watchdog_gate_open(const VehicleSnapshot& snapshot);

// Counts one off-route check at `offroute_m` (re-arming the watchdog within half the threshold);
// true when a re-route update is due.
bool count_offroute_check(NavState& state, double offroute_m, const NavWatchdogConfig& config);

// The reserve and its margin together: the floor at the destination of a plan arriving with
// more than that and the margin again.
double reserve_floor_pct(const NavWatchdogConfig& config);

// The floor at a charging stop the plan reaches with `planned_soc_percent`: the reserve, or
// the margin below the plan's own figure when the plan itself reaches the stop lower than
// reserve and margin together. A vehicle that follows its plan stays clear of it.
double stop_floor_pct(const NavWatchdogConfig& config, double planned_soc_percent);

// The floor at the destination the plan reaches with `planned_soc_percent`: the reserve floor,
// or the margin below the plan's own figure when the plan arrives lower than that and the
// margin, as the planner plans down to the reserve alone.
double destination_floor_pct(const NavWatchdogConfig& config, double planned_soc_percent);

// The floor for the checkpoint's kind.
double checkpoint_floor_pct(const NavWatchdogConfig& config, const ChargeCheckpoint& checkpoint);

// Judges the forecast charge at one checkpoint (re-arming the watchdog when it is back within
// limits); true when a charge re-plan update is due. At the destination a drift either way
// counts; at a charging stop only a drift below the plan, as the stop charges the vehicle anyway.
bool soc_replan_due(NavState& state, const ChargeCheckpoint& checkpoint, const NavWatchdogConfig& config);

// The checks of one timer tick. False only when sending an alert failed: the client is gone.
bool check_offroute_watchdog(NavState& state, const TelemetryHandle& telemetry,
                             NavigationUpdateSender& updates, const NavWatchdogConfig& config);
bool check_soc_watchdog(NavState& state, const TelemetryHandle& telemetry, NavigationUpdateSender& updates,
                        const NavWatchdogConfig& config);

}  // namespace torvi_router
