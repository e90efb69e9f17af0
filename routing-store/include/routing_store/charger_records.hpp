#pragma once

// Charging-station records as the station file holds them, and the reduced record that
// the charging-stop planner reads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace routing_store {

// One plug type offered by a station.
struct ConnectorOffer {
  std::string plug;
  std::uint32_t count = 0;
  float power_kw = 0.0F;

  bool operator==(const ConnectorOffer&) const = default;
};

// One element of the station file, field for field.
struct ChargerOverlayRecord {
  std::int64_t id = 0;
  std::string source;
  double lat = 0.0;
  double lon = 0.0;
  std::optional<float> power_kw;
  std::vector<ConnectorOffer> connector_offers;
  std::optional<float> type2_max_kw;
  std::optional<float> type2_cable_max_kw;
  std::optional<std::string> operator_;  // key "operator"
  std::optional<std::string> network;
  std::optional<std::string> plug_types;  // plug names separated by ","
  bool is_fast_ac = false;
  bool is_fast_dc = false;
  std::optional<std::int64_t> nearest_node_id;
  std::optional<std::int64_t> nearest_edge_from_node;
  std::optional<std::int64_t> nearest_edge_to_node;
  std::optional<float> edge_offset_m;

  bool operator==(const ChargerOverlayRecord&) const = default;
};

// A station as the planner uses it: the kept fields of the file record, moved over.
struct ChargerRecord {
  std::int64_t id = 0;
  double lat = 0.0;
  double lon = 0.0;
  std::optional<float> power_kw;
  std::optional<float> type2_max_kw;
  std::optional<float> type2_cable_max_kw;
  std::optional<std::string> operator_;
  std::optional<std::string> network;
  std::optional<std::string> plug_types;
  std::vector<ConnectorOffer> connector_offers;
  bool is_fast_dc = false;

  bool operator==(const ChargerRecord&) const = default;
};

// Parses the text of a station file: one JSON array of records, each an object or an
// array of 17 values. Throws ventaro_routing::Error with the reader's message, which
// names the fault and its line and column.
std::vector<ChargerOverlayRecord> parse_charger_overlay_records(std::string_view text);

// Reads and parses a station file. The error's outermost message names the step that
// failed ("Failed to read ..." or "Failed to parse ...") and the path.
std::vector<ChargerOverlayRecord> load_charger_overlay_records(const std::filesystem::path& path);

ChargerRecord to_charger_record(ChargerOverlayRecord&& record);

}  // namespace routing_store
