// libFuzzer target: arbitrary text as a station file's content.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "routing_store/charger_records.hpp"
#include "ventaro_routing/error.hpp"

// Any byte string is parsed, then each record is converted. The reader's own Error is expected and
// swallowed, so only other exceptions or crashes count as findings.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto records = routing_store::parse_charger_overlay_records(
        std::string_view(reinterpret_cast<const char*>(data), size));
    // Moving each record into the conversion exercises to_charger_record as well as the parser.
    for (auto& record : records) (void)routing_store::to_charger_record(std::move(record));
  } catch (const ventaro_routing::Error&) {
  }
  return 0;
}
