/*
 * Reads charger overlay records from a JSON file and converts them for the planner. Reading and
 * parsing each run under their own context message naming the path, so a failure shows which stage
 * failed.
 */
#include "routing_store/charger_records.hpp"

#include "ventaro_routing/error.hpp"
#include "ventaro_routing/io.hpp"
#include "ventaro_routing/utf8.hpp"

namespace routing_store {

std::vector<ChargerOverlayRecord> load_charger_overlay_records(const std::filesystem::path& path) {
  const auto text =
      ventaro_routing::with_context("Failed to read charger overlay records: " + path.string(), [&] {
        auto whole = ventaro_routing::read_file(path);
        // Invalid UTF-8 is raised inside the read stage, so it is reported as a read failure, not
        // a parse failure.
        if (!ventaro_routing::is_valid_utf8(whole))
          throw ventaro_routing::Error("stream did not contain valid UTF-8");
        return whole;
      });
  return ventaro_routing::with_context("Failed to parse charger overlay records: " + path.string(),
                                       [&] { return parse_charger_overlay_records(text); });
}

// Moves the strings and offers out of the record; source, is_fast_ac and the nearest-node and edge
// fields are not carried over.
ChargerRecord to_charger_record(ChargerOverlayRecord&& record) {
  return ChargerRecord{
      .id = record.id,
      .lat = record.lat,
      .lon = record.lon,
      .power_kw = record.power_kw,
      .type2_max_kw = record.type2_max_kw,
      .type2_cable_max_kw = record.type2_cable_max_kw,
      .operator_ = std::move(record.operator_),
      .network = std::move(record.network),
      .plug_types = std::move(record.plug_types),
      .connector_offers = std::move(record.connector_offers),
      .is_fast_dc = record.is_fast_dc,
  };
}

}  // namespace routing_store
