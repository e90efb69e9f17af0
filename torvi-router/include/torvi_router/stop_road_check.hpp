#pragma once

// The road check of a charging stop. The charging-stop planner chooses a station by its
// straight-line place beside the route; before the stop is kept, the road check routes to it and
// on from it to the end, and judges what the stop brings by the road: how much nearer the rest
// of the trip from it is, the charge on arrival and, for a station reached by a way round, its
// way out. While the road turns stations down it looks for the next try: first the station that
// leaves the least of the trip by road among those that a search of the roads from the leg's
// start reaches without a way round, then by looking back along the route. It remembers, for the
// whole plan, the stations the road turned down and the situation they were tried from.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "torvi_router.pb.h"
#include "torvi_router/charger_projection.hpp"
#include "torvi_router/multi_leg.hpp"
#include "torvi_router/road_reach.hpp"
#include "torvi_router/soc_forecast.hpp"
#include "torvi_router/stop_choice.hpp"
#include "torvi_router/stop_order.hpp"
#include "ventaro_routing/profile.hpp"

namespace torvi_router {

class TorviRouterGrpc;
struct SpineRoutingContext;
struct VehicleChargeInfo;

bool is_pin(const PlanRouteWaypoint& waypoint);

// Which of the remaining waypoints, whose i-th leg ends at `leg_ends[i]`, a stop at
// `distance_along_m` on the remainder passes on the way there.
std::vector<bool> waypoints_passed(std::size_t remaining, std::span<const double> leg_ends,
                                   double distance_along_m);

// The stations the automatic choice may take. The station just charged at is not among them
// on the pass the car leaves it by, the first of the next remainder: its road node may lie off
// the route (beside a motorway, say), so that pass can reach some distance from the start. A
// later pass, such as the way back of a trip there and back, is a candidate like any other.
// Stations are told apart by their record; records may share an id.
std::vector<soc_forecast::RouteStation> automatic_candidates(std::vector<soc_forecast::RouteStation> corridor,
                                                             std::optional<std::size_t> charged_at);

// The rest of a trip, routed, and its simulated edges.
struct Remainder {
  MultiLegRoute route;
  std::vector<soc_forecast::SimEdge> edges;
};

// The roads and stations one plan works with, and how it routes on them.
class ChargeTripRoads {
 public:
  ChargeTripRoads(const TorviRouterGrpc& service, const ViaPoint& destination,
                  const ventaro_routing::RoutingProfile& search_profile,
                  const ventaro_routing::RoutingProfile& forecast_profile, const VehicleChargeInfo& vehicle);

  // Routes and simulates the rest of the trip from `start` through `waypoints`.
  [[nodiscard]] Remainder remainder_from(const ViaPoint& start,
                                         std::span<const PlanRouteWaypoint> waypoints) const;

  // Every pass of every usable station in the route's corridor, not yet thinned out: the
  // candidates are thinned only once the stations the car may not take are set aside, so that a
  // station set aside (one the road turned down, say) hides none of those close to it.
  [[nodiscard]] std::vector<soc_forecast::RouteStation> stations_near(const MultiLegRoute& route) const;

  [[nodiscard]] std::vector<soc_forecast::RouteStation> forced_stops(
      std::span<const PlanRouteWaypoint> waypoints, const MultiLegRoute& route,
      std::span<const soc_forecast::RouteStation> corridor) const;

  const TorviRouterGrpc& service;
  const SpineRoutingContext& context;
  const ViaPoint destination;
  const ventaro_routing::RoutingProfile& search_profile;
  const ventaro_routing::RoutingProfile& forecast_profile;
  const VehicleChargeInfo& vehicle;
};

// Where a leg of the trip starts, with what charge, the waypoints still ahead of it, and the
// order of the stops made before it.
struct LegStart {
  ViaPoint point;
  double soc_pct = 0.0;
  std::span<const PlanRouteWaypoint> waypoints;
  const StopOrder& order;
};

// A stop as it would be driven: the partial route from the leg's start, through the waypoints
// it passes, to the station, and the charge on arrival there.
struct TriedStop {
  soc_forecast::Commit choice;
  std::vector<bool> passed;  // by index among the remaining waypoints
  ViaPoint stop_point;
  MultiLegRoute route;
  std::vector<soc_forecast::SimEdge> edges;
  double arrival_wh = 0.0;
  double arrival_soc_pct = 0.0;
  double trip_left_m = 0.0;  // of the remainder, from the station's place on it to its end
  // The rest of the trip from the station, when the road check routed it.
  std::optional<Remainder> next;
};

class StopRoadCheck {
 public:
  StopRoadCheck(const ChargeTripRoads& roads, const soc_forecast::ChargePlanParams& params);

  // Routes to the chosen station; changes nothing of the plan. Throws the routing error.
  [[nodiscard]] TriedStop try_stop(const LegStart& leg, const soc_forecast::Commit& choice,
                                   const MultiLegRoute& remainder) const;

  [[nodiscard]] bool above_reserve(const TriedStop& tried) const;

  // The warning of a stop reached below the reserve, saying `why` it is kept.
  [[nodiscard]] std::string below_reserve_warning(const TriedStop& tried, std::string_view why) const;

  // Leaves out the stations the road has turned down in this plan. One the road did not reach
  // is never tried again, nor one that brought the car no nearer on the same pass. One whose
  // charge was not needed, or whose way on did not serve, is tried again only from another leg
  // start. One reached below the reserve is tried again only when the forecast, less what the
  // road took beyond it then, now reaches it at or above the reserve: from the same situation
  // it never is, from a stop close enough it is.
  void leave_out_turned_down(const LegStart& leg, std::vector<soc_forecast::RouteStation>& candidates,
                             const Remainder& remainder) const;

  // The automatic stop checked on the road: while the stop at the chosen station would not
  // serve (see `judge`), that station is remembered as turned down and the next one is looked
  // for among the stations the road reaches without a way round (the one leaving the least of
  // the trip by road), else farther back (see `look_back_limit`), up to kMaxTriesPerStop
  // stations. The first that serves is kept; failing that, of those that bring the car nearer
  // and that the charge needs, the one reached with the most charge below the reserve, with a
  // warning pushed onto `warnings`, and failing that the first one reached above the reserve
  // whose way on did not serve. When no try brings the car nearer, there is no stop to make;
  // when the road reaches none of them, the first one's routing error ends the plan, as a route
  // that cannot be planned does. `candidates` are the stations the choice was made among.
  std::optional<TriedStop> stop_reached_on_the_road(const LegStart& leg, soc_forecast::Commit choice,
                                                    const Remainder& remainder,
                                                    std::vector<soc_forecast::RouteStation> candidates,
                                                    std::vector<std::string>& warnings);

 private:
  // Why the road check turned a station down.
  enum class Verdict { kServes, kNotReached, kBelowReserve, kNotNeeded, kNotNearer, kNoWayOn };

  // A station the road check turned down, and the situation it was tried from.
  struct TurnedDown {
    std::size_t record_index = 0;
    std::size_t waypoints_ahead = 0;
    ViaPoint start;
    double start_soc_pct = 0.0;
    Verdict why = Verdict::kNotReached;
    // What the road took beyond the forecast when it reached the station below the reserve.
    double road_extra_wh = 0.0;

    [[nodiscard]] bool same_pass(const TurnedDown& other) const;
    [[nodiscard]] bool same_start(const TurnedDown& other) const;
  };

  [[nodiscard]] static TurnedDown situation_of(const LegStart& leg, const soc_forecast::RouteStation& station,
                                               const MultiLegRoute& remainder);
  [[nodiscard]] bool still_turned_down(const TurnedDown& before, const TurnedDown& now, const LegStart& leg,
                                       const Remainder& remainder, double distance_along_m) const;
  [[nodiscard]] Verdict judge(const LegStart& leg, TriedStop& tried, const Remainder& remainder) const;
  [[nodiscard]] bool needs_the_charge(const LegStart& leg, double arrival_soc_pct) const;
  bool route_the_rest_from(const LegStart& leg, TriedStop& tried) const;
  bool way_on_serves(const LegStart& leg, TriedStop& tried, const Remainder& remainder) const;
  [[nodiscard]] std::unordered_map<std::uint32_t, RoadReach> road_reach_of(
      const LegStart& leg, std::span<const soc_forecast::RouteStation> candidates,
      const MultiLegRoute& remainder, double before_m) const;
  [[nodiscard]] static std::vector<soc_forecast::RouteStation> on_the_way(
      std::span<const soc_forecast::RouteStation> candidates,
      const std::unordered_map<std::uint32_t, RoadReach>& reach);
  [[nodiscard]] std::unordered_map<std::uint32_t, double> trip_left_from(
      std::span<const soc_forecast::RouteStation> stations, const Remainder& remainder,
      double before_m) const;
  [[nodiscard]] std::optional<soc_forecast::Commit> least_left_on_the_way(
      const LegStart& leg, const Remainder& remainder, std::span<const soc_forecast::RouteStation> candidates,
      const std::unordered_map<std::uint32_t, RoadReach>& reach, double before_m) const;
  [[nodiscard]] double road_extra_wh(const TriedStop& tried) const;
  [[nodiscard]] double look_back_limit(const LegStart& leg, const Remainder& remainder,
                                       std::span<const soc_forecast::RouteStation> candidates,
                                       const soc_forecast::RouteStation& turned_down, double extra_wh) const;

  const ChargeTripRoads& roads_;
  const soc_forecast::ChargePlanParams& params_;
  std::vector<TurnedDown> turned_down_;
};

}  // namespace torvi_router
