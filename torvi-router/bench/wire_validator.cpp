// Cost of the strict wire check that runs before every streamed message and request is parsed.

#include "torvi_router/wire_validator.hpp"

#include <benchmark/benchmark.h>

#include <string>

#include "navigation.pb.h"

namespace {

// Builds a serialized telemetry update with fixed scalar fields and `trip_meters` repeated
// trip-meter entries, so the benchmark argument sets the message size; at 10000 entries the
// repeated field makes up nearly all of the bytes.
std::string telemetry_message(int trip_meters) {
  navigation::VehicleTelemetryUpdate update;
  update.set_source_ok(true);
  update.set_received_at_unix_ms(1700000000456);
  update.set_soc_percent(64.5);
  update.set_pack_voltage_v(398.0);
  update.set_odometer_fused_km(12345.7);
  update.set_ignition_on(true);
  for (int i = 0; i < trip_meters; ++i) {
    auto* meter = update.add_esp32_trip_meters();
    meter->set_is_set(true);
    meter->set_distance_km(1.5 * i);
    meter->set_consumption_wh_per_km(160.0);
  }
  return update.SerializeAsString();
}

// Times the wire check alone on the same bytes on every iteration. Bytes processed is iterations
// times message size, as in the two benchmarks below, so their throughputs compare directly.
void validate(benchmark::State& state) {
  const std::string bytes = telemetry_message(static_cast<int>(state.range(0)));
  const auto& descriptor = *navigation::VehicleTelemetryUpdate::descriptor();
  for (auto _ : state) torvi_router::validate_wire(descriptor, bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// decode_message checks and then parses into one reused message; set against parse_only, this
// shows what the check adds.
void validate_and_parse(benchmark::State& state) {
  const std::string bytes = telemetry_message(static_cast<int>(state.range(0)));
  navigation::VehicleTelemetryUpdate update;
  for (auto _ : state) torvi_router::decode_message(bytes, update);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The plain protobuf parse, the baseline for the two above.
void parse_only(benchmark::State& state) {
  const std::string bytes = telemetry_message(static_cast<int>(state.range(0)));
  navigation::VehicleTelemetryUpdate update;
  for (auto _ : state) benchmark::DoNotOptimize(update.ParseFromString(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Argument 3 gives a small message and 10000 a large one.
BENCHMARK(validate)->Arg(3)->Arg(10000);
BENCHMARK(validate_and_parse)->Arg(3)->Arg(10000);
BENCHMARK(parse_only)->Arg(3)->Arg(10000);

}  // namespace
