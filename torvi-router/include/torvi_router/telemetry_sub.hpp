#pragma once

// The vehicle snapshot, kept current by two subscribers of the compute node's GPS and
// vehicle-telemetry streams that reconnect for as long as they run.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "torvi_router/watch.hpp"

namespace navigation {
class GpsUpdate;
class VehicleTelemetryUpdate;
}  // namespace navigation

namespace torvi_router {

// The latest vehicle state, all zero until data arrives. The GPS stream writes the first six
// fields, the telemetry stream the others.
struct VehicleSnapshot {
  double latitude = 0.0;
  double longitude = 0.0;
  double speed_kmh = 0.0;
  double direction_degrees = 0.0;
  double altitude_meters = 0.0;
  std::int64_t gps_timestamp = 0;

  double soc_percent = 0.0;
  double pack_voltage_v = 0.0;
  double pack_current_a = 0.0;
  double vehicle_speed_kmh = 0.0;
  double instant_power_kw = 0.0;
  double range_km = 0.0;
  double odometer_km = 0.0;
  double odometer_fused_km = 0.0;
  double trip_energy_kwh = 0.0;
  std::int64_t received_at_unix_ms = 0;
  double ambient_outdoor_c = 0.0;
  bool is_charging = false;
  bool ignition_on = false;
  bool source_ok = false;
  // A good state-of-charge reading has arrived: `soc_percent` holds the last one. Until then it
  // holds 0, which is no reading.
  bool has_soc_reading = false;
  // How many good readings have arrived: a reading taken after another has a larger count, even
  // when it reads the same.
  std::uint64_t soc_readings = 0;

  friend bool operator==(const VehicleSnapshot&, const VehicleSnapshot&) = default;
};

// Battery systems report a little over 100 % when full; up to this a reading counts as 100 %.
inline constexpr double soc_reading_max_percent = 102.0;

// The state of charge of a value the compute node sends, or nothing when the value is no
// reading: not a finite number from 0 to `soc_reading_max_percent`. A message without one
// sends 0, which is a reading.
[[nodiscard]] std::optional<double> soc_reading(double soc_percent);

// Copies one message into the snapshot. Fields the message leaves out are zero and overwrite;
// only the GPS position has presence. The state of charge passes through `soc_reading`: a value
// that is no reading leaves the last good one, while the message's other fields are taken.
void apply_gps_update(const navigation::GpsUpdate& update, VehicleSnapshot& snapshot);
void apply_telemetry_update(const navigation::VehicleTelemetryUpdate& update, VehicleSnapshot& snapshot);

// Warns of state-of-charge values that are no reading, at most once a minute: a compute node
// may send one in every message.
class RejectedSocWarning {
 public:
  static constexpr std::chrono::minutes interval{1};

  // Warns of `soc_percent`, unless the last warning was less than `interval` before `now`.
  void rejected(double soc_percent, std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_warning_;
};

// How long a subscriber waits before connecting again.
struct TelemetryRetryDelays {
  std::chrono::milliseconds after_failed_connect{5000};
  // After a failed call, or a stream that ended or broke.
  std::chrono::milliseconds after_failed_stream{3000};
};

class TelemetrySubscribers;

// The reading side of the vehicle snapshot. Copies are cheap; a copy starts from the
// last-seen version of the handle it was copied from.
class TelemetryHandle {
 public:
  TelemetryHandle(WatchReceiver<VehicleSnapshot> rx, std::shared_ptr<TelemetrySubscribers> subscribers);

  // A copy of the whole snapshot, taken under the channel's shared lock. Marks nothing as seen.
  [[nodiscard]] VehicleSnapshot snapshot() const { return rx.get(); }

  // Ends both subscribers and waits for them. The server never calls it; once the last copy of
  // the handle is gone the subscribers are stopped the same way.
  void stop();

  // Waiting for a change goes through the receiver: `rx.changed()`, `rx.has_changed()`.
  WatchReceiver<VehicleSnapshot> rx;

 private:
  std::shared_ptr<TelemetrySubscribers> subscribers_;
};

// Starts the GPS and the telemetry subscriber against the compute-node address (a URI such
// as "http://127.0.0.1:50051") and returns at once; connecting happens in the background and
// problems are only logged, under the target "torvi_router::telemetry_sub".
TelemetryHandle start_telemetry_subscriber(std::string address, TelemetryRetryDelays delays = {});

}  // namespace torvi_router
