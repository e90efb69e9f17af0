/*
 * Builds the shared, read-only routing context. load_with_chargers opens the mapped global graph,
 * then the spine overlay against that graph, then the charger overlay when a path is given, and
 * puts all three into one SpineRoutingContext held through a shared_ptr to const. The graph must
 * be opened first because opening the overlay takes it. Each open runs inside with_context, so a
 * failure names the path it was opening. Without a charger path the charger list stays empty and a
 * log line records that.
 */
#include "torvi_router/spine.hpp"

#include <utility>

#include "ventaro_routing/error.hpp"
#include "ventaro_routing/log.hpp"

namespace torvi_router {
namespace {

constexpr const char* kLogTarget = "torvi_router::spine";

// Reads the raw overlay records and converts each one into a ChargerRecord, moving it out of the
// temporary vector; an empty file gives an empty list.
std::vector<routing_store::ChargerRecord> load_chargers(const std::filesystem::path& path) {
  auto records = ventaro_routing::with_context("load charger overlay " + path.string(), [&] {
    return routing_store::load_charger_overlay_records(path);
  });
  std::vector<routing_store::ChargerRecord> chargers;
  chargers.reserve(records.size());
  for (auto& record : records) chargers.push_back(routing_store::to_charger_record(std::move(record)));
  ventaro_routing::log::info(kLogTarget, "Loaded {} charger records", chargers.size());
  return chargers;
}

}  // namespace

// charger_grid is built from the chargers member after that member has taken over chargers_;
// members initialise in declaration order, so chargers must stay declared before charger_grid.
SpineRoutingContext::SpineRoutingContext(ventaro_routing::graph::MappedGraph graph_,
                                         spine_overlay::SpineOverlay overlay_,
                                         std::vector<routing_store::ChargerRecord> chargers_)
    : graph(std::move(graph_)),
      overlay(std::move(overlay_)),
      chargers(std::move(chargers_)),
      charger_grid(chargers) {}

std::shared_ptr<const SpineRoutingContext> SpineRoutingContext::load_with_chargers(
    const std::filesystem::path& graph_path, const std::filesystem::path& overlay_path,
    const std::optional<std::filesystem::path>& charger_path) {
  auto graph = ventaro_routing::with_context("open global graph " + graph_path.string(), [&] {
    return ventaro_routing::graph::MappedGraph::open(graph_path);
  });
  auto overlay = ventaro_routing::with_context("open spine overlay " + overlay_path.string(), [&] {
    return spine_overlay::SpineOverlay::open(overlay_path, graph);
  });
  std::vector<routing_store::ChargerRecord> chargers;
  if (charger_path) {
    chargers = load_chargers(*charger_path);
  } else {
    ventaro_routing::log::info(kLogTarget,
                               "No charger overlay file specified; charge stop planning disabled");
  }
  return std::make_shared<const SpineRoutingContext>(
      SpineRoutingContext{std::move(graph), std::move(overlay), std::move(chargers)});
}

}  // namespace torvi_router
