// Parsing a station file of 20,000 records, half as objects and half as arrays.

#include <benchmark/benchmark.h>

#include <string>

#include "routing_store/charger_records.hpp"

namespace {

// Builds one JSON array of 20,000 records: even indices in object form with named keys, odd ones
// in the 17-value array form. So i = 12 gives an object with lat 48.12 and lon 11.12, and i = 3
// gives the array [3, "osm", 47.5, ...].
std::string station_file() {
  std::string text = "[";
  for (int i = 0; i < 20'000; ++i) {
    if (i > 0) text += ",\n";
    const auto id = std::to_string(i);
    if (i % 2 == 0) {
      text += R"({"id": )" + id + R"(, "source": "osm", "lat": 48.)" + id + R"(, "lon": 11.)" + id +
              R"(, "power_kw": 150, "connector_offers": [{"plug": "ccs", "count": 4, "power_kw": 150},)"
              R"( {"plug": "type2", "count": 2, "power_kw": 22}], "operator": "Op", "network": "Net",)"
              R"( "plug_types": "ccs,type2", "is_fast_ac": true, "is_fast_dc": true, "nearest_node_id": )" +
              id + "}";
    } else {
      text += "[" + id +
              R"(, "osm", 47.5, 10.25, 50, [["ccs", 2, 50]], null, null, "Op", null, "ccs",)"
              R"( false, true, null, null, null, 3.5])";
    }
  }
  return text + "]";
}

void BM_ParseStations(benchmark::State& state) {
  // The text is built once, outside the timed loop, so only parsing is measured.
  const auto text = station_file();
  for (auto _ : state) {
    // Using the result's size keeps the parse from being optimized away.
    benchmark::DoNotOptimize(routing_store::parse_charger_overlay_records(text).size());
  }
  // Reports bytes processed as iterations times text length, so the output shows parse throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseStations)->Unit(benchmark::kMillisecond);

}  // namespace
