#include "torvi_router/charger_projection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "spine_overlay/spine.hpp"
#include "torvi_router/plug_compat.hpp"
#include "ventaro_routing/geo.hpp"

namespace torvi_router::soc_forecast {
namespace {

using ventaro_routing::haversine_m;
using ventaro_routing::LongitudeArc;
using ventaro_routing::graph::MappedGraph;

constexpr double kPieceM = 500.0;  // one coarse sample per this much route, roughly
constexpr std::size_t kMaxStride = 50;
constexpr std::size_t kMinWindow = 20;
constexpr double kMetresPerDegree = 111000.0;
// Beyond this latitude a degree of longitude is too short to bound the box east and west.
constexpr double kPolarLatDeg = 89.0;
constexpr double kSnapRadiusM = 1500.0;
constexpr double kMergeDistanceM = 2000.0;
// A pass ends only where the route goes this many corridor widths away from the station, so
// that a route wavering along the corridor's edge passes it once.
constexpr double kLeavingWidths = 2.0;
// A pass is cut after this many corridor widths along the route: more than twice what a
// straight road needs from entering the corridor to leaving the station behind.
constexpr double kLongestPassWidths = 6.0;
// Rounding in the distances along the path must never let a skip pass over a node that counts.
constexpr double kSkipSlackM = 0.5;

// The path's node positions, their distances along it and its bounding box.
struct PreparedPath {
  std::vector<double> lat;
  std::vector<double> lon;
  std::vector<double> along_m;
  // Nodes between two flagged edges are not used as projection points.
  std::vector<bool> marked;
  double min_lat = 0.0;
  double max_lat = 0.0;
  LongitudeArc lons;

  [[nodiscard]] std::size_t size() const { return lat.size(); }
  [[nodiscard]] double distance_to(std::size_t node, double to_lat, double to_lon) const {
    return haversine_m(to_lat, to_lon, lat[node], lon[node]);
  }
};

// The longitudes a path runs through. Each step goes the short way round the circle, so a
// path across the 180° meridian covers a few degrees, not nearly all of them.
LongitudeArc longitudes_covered(std::span<const double> lons) {
  double at = lons.front();
  double west = at;
  double east = at;
  for (std::size_t i = 1; i < lons.size(); ++i) {
    const double step = ventaro_routing::degrees_east(lons[i - 1], lons[i]);
    at += step > 180.0 ? step - 360.0 : step;
    west = std::fmin(west, at);
    east = std::fmax(east, at);
  }
  return {west, east - west};
}

bool step_flagged(const MappedGraph& graph, std::uint32_t from, std::uint32_t to) {
  const auto edge = graph.edge_between(from, to);
  return edge && edge->flag_bit1;
}

PreparedPath prepare(const MappedGraph& graph, std::span<const std::uint32_t> path) {
  PreparedPath prepared;
  const std::size_t n = path.size();
  prepared.lat.reserve(n);
  prepared.lon.reserve(n);
  prepared.along_m.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto at = graph.node_lat_lon(path[i]);
    prepared.lat.push_back(at.lat);
    prepared.lon.push_back(at.lon);
    prepared.along_m.push_back(i == 0 ? 0.0
                                      : prepared.along_m.back() +
                                            prepared.distance_to(i - 1, prepared.lat[i], prepared.lon[i]));
  }
  prepared.min_lat = *std::min_element(prepared.lat.begin(), prepared.lat.end());
  prepared.max_lat = *std::max_element(prepared.lat.begin(), prepared.lat.end());
  prepared.lons = longitudes_covered(prepared.lon);

  std::vector<bool> flagged(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) flagged[i] = step_flagged(graph, path[i], path[i + 1]);
  prepared.marked.assign(n, false);
  for (std::size_t i = 0; i + 2 < n; ++i) prepared.marked[i + 1] = flagged[i] && flagged[i + 1];
  return prepared;
}

// How far the bounding box reaches beyond the path, in degrees.
struct BoxMargin {
  double lat_deg = 0.0;
  double lon_deg = 0.0;
};

// A degree of longitude shrinks with the cosine of the latitude; taken at the path's latitude
// farthest from the equator, the box holds every station within `max_distance_m` of a node,
// east and west too. Near the poles it spans every longitude.
BoxMargin box_margin(const PreparedPath& path, double max_distance_m) {
  const double lat_deg = max_distance_m / kMetresPerDegree;
  const double farthest_lat = std::fmax(std::fabs(path.min_lat), std::fabs(path.max_lat));
  if (farthest_lat >= kPolarLatDeg) return {lat_deg, 360.0};
  return {lat_deg, lat_deg / std::cos(farthest_lat * ventaro_routing::kDegToRad)};
}

// Nodes around a marked nearest node that may stand in for it.
std::size_t window_for(const PreparedPath& path) {
  const std::size_t n = path.size();
  // At most n pieces, so that the conversion stays in range whatever the length.
  const double pieces = std::fmin(std::fmax(path.along_m.back() / kPieceM, 1.0), static_cast<double>(n));
  const std::size_t stride = std::clamp<std::size_t>(n / static_cast<std::size_t>(pieces), 1, kMaxStride);
  return std::max(4 * stride, kMinWindow);
}

bool inside_box(const PreparedPath& path, const BoxMargin& margin, double lat, double lon) {
  return lat >= path.min_lat - margin.lat_deg && lat <= path.max_lat + margin.lat_deg &&
         path.lons.widened(margin.lon_deg).contains(lon);
}

struct Nearest {
  std::size_t node = 0;
  double distance_m = 0.0;
};

// One pass of the path by a station: consecutive nodes from one that comes within the
// corridor up to the last before the path goes away from the station, and the nearest of them
// (the first of equal distances).
struct Pass {
  std::size_t first = 0;
  std::size_t last = 0;
  Nearest nearest;
};

// The passes of the path by the point at `lat`, `lon`. A pass begins at a node within
// `max_distance_m` of it and ends where the path goes farther than `leaving_m` from it, or
// after `longest_pass_m` along the path: a route that stays near a station that long has come
// round to it again. Every node is accounted for, but few are measured: along the path a node
// can be no nearer to the point, nor farther from it, than the path length from a measured
// node allows, so the nodes that could not change the outcome are skipped.
class PassFinder {
 public:
  struct Reach {
    double max_distance_m;
    double leaving_m;
    double longest_pass_m;
  };

  PassFinder(const PreparedPath& path, double lat, double lon, Reach reach)
      : path_(path), lat_(lat), lon_(lon), reach_(reach) {}

  std::vector<Pass> passes() && {
    for (std::size_t i = 0; i < path_.size();) {
      const double distance = path_.distance_to(i, lat_, lon_);
      if (open_ && !(distance <= reach_.leaving_m)) close(i);
      i = open_ || distance <= reach_.max_distance_m ? within(i, distance) : away(i, distance);
    }
    if (open_) close(path_.size());
    return std::move(passes_);
  }

 private:
  void close(std::size_t end) {
    passes_.back().last = end - 1;
    open_ = false;
  }

  // Out of a pass, nodes nearer along the path than the measured node's distance beyond the
  // corridor are out of the corridor too.
  std::size_t away(std::size_t i, double distance) const {
    return first_at_least(i, path_.along_m[i] + (distance - reach_.max_distance_m) - kSkipSlackM);
  }

  // In a pass, nodes whose distance along the path from this one is within what is left up to
  // the leaving distance stay in it, and those within this node's distance beyond the pass's
  // nearest cannot come nearer: both are skipped, up to where the pass grows too long.
  std::size_t within(std::size_t i, double distance) {
    if (open_ && path_.along_m[i] >= split_at_m_) close(i);
    if (!open_) {
      passes_.push_back(Pass{i, i, Nearest{i, distance}});
      open_ = true;
      split_at_m_ = path_.along_m[i] + reach_.longest_pass_m;
    } else if (distance < passes_.back().nearest.distance_m) {
      passes_.back().nearest = Nearest{i, distance};
    }
    const double no_change_m =
        std::fmin(distance - passes_.back().nearest.distance_m, reach_.leaving_m - distance) - kSkipSlackM;
    return std::min(first_beyond(i, path_.along_m[i] + no_change_m), first_at_least(i, split_at_m_));
  }

  // The first node after `i` at `along_m` or beyond along the path.
  [[nodiscard]] std::size_t first_at_least(std::size_t i, double along_m) const {
    return static_cast<std::size_t>(
        std::lower_bound(path_.along_m.begin() + static_cast<std::ptrdiff_t>(i) + 1, path_.along_m.end(),
                         along_m) -
        path_.along_m.begin());
  }
  // The first node after `i` beyond `along_m` along the path.
  [[nodiscard]] std::size_t first_beyond(std::size_t i, double along_m) const {
    return static_cast<std::size_t>(
        std::upper_bound(path_.along_m.begin() + static_cast<std::ptrdiff_t>(i) + 1, path_.along_m.end(),
                         along_m) -
        path_.along_m.begin());
  }

  const PreparedPath& path_;
  double lat_;
  double lon_;
  Reach reach_;
  std::vector<Pass> passes_;
  bool open_ = false;
  double split_at_m_ = 0.0;
};

// The nearest of the nodes first .. last that `accept` lets through; only a strictly smaller
// distance replaces, so the first of equal distances wins.
template <class Accept>
std::optional<Nearest> nearest_node(const PreparedPath& path, double lat, double lon, std::size_t first,
                                    std::size_t last, Accept&& accept) {
  std::optional<Nearest> best;
  for (std::size_t i = first; i <= last; ++i) {
    if (!accept(i)) continue;
    const double distance = path.distance_to(i, lat, lon);
    if (!best || distance < best->distance_m) best = Nearest{i, distance};
  }
  return best;
}

// Where the charger lies on the pass: its nearest node, or when that one is marked, the
// nearest unmarked node of the pass around it; nothing when there is none within the corridor.
std::optional<Nearest> place_on_pass(const PreparedPath& path, const Pass& pass, std::size_t window,
                                     double lat, double lon, double max_distance_m) {
  const std::size_t m = pass.nearest.node;
  if (pass.nearest.distance_m > max_distance_m) return std::nullopt;
  if (!path.marked[m]) return pass.nearest;
  const auto unmarked =
      nearest_node(path, lat, lon, std::max(m > window ? m - window : 0, pass.first),
                   std::min(m + window, pass.last), [&](std::size_t i) { return !path.marked[i]; });
  if (!unmarked || unmarked->distance_m > max_distance_m) return std::nullopt;
  return unmarked;
}

// Of two stations close together along the route, the more powerful one, or the one nearer
// the route at equal power.
bool better_than(const RouteStation& candidate, const RouteStation& kept) {
  return candidate.power_kw > kept.power_kw ||
         (candidate.power_kw == kept.power_kw && candidate.offset_m < kept.offset_m);
}

// Projects single records onto one path.
class PathProjection {
 public:
  PathProjection(const MappedGraph& graph, std::span<const std::uint32_t> path,
                 std::span<const std::string> plug_types, std::optional<float> max_charge_power_kw,
                 double max_distance_m)
      : graph_(graph),
        prepared_(prepare(graph, path)),
        margin_(box_margin(prepared_, max_distance_m)),
        window_(window_for(prepared_)),
        plug_types_(plug_types),
        max_charge_power_kw_(max_charge_power_kw),
        max_distance_m_(max_distance_m) {}

  // The records that can lie inside the corridor, by the grid.
  [[nodiscard]] std::vector<std::uint32_t> candidates(const routing_store::ChargerGrid& grid) const {
    return grid.records_near(prepared_.lat, prepared_.lon, margin_.lat_deg, margin_.lon_deg);
  }

  // Adds the record at `index` of the station list, once for each pass of the path by it,
  // when it is usable near the path.
  void add(std::span<const routing_store::ChargerRecord> chargers, std::size_t index) {
    const routing_store::ChargerRecord& charger = chargers[index];
    if (!inside_box(prepared_, margin_, charger.lat, charger.lon)) return;
    if (!plug_types_.empty() && !charger_has_compatible_plug(charger, plug_types_)) return;
    const std::vector<Pass> passes =
        PassFinder(prepared_, charger.lat, charger.lon,
                   {max_distance_m_, kLeavingWidths * max_distance_m_, kLongestPassWidths * max_distance_m_})
            .passes();
    if (passes.empty()) return;
    const auto power = charger_effective_kw_and_display(charger, plug_types_, max_charge_power_kw_);
    if (!power) return;
    const auto snap_node = spine_overlay::snap_charger_local(graph_, charger.lat, charger.lon, kSnapRadiusM);
    if (!snap_node) return;
    for (std::size_t pass = 0; pass < passes.size(); ++pass) {
      const auto placed =
          place_on_pass(prepared_, passes[pass], window_, charger.lat, charger.lon, max_distance_m_);
      if (!placed) continue;
      stations_.push_back(RouteStation{.label = charger_label(charger),
                                       .display = power->display,
                                       .snap_node = snap_node,
                                       .distance_along_m = prepared_.along_m[placed->node],
                                       .lat = charger.lat,
                                       .lon = charger.lon,
                                       .charger_id = charger.id,
                                       .record_index = index,
                                       .power_kw = power->effective_kw,
                                       .offset_m = placed->distance_m,
                                       .forced = false,
                                       .pin_index = std::nullopt,
                                       .pass = pass});
    }
  }

  // The stations added, in file order, sorted along the path.
  std::vector<RouteStation> take_stations() && {
    std::stable_sort(stations_.begin(), stations_.end(), [](const RouteStation& a, const RouteStation& b) {
      return a.distance_along_m < b.distance_along_m;
    });
    return std::move(stations_);
  }

 private:
  const MappedGraph& graph_;
  const PreparedPath prepared_;
  const BoxMargin margin_;
  const std::size_t window_;
  std::span<const std::string> plug_types_;
  std::optional<float> max_charge_power_kw_;
  double max_distance_m_;
  std::vector<RouteStation> stations_;
};

}  // namespace

std::string charger_label(const routing_store::ChargerRecord& charger) {
  if (charger.operator_) return *charger.operator_;
  if (charger.network) return *charger.network;
  return fmt::format("Station #{}", charger.id);
}

std::vector<RouteStation> thin_out_close_stations(std::vector<RouteStation> sorted) {
  std::vector<RouteStation> kept;
  for (RouteStation& station : sorted) {
    if (kept.empty() ||
        std::abs(station.distance_along_m - kept.back().distance_along_m) >= kMergeDistanceM) {
      kept.push_back(std::move(station));
    } else if (better_than(station, kept.back())) {
      kept.back() = std::move(station);
    }
  }
  return kept;
}

std::vector<RouteStation> project_chargers_onto_route(const MappedGraph& graph,
                                                      std::span<const std::uint32_t> path,
                                                      std::span<const routing_store::ChargerRecord> chargers,
                                                      std::span<const std::string> plug_types,
                                                      std::optional<float> max_charge_power_kw,
                                                      double max_distance_m) {
  if (path.size() < 2 || chargers.empty()) return {};
  PathProjection projection(graph, path, plug_types, max_charge_power_kw, max_distance_m);
  for (std::size_t index = 0; index < chargers.size(); ++index) projection.add(chargers, index);
  return thin_out_close_stations(std::move(projection).take_stations());
}

std::vector<RouteStation> project_all_chargers_onto_route(
    const MappedGraph& graph, std::span<const std::uint32_t> path,
    std::span<const routing_store::ChargerRecord> chargers, const routing_store::ChargerGrid& grid,
    std::span<const std::string> plug_types, std::optional<float> max_charge_power_kw,
    double max_distance_m) {
  if (path.size() < 2 || chargers.empty()) return {};
  PathProjection projection(graph, path, plug_types, max_charge_power_kw, max_distance_m);
  // Ascending indices: the records are met in file order, as by the scan over all of them.
  for (const std::uint32_t index : projection.candidates(grid)) {
    if (index < chargers.size()) projection.add(chargers, index);
  }
  return std::move(projection).take_stations();
}

std::vector<RouteStation> project_chargers_onto_route(const MappedGraph& graph,
                                                      std::span<const std::uint32_t> path,
                                                      std::span<const routing_store::ChargerRecord> chargers,
                                                      const routing_store::ChargerGrid& grid,
                                                      std::span<const std::string> plug_types,
                                                      std::optional<float> max_charge_power_kw,
                                                      double max_distance_m) {
  return thin_out_close_stations(project_all_chargers_onto_route(graph, path, chargers, grid, plug_types,
                                                                 max_charge_power_kw, max_distance_m));
}

}  // namespace torvi_router::soc_forecast
