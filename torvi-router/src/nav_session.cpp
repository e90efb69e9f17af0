/*
 * Runs one navigation session on a detached thread of its own. start makes a cancel watch channel,
 * ties the update sender to a stop source and hands the plan, config, sender and telemetry to
 * nav_loop. nav_loop sends a first update, then waits in NavEventSources::next for the cancel
 * flag, one of three interval timers (ETA, off-route, SOC) or a vehicle snapshot change, and sends
 * each event to a progress update or a watchdog check. The loop ends when the cancel flag reads
 * true or a send fails. stop writes true to the cancel channel and requests a stop of any send
 * still waiting on a full queue.
 */
#include "torvi_router/nav_session.hpp"

#include <fmt/chrono.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <stop_token>
#include <string_view>
#include <thread>
#include <utility>

#include "torvi_router/interval_timer.hpp"
#include "torvi_router/nav_watchdog.hpp"
#include "torvi_router/notifier.hpp"
#include "torvi_router/thread_name.hpp"
#include "ventaro_routing/log.hpp"

namespace torvi_router {
namespace {

namespace log = ventaro_routing::log;

// The watchdog file logs under this same target string, so its lines are grouped with the
// session's own.
constexpr std::string_view kTarget = "torvi_router::nav_session";
// Used both for an explicit cancel and for a send that failed after a stop was requested, so both
// paths log the same line.
constexpr std::string_view kCancelledLine = "Navigation session cancelled";

void log_session_start(const PlanRouteResponse& plan, const NavWatchdogConfig& config) {
  log::info(
      kTarget,
      "Navigation session started: {} legs, {:.0f} m total, arrival SOC {:.1f}%; watchdogs: ETA every {}, "
      "off-route every {} (>{:.0f}m \u00d7 {} ticks), SOC every {} (\u0394{:.1f}%, reserve+{:.1f}%)",
      plan.legs_size(), plan.total_distance_m(), plan.arrival_soc_percent(), config.eta_interval,
      config.offroute_interval, config.offroute_threshold_m, config.offroute_ticks, config.soc_interval,
      config.soc_drift_threshold_pct, config.reserve_margin_pct);
}

// A send fails when the client is gone, or when the session was stopped while the send waited
// for room in its full queue.
void log_failed_send(const NavigationUpdateSender& updates, std::string_view client_gone_line) {
  log::info(kTarget, "{}", updates.stop_requested() ? kCancelledLine : client_gone_line);
}

// A session without telemetry sees an all-zero snapshot that never changes.
TelemetryHandle telemetry_or_none(std::optional<TelemetryHandle> telemetry) {
  if (telemetry) return std::move(*telemetry);
  return TelemetryHandle(make_watch(VehicleSnapshot{}).second, nullptr);
}

// kNavEvents must list these in this order, since next() scans that array round from a random
// index.
enum class NavEvent { cancel, eta_tick, offroute_tick, soc_tick, snapshot_change };
constexpr std::array<NavEvent, 5> kNavEvents{NavEvent::cancel, NavEvent::eta_tick, NavEvent::offroute_tick,
                                             NavEvent::soc_tick, NavEvent::snapshot_change};

// What a session waits on: its cancel flag, its three timers and the vehicle snapshot.
class NavEventSources {
 public:
  // All three timers are anchored at the same start time. Both receivers attach the one Notifier,
  // so a write to either the cancel flag or the snapshot wakes the single wait in next().
  NavEventSources(WatchReceiver<bool> cancel, TelemetryHandle change_wait, const NavWatchdogConfig& config,
                  SteadyClock::time_point start)
      : cancel(std::move(cancel)),
        change_wait(std::move(change_wait)),
        eta(config.eta_interval, start),
        offroute(config.offroute_interval, start),
        soc(config.soc_interval, start),
        rng_(std::random_device{}()) {
    this->cancel.attach(wake_);
    this->change_wait.rx.attach(wake_);
  }

  // Waits until an event is ready. When several are, the scan for the first ready one starts
  // at a random event and goes round, so that none is favoured.
  NavEvent next() {
    // Picked once per call, so every pass of that call starts at the same event; e.g. first = 3
    // scans soc_tick, snapshot_change, cancel, eta_tick, offroute_tick.
    const std::size_t first = std::uniform_int_distribution<std::size_t>(0, kNavEvents.size() - 1)(rng_);
    for (;;) {
      // Read once per pass, so all three timers are judged against the same instant.
      const SteadyClock::time_point now = SteadyClock::now();
      for (std::size_t i = 0; i < kNavEvents.size(); ++i) {
        const NavEvent event = kNavEvents[(first + i) % kNavEvents.size()];
        if (ready(event, now)) return event;
      }
      // Timers have no channel to wake the wait, so it is bounded by the earliest of the three
      // deadlines.
      const SteadyClock::time_point deadline =
          std::min({eta.deadline(), offroute.deadline(), soc.deadline()});
      // Whatever ends the wait, the outer loop rescans every event, so an early or spurious wake
      // costs only one extra pass.
      wake_->wait_until({}, deadline, [&] { return cancel.has_changed() || change_wait.rx.has_changed(); });
    }
  }

  // Public so nav_loop can mark a channel seen or consume a timer after handling it; until that
  // happens, ready() keeps reporting the same event.
  WatchReceiver<bool> cancel;
  TelemetryHandle change_wait;
  IntervalTimer eta;
  IntervalTimer offroute;
  IntervalTimer soc;

 private:
  bool ready(NavEvent event, SteadyClock::time_point now) const {
    switch (event) {
      case NavEvent::cancel:
        // A channel closed with the flag false has no write left to see: never ready again.
        return cancel.has_changed();
      case NavEvent::eta_tick:
        return eta.due(now);
      case NavEvent::offroute_tick:
        return offroute.due(now);
      case NavEvent::soc_tick:
        return soc.due(now);
      case NavEvent::snapshot_change:
        return change_wait.rx.has_changed();
    }
    // Reached only for a value outside the enum, which then counts as not ready.
    return false;
  }

  // One Notifier attached to both receivers gives next() a single thing to wait on.
  std::shared_ptr<Notifier> wake_ = std::make_shared<Notifier>();
  // Seeded once per session from random_device; it only picks the scan start.
  std::minstd_rand rng_;
};

// The body of a session's own thread.
void run_session_thread(PlanRouteResponse plan, NavWatchdogConfig config, NavigationUpdateSender updates,
                        WatchReceiver<bool> cancel, std::optional<TelemetryHandle> telemetry) {
  name_this_thread(nav_session_thread_name);
  nav_loop(std::move(plan), config, std::move(updates), std::move(cancel), std::move(telemetry));
}

}  // namespace

// The cancel channel starts false, so the cancel event reads false until stop writes true. The
// sender is tied to stop_waiting before it moves to the thread, so stop can release a send blocked
// on a full queue. The thread is detached: the handle keeps only the writer and the stop source.
NavigationSessionHandle NavigationSessionHandle::start(PlanRouteResponse plan,
                                                       std::optional<TelemetryHandle> telemetry,
                                                       NavigationUpdateSender updates,
                                                       NavWatchdogConfig config) {
  auto [cancel_tx, cancel_rx] = make_watch(false);
  std::stop_source stop_waiting;
  updates.stop_waiting_on(stop_waiting.get_token());
  std::thread(run_session_thread, std::move(plan), config, std::move(updates), std::move(cancel_rx),
              std::move(telemetry))
      .detach();
  return NavigationSessionHandle(std::move(cancel_tx), std::move(stop_waiting));
}

// Rvalue-qualified, so it is called on a handle being given up. The writer moves into a local so
// it is released when this call ends. The flag is written before request_stop, so a session woken
// from a blocked send finds stop_requested set and logs the cancelled line.
void NavigationSessionHandle::stop() && {
  WatchSender<bool> writer = std::move(cancel_tx);
  // A task that has ended has dropped its reader: there is nobody left to tell.
  if (writer.has_receivers()) writer.send(true);
  stop_waiting.request_stop();
}  // the writer is released here, closing the channel

// Logs before returning false; callers pass that false up so nav_loop returns.
bool send_update(NavigationUpdateSender& updates, NavigationUpdate update) {
  if (updates.send(std::move(update))) return true;
  log_failed_send(updates, "Navigation stream closed by client");
  return false;
}

// A missing fix is not a failure: the tick is skipped and true keeps the session going.
bool send_eta_update(NavState& state, const TelemetryHandle& telemetry, NavigationUpdateSender& updates) {
  const std::optional<PositionFix> fix = read_position(state, telemetry);
  if (!fix) return true;
  return send_update(updates, progress_update(state, *fix, forecast_arrival(state, *fix)));
}

void nav_loop(PlanRouteResponse plan, NavWatchdogConfig config, NavigationUpdateSender updates,
              WatchReceiver<bool> cancel, std::optional<TelemetryHandle> telemetry_handle) {
  log_session_start(plan, config);
  NavState state(std::move(plan), config.battery_capacity_kwh);
  // The first update goes out before any event source exists, so a client already gone ends the
  // session before any timer starts.
  if (!updates.send(first_update(state))) {
    log_failed_send(updates, "Navigation stream closed by client before first update");
    return;
  }
  const TelemetryHandle telemetry = telemetry_or_none(std::move(telemetry_handle));
  // All three timers are anchored at this one instant, just after the first update.
  NavEventSources sources(std::move(cancel), telemetry, config, SteadyClock::now());
  for (;;) {
    const NavEvent event = sources.next();
    const SteadyClock::time_point now = SteadyClock::now();
    bool go_on = true;
    switch (event) {
      case NavEvent::cancel:
        // A change that reads false is marked seen and the loop goes on; only true ends the
        // session.
        if (sources.cancel.get_and_mark_seen()) {
          log::info(kTarget, kCancelledLine);
          return;
        }
        break;
      case NavEvent::eta_tick:
        // Each timer is consumed before its handler runs, so next() does not report the same tick
        // again.
        sources.eta.consume(now);
        go_on = send_eta_update(state, telemetry, updates);
        break;
      case NavEvent::offroute_tick:
        sources.offroute.consume(now);
        go_on = check_offroute_watchdog(state, telemetry, updates, config);
        break;
      case NavEvent::soc_tick:
        sources.soc.consume(now);
        go_on = check_soc_watchdog(state, telemetry, updates, config);
        break;
      case NavEvent::snapshot_change:
        // The new snapshot is marked seen first, then an ETA update goes out at once instead of
        // waiting for the ETA timer.
        sources.change_wait.rx.get_and_mark_seen();
        go_on = send_eta_update(state, telemetry, updates);
        break;
    }
    // Every handler returns false only when a send failed, and send_update has already logged
    // that.
    if (!go_on) return;
  }
}

}  // namespace torvi_router
