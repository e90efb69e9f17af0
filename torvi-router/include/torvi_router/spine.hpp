#pragma once

// The planning data of the server: the road graph, the spine overlay built for it and
// the charging stations, loaded together once at start-up and shared read-only.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "routing_store/charger_grid.hpp"
#include "routing_store/charger_records.hpp"
#include "spine_overlay/overlay.hpp"
#include "ventaro_routing/graph.hpp"

namespace torvi_router {

struct SpineRoutingContext {
  // Builds the grid over the stations.
  SpineRoutingContext(ventaro_routing::graph::MappedGraph graph_, spine_overlay::SpineOverlay overlay_,
                      std::vector<routing_store::ChargerRecord> chargers_);

  ventaro_routing::graph::MappedGraph graph;
  spine_overlay::SpineOverlay overlay;
  // In file order; empty without a station file, which turns charging-stop planning off.
  std::vector<routing_store::ChargerRecord> chargers;
  // Where the stations lie, for finding those near a route.
  routing_store::ChargerGrid charger_grid;

  // Opens the graph, then the overlay checked against it, then the station file when one
  // is given. Errors carry one context line naming the file that failed.
  static std::shared_ptr<const SpineRoutingContext> load_with_chargers(
      const std::filesystem::path& graph_path, const std::filesystem::path& overlay_path,
      const std::optional<std::filesystem::path>& charger_path);

  static std::shared_ptr<const SpineRoutingContext> load(const std::filesystem::path& graph_path,
                                                         const std::filesystem::path& overlay_path) {
    return load_with_chargers(graph_path, overlay_path, std::nullopt);
  }
};

}  // namespace torvi_router
