#pragma once

// A road along one line for the charging tests: nodes northwards on the meridian 11° E from
// 48° N, roads both ways between neighbours, an overlay of clusters of consecutive nodes, and
// charging stations placed beside the road.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "graph_writer.hpp"
#include "routing_store/charger_records.hpp"
#include "temp_file.hpp"
#include "torvi_router/spine.hpp"

namespace test_support {

inline constexpr double kLineLon = 11.0;
inline constexpr double kLineStartLat = 48.0;

// The latitude `metres` north of `lat` on a meridian.
double lat_north_of(double lat, double metres);
// The longitude `metres` east of `lon` at latitude `lat`, in [-180, 180).
double lon_east_of(double lat, double lon, double metres);
// The longitude `metres` east of the line at latitude `lat`.
double lon_east_of_line(double lat, double metres);

struct LineRoad {
  std::vector<float> lats;      // node latitudes in path order
  std::vector<float> lons;      // node longitudes; empty: every node on the line
  std::uint8_t road_class = 4;  // primary
  std::uint8_t speed_limit_kmh = 100;
  std::vector<std::uint32_t> flagged_steps;  // steps (node i to i + 1) whose edges carry flag bit 1

  // `node_count` nodes `spacing_m` apart.
  static LineRoad evenly(std::uint32_t node_count, double spacing_m);
  // `node_count` nodes `spacing_m` apart southwards from `start_lat`: along `lon_north` up to
  // node `last_north`, then along `lon_south`.
  static LineRoad southwards(double start_lat, std::uint32_t node_count, double spacing_m, double lon_north,
                             std::uint32_t last_north, double lon_south);

  [[nodiscard]] float lon(std::size_t node) const {
    return lons.empty() ? static_cast<float>(kLineLon) : lons.at(node);
  }

  // The road's nodes are indices 0 .. lats.size() - 1; more may be added to the writer.
  [[nodiscard]] GraphWriter writer() const;
};

// A line road with its overlay on disk: clusters of `cluster_nodes` consecutive nodes joined
// in both directions. `extend` may add roads off the line, outside every cluster.
struct LineNetwork {
  LineRoad road;
  TempFile graph_file;
  TempFile overlay_file;

  static LineNetwork write(LineRoad road, std::uint32_t cluster_nodes = 40,
                           const std::function<void(GraphWriter&)>& extend = {});

  [[nodiscard]] double node_lat(std::uint32_t node) const { return road.lats.at(node); }
  [[nodiscard]] std::shared_ptr<const torvi_router::SpineRoutingContext> load(
      std::vector<routing_store::ChargerRecord> chargers) const;
};

// A DC station with one CCS offer.
routing_store::ChargerRecord ccs_charger(std::int64_t id, double lat, double lon, float power_kw,
                                         std::optional<std::string> operator_name = std::nullopt);

// The station file text of `chargers`, as objects.
std::string chargers_json(std::span<const routing_store::ChargerRecord> chargers);

}  // namespace test_support
