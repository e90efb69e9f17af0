/*
 * Decides when the off-route and SOC watchdogs fire, and sends the reroute or charge re-plan
 * update for each. Both checks run only while ignition is on and the vehicle is not charging, and
 * both need a position fix. Each watchdog has a latch in NavState, set only after its send
 * succeeds, so it fires once and re-arms only when the reading comes back well inside its limit.
 * The floor functions give the lowest predicted SOC accepted at a charging stop or at the
 * destination.
 */
#include "torvi_router/nav_watchdog.hpp"

#include <cmath>
#include <limits>
#include <string_view>

#include "ventaro_routing/log.hpp"

namespace torvi_router {
namespace {

namespace log = ventaro_routing::log;

constexpr std::string_view kTarget = "torvi_router::nav_session";

// `floor_pct`, or the margin below the plan's own figure where the plan comes lower.
double floor_the_plan_meets(double floor_pct, double planned_soc_percent, const NavWatchdogConfig& config) {
  // E.g. floor 15, plan 18, margin 5 gives min(15, 13) = 13, so a plan that already arrives low is
  // not flagged just for meeting its own figure.
  return std::fmin(floor_pct, planned_soc_percent - config.reserve_margin_pct);
}

// What the log line says the forecast is for.
std::string_view checkpoint_label(const ChargeCheckpoint& checkpoint) {
  return checkpoint.charging_stop ? " at the next charging stop" : "";
}

}  // namespace

bool watchdog_gate_open(const VehicleSnapshot& snapshot) {
  return snapshot.ignition_on && !snapshot.is_charging;
}

bool count_offroute_check(NavState& state, double offroute_m, const NavWatchdogConfig& config) {
  if (offroute_m > config.offroute_threshold_m) {
    // Saturates at the uint32 maximum instead of wrapping to zero, which would end the streak.
    if (state.offroute_tick_count < std::numeric_limits<std::uint32_t>::max()) ++state.offroute_tick_count;
    // With offroute_ticks 3, the third tick in a row past the threshold returns true, and later
    // ticks keep returning true until reroute_emitted is set.
    return state.offroute_tick_count >= config.offroute_ticks && !state.reroute_emitted;
  }
  // With a 100 m threshold: 120 m counts, 70 m holds the count, 40 m resets it and re-arms the
  // reroute.
  if (offroute_m < 0.5 * config.offroute_threshold_m) {
    state.offroute_tick_count = 0;
    state.reroute_emitted = false;
  }
  // Between half the threshold and the threshold the count neither grows nor resets.
  return false;
}

// E.g. reserve 10 and margin 5 give 15.
double reserve_floor_pct(const NavWatchdogConfig& config) {
  return config.reserve_soc_pct + config.reserve_margin_pct;
}

// A charging stop starts from the bare reserve, while the destination starts from the reserve plus
// margin.
double stop_floor_pct(const NavWatchdogConfig& config, double planned_soc_percent) {
  return floor_the_plan_meets(config.reserve_soc_pct, planned_soc_percent, config);
}

double destination_floor_pct(const NavWatchdogConfig& config, double planned_soc_percent) {
  return floor_the_plan_meets(reserve_floor_pct(config), planned_soc_percent, config);
}

double checkpoint_floor_pct(const NavWatchdogConfig& config, const ChargeCheckpoint& checkpoint) {
  return checkpoint.charging_stop ? stop_floor_pct(config, checkpoint.planned_soc_percent)
                                  : destination_floor_pct(config, checkpoint.planned_soc_percent);
}

bool soc_replan_due(NavState& state, const ChargeCheckpoint& checkpoint, const NavWatchdogConfig& config) {
  const double predicted = checkpoint.predicted_soc_percent;
  const double floor = checkpoint_floor_pct(config, checkpoint);
  double drift = predicted - checkpoint.planned_soc_percent;
  // At a charging stop only arriving lower than planned counts: planned 30, predicted 36 gives
  // drift 0 at a stop but 6 at the destination.
  if (checkpoint.charging_stop) drift = std::fmin(drift, 0.0);
  drift = std::fabs(drift);
  const bool outside = predicted < floor || drift > config.soc_drift_threshold_pct;
  // While the latch is set, an out-of-range forecast returns false without touching it.
  if (outside && !state.charge_replan_emitted) return true;
  // The latch clears only above the floor and under half the drift threshold; between that and the
  // firing limits it holds.
  if (predicted > floor && drift < 0.5 * config.soc_drift_threshold_pct) state.charge_replan_emitted = false;
  return false;
}

bool check_offroute_watchdog(NavState& state, const TelemetryHandle& telemetry,
                             NavigationUpdateSender& updates, const NavWatchdogConfig& config) {
  if (!watchdog_gate_open(telemetry.snapshot())) {
    state.offroute_tick_count = 0;  // a fired watchdog stays fired
    return true;
  }
  const std::optional<PositionFix> fix = read_position(state, telemetry);
  if (!fix) return true;
  if (!count_offroute_check(state, fix->offroute_m, config)) return true;
  log::info(kTarget,
            "Off-route watchdog: {:.0f} m off polyline for {} consecutive ticks (threshold {:.0f} m), "
            "emitting reroute",
            fix->offroute_m, state.offroute_tick_count, config.offroute_threshold_m);
  // The latch is set only after a successful send; a failed send returns false and ends the
  // session.
  if (!send_update(updates, reroute_update(state, *fix, forecast_arrival(state, *fix)))) return false;
  state.reroute_emitted = true;
  return true;
}

bool check_soc_watchdog(NavState& state, const TelemetryHandle& telemetry, NavigationUpdateSender& updates,
                        const NavWatchdogConfig& config) {
  if (!watchdog_gate_open(telemetry.snapshot())) return true;
  const std::optional<PositionFix> fix = read_position(state, telemetry);
  // A SOC reading that is not current is skipped, so the forecast is not built on an old figure.
  if (!fix || !fix->soc_is_current) return true;
  const ArrivalForecast forecast = forecast_arrival(state, *fix);
  const ChargeCheckpoint& checkpoint = forecast.checkpoint;
  if (!soc_replan_due(state, checkpoint, config)) return true;
  log::info(
      kTarget,
      "SOC watchdog: predicted arrival {:.1f}%{} (planned {:.1f}%, drift {:+.1f}%, reserve floor {:.1f}%) "
      "\u2014 emitting charge re-plan",
      checkpoint.predicted_soc_percent, checkpoint_label(checkpoint), checkpoint.planned_soc_percent,
      checkpoint.predicted_soc_percent - checkpoint.planned_soc_percent,
      checkpoint_floor_pct(config, checkpoint));
  if (!send_update(updates, charge_replan_update(state, *fix, forecast))) return false;
  // Like the reroute latch, set only after the send succeeded.
  state.charge_replan_emitted = true;
  return true;
}

}  // namespace torvi_router
