#pragma once

// Where the vehicle is on the planned route of a navigation session, and what is left of the
// trip from there: map matching onto the plan's polyline, which follows the vehicle where the
// route drives a road twice, odometer dead reckoning between GPS fixes, the arrival forecast and
// the contents of the updates a session streams.
//
// A plan is client input sent back to us: its totals and coordinates may be negative, NaN or
// infinite, and its lists empty. Every function here stays defined for such plans. A plan whose
// total is a finite number of 0 or more takes the matched progress as it is, even past its
// total; on any other plan progress lies within [0, max(total, 0)].

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "torvi_router.pb.h"
#include "torvi_router/nav_charge_stops.hpp"
#include "torvi_router/nav_plan_energy.hpp"
#include "torvi_router/telemetry_sub.hpp"

namespace torvi_router {

struct LatLonDeg {
  double lat = 0.0;
  double lon = 0.0;
};

// Off-route distance when the polyline has no point to match against.
inline constexpr double no_polyline_offroute_m = std::numeric_limits<double>::max();

// Dead reckoning trusts the odometer only while it stays this close to map matching.
inline constexpr double odometer_follow_limit_m = 40.0;

// Places of the polyline that lie within this of the position's nearest distance to it are as
// likely to be where the vehicle is: GPS puts a position up to some 5 m off the road, and a road
// that the route drives out and back on (the very same line) or the two carriageways of a
// divided road lie closer together than this.
inline constexpr double match_ambiguity_m = 25.0;

// Matching takes the vehicle no further along the route than it can have travelled since its
// last fix and this beyond its progress: GPS error at both fixes, and dead reckoning holding
// progress up to `odometer_follow_limit_m` off the matched point.
inline constexpr double match_travel_slack_m = 50.0;

// Nor, while a place within both bounds is possible, further back than this behind its progress,
// for the same reasons the other way: GPS error at both fixes, and an odometer that reads long
// carrying progress up to `odometer_follow_limit_m` ahead of the matched point. A vehicle does
// not drive back along its route, but its progress may come back this far.
inline constexpr double match_back_slack_m = 50.0;

// GPS puts each fix a few metres off: between fixes this far apart that adds next to nothing to
// the straight line, while between fixes ten a second it adds as much as the vehicle drives.
inline constexpr double travel_line_min_m = 50.0;
// What GPS error at both ends may add to the straight lines over a stretch.
inline constexpr double travel_line_error_m = 10.0;

// Instructions shown in every update, from the next one on.
inline constexpr std::uint32_t upcoming_window_size = 10;

// The capacity estimate counts from here: the session's first good reading, and again the first
// after each charge.
struct SocBaseline {
  double progress_m = 0.0;
  double soc_percent = 0.0;
};

// The vehicle at the last position its GPS sent: a snapshot whose position is the same as the
// last fix's is no new fix, only newer telemetry.
struct LastFix {
  LatLonDeg position;
  // The furthest along the route matching or dead reckoning had placed the vehicle by this fix:
  // matching counts on from here, so that a place found on the wrong pass of a road driven twice
  // does not draw it back along that pass.
  double progress_m = 0.0;
  std::optional<double> odometer_km;  // a usable fused odometer reading
  // The reported speed integrated over the reads since this fix, up to `read_at`: a vehicle
  // standing still counts nothing, however long its GPS holds one position.
  double speed_travel_m = 0.0;
  std::chrono::steady_clock::time_point read_at;
};

// The distance the vehicle has travelled since it was last short of the next charging stop's
// point: the fused odometer's advance (else the reported speed over the time), but never less
// than the straight lines from fix to fix, each joining fixes at least `travel_line_min_m`
// apart, less `travel_line_error_m`. The two are summed apart, so that telemetry coming after
// GPS counts no stretch twice.
struct TravelCount {
  double reckoned_m = 0.0;  // by odometer or speed, up to the last fix
  double lines_m = 0.0;
  std::optional<LatLonDeg> lines_end;  // the fix the lines reach
  double counted_m = 0.0;              // the larger of the two, when last counted
};

// The state of one session, owned by its task.
struct NavState {
  // The polyline and the maneuvers are moved out of `plan` into lists of their own, and its
  // state-of-charge profile into `energy`, so that a large plan is held once.
  NavState(PlanRouteResponse plan, double battery_capacity_kwh);

  PlanRouteResponse plan;
  std::vector<LatLonDeg> polyline;
  std::vector<double> polyline_along_m;  // at each point of the polyline
  std::vector<ManeuverInstruction> maneuvers;
  PlanEnergy energy;
  double total_distance_m;
  double planned_arrival_soc_percent;
  // The vehicle's battery, which the arrival forecast assumes until the charge spent says more.
  double battery_capacity_wh;

  ChargeStopsAhead stops;
  std::optional<SocBaseline> soc_baseline;
  // The planned stop the vehicle has charged at, from plugging in within its zone until the first
  // good reading taken since: the forecast meanwhile takes the vehicle to leave with the plan's
  // departure charge from it.
  std::optional<PlannedStop> charging_stop;
  // The count of good readings when the vehicle was last seen charging: a reading is judged only
  // when taken since, as a charge makes any earlier one stale.
  std::optional<std::uint64_t> soc_readings_at_charge;

  std::optional<double> odometer_anchor_km;
  double anchor_progress_m = 0.0;
  std::optional<LastFix> last_fix;
  TravelCount travel;

  std::uint32_t offroute_tick_count = 0;  // saturating
  bool reroute_emitted = false;
  bool charge_replan_emitted = false;
};

struct PositionFix {
  double lat = 0.0;
  double lon = 0.0;
  double soc_percent = 0.0;
  double progress_m = 0.0;
  double offroute_m = 0.0;
  // The charge is a good reading taken since the vehicle last charged, and it is not charging:
  // one the charge watchdog can judge.
  bool soc_is_current = false;
};

struct PolylineMatch {
  double progress_m = 0.0;
  double offroute_m = no_polyline_offroute_m;
};

// The distance along the polyline at each of its points.
std::vector<double> lengths_along(const std::vector<LatLonDeg>& polyline);

// Where the vehicle's last fix puts it along the route: its progress then, moved on by the
// distance travelled since, the furthest that distance can have taken it, the earliest it can be
// while it drives on, and the furthest back that distance can have taken it, had it turned back.
// Without a last fix, the start of the route, with no bounds.
struct ExpectedProgress {
  double progress_m = 0.0;
  double furthest_m = std::numeric_limits<double>::infinity();
  double earliest_m = -std::numeric_limits<double>::infinity();
  double furthest_back_m = -std::numeric_limits<double>::infinity();
};

// The vehicle's place on the polyline (`along_m` from `lengths_along`), projected per segment
// in plain degrees. The off-route distance is the distance to the nearest point of the
// polyline. The vehicle may be at any point of the polyline nearer the position than the
// polyline on either side of it and within `match_ambiguity_m` of that distance. With one such
// point, the match is the nearest point (the earlier on a tie); with more (a road driven twice),
// the one nearest the expected progress among those within both its bounds; without such a
// place, the nearest among those behind the earliest that the travel since the last fix reaches,
// no further on than the furthest bound nor back beyond the furthest back; and only without such
// a place either, the nearest of all. A place a little behind (GPS error, a bend, an odometer
// counting in steps, a glitch, whose straight line is travel too) or a vehicle that has turned
// back is behind within reach, while the other pass of a road driven in and back out lies far
// ahead: the forward bound holds before any other preference. No place is within reach for a
// vehicle that drove by a side road and on, rejoins the route further on, or whose travel is the
// straight line alone, short of the road, through a GPS outage: the nearest is the likeliest.
PolylineMatch match_to_polyline(const std::vector<LatLonDeg>& polyline, const std::vector<double>& along_m,
                                LatLonDeg position, const ExpectedProgress& expected = {});

// `progress_m` limited to [0, max(total, 0)]; NaN (of either) counts as 0.
double clamp_progress(double progress_m, double total_distance_m);

// Moves the vehicle along the route by the fused odometer between fixes, never further than
// `odometer_follow_limit_m` from the matched progress; updates the anchor in `state`.
double follow_odometer(NavState& state, const VehicleSnapshot& snapshot, double matched_progress_m);

// The position from the snapshot (the polyline's first point before any GPS data), or nothing
// when there is none, read at `now`. Also follows the vehicle's charging: the stops it takes
// off those ahead, the stop it charges at, and the capacity estimate's baseline.
std::optional<PositionFix> position_from_snapshot(
    NavState& state, const VehicleSnapshot& snapshot,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// `position_from_snapshot` on a fresh snapshot.
std::optional<PositionFix> read_position(NavState& state, const TelemetryHandle& telemetry);

// Once the plan's energy over the distance driven since the baseline reaches this share of the
// vehicle's battery, the charge spent meanwhile tells the capacity; before, a reading in tenths
// of a point against a few watt-hours would tell nothing.
inline constexpr double capacity_estimate_min_share = 0.1;
// Nor does a drop smaller than this, however far the vehicle has driven.
inline constexpr double capacity_estimate_min_drop_pct = 1.0;
// On a shorter stretch the charge spent says enough once it exceeds the plan's share of the
// battery over it by more than this many points. Two readings each up to 2 points off, whether
// they jitter or are rounded to whole points, can differ by 4 points that the vehicle never
// spent; a fifth point leaves room for the plan's own figures and the matched progress.
inline constexpr double capacity_estimate_noise_margin_pct = 5.0;

// The vehicle's battery, or the capacity the charge spent since the baseline implies for the
// plan's energy over that stretch, once both say enough.
double estimated_capacity_wh(const NavState& state, const PositionFix& fix);

// The charge the forecast reaches where the plan gives one to compare it with: the next
// charging stop while one lies ahead, else the destination.
struct ChargeCheckpoint {
  double predicted_soc_percent = 0.0;
  double planned_soc_percent = 0.0;
  bool charging_stop = false;
};

struct ArrivalForecast {
  double remaining_m = 0.0;
  double fraction = 1.0;  // of the plan's time and energy still ahead
  // What the updates show. While a stop lies ahead it charges the vehicle to the plan's
  // departure charge, so the plan's arrival holds, unless the stop is out of reach (forecast
  // below 0 %): then the charge forecast there.
  double predicted_arrival_soc_percent = 0.0;
  ChargeCheckpoint checkpoint;
};

// The forecast from the vehicle's live charge, or, while it charges at a planned stop, from the
// stop and the plan's departure charge there. The plan's energy ahead takes the shape of its
// profile, up to the next stop as to the destination.
ArrivalForecast forecast_arrival(const NavState& state, const PositionFix& fix);

// The update kinds a session sends.
enum NavUpdateKind : std::int32_t {
  nav_update_eta = 1,
  nav_update_reroute = 2,
  nav_update_charge_replan = 3,
};

// The first update of a session, from the plan alone.
NavigationUpdate first_update(const NavState& state);
NavigationUpdate progress_update(const NavState& state, const PositionFix& fix,
                                 const ArrivalForecast& forecast);
NavigationUpdate reroute_update(const NavState& state, const PositionFix& fix,
                                const ArrivalForecast& forecast);
// Predicts the charge at the checkpoint it is sent for: the next stop's, or the destination's.
NavigationUpdate charge_replan_update(const NavState& state, const PositionFix& fix,
                                      const ArrivalForecast& forecast);

}  // namespace torvi_router
