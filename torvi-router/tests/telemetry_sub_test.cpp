/*
 * Tests the telemetry subscriber at two levels: the functions that fold one GPS or telemetry
 * message into a VehicleSnapshot, and the running subscriber started against a scripted
 * ComputeNodeServer. The subscriber runs on its own tasks, so the fixture tests poll with
 * `eventually` for snapshot values, version counts, server calls and log lines rather than
 * checking once. Log lines are read from one target through a LogCapture. Timing checks compare
 * the gaps between server calls with the two retry delays.
 */
#include "torvi_router/telemetry_sub.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "compute_node_server.hpp"
#include "log_capture.hpp"
#include "navigation.pb.h"

namespace torvi_router {
namespace {

using namespace std::chrono_literals;
using test_support::ComputeNodeServer;
using test_support::ComputeStream;

// Only messages logged under this target are seen by `lines()` and `logged()`.
constexpr const char* kTarget = "torvi_router::telemetry_sub";
// Upper bound for every poll; a condition still false by then fails the test instead of hanging
// it.
constexpr auto kTimeout = 10s;

// Short delays with a wide gap between them, so that the tests can tell which one was used.
constexpr TelemetryRetryDelays kFastDelays{std::chrono::milliseconds(1500), std::chrono::milliseconds(100)};

// Checks the condition before any deadline check, so it runs at least once even with a zero
// timeout, then every 2 ms; true as soon as it holds, false once the deadline has passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kTimeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The position sub-message is set only on request, so tests can tell an absent position from one
// at 0, 0.
std::string gps_message(double speed_kmh, bool with_position, double latitude = 0.0, double longitude = 0.0) {
  navigation::GpsUpdate update;
  update.set_speed_kmh(speed_kmh);
  update.set_direction_degrees(90.0);
  update.set_altitude_meters(512.0);
  update.set_timestamp(1700000000123);
  update.set_satellite_count(9);
  if (with_position) {
    update.mutable_position()->set_latitude(latitude);
    update.mutable_position()->set_longitude(longitude);
  }
  return update.SerializeAsString();
}

// Sets every field the snapshot takes, each with a distinct non-zero value, so a field left
// unwritten shows up in the comparison.
navigation::VehicleTelemetryUpdate full_telemetry() {
  navigation::VehicleTelemetryUpdate update;
  update.set_source_ok(true);
  update.set_received_at_unix_ms(1700000000456);
  update.set_soc_percent(64.5);
  update.set_pack_voltage_v(398.0);
  update.set_pack_current_a(-12.5);
  update.set_vehicle_speed_kmh(88.0);
  update.set_instant_power_kw(21.0);
  update.set_range_km(240.0);
  update.set_odometer_km(12345.6);
  update.set_odometer_fused_km(12345.7);
  update.set_trip_energy_kwh(3.2);
  update.set_ambient_outdoor_c(-4.0);
  update.set_is_charging(true);
  update.set_ignition_on(true);
  update.add_esp32_trip_meters()->set_distance_km(1.0);
  return update;
}

// Counts exact matches only; a line with extra text does not count.
std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Each test gets a fresh log capture and a fresh scripted server.
class TelemetrySubscriber : public ::testing::Test {
 protected:
  // Reads the capture anew on each call, so polling sees lines logged since the last call.
  std::vector<std::string> lines() const { return logs_.messages(kTarget); }
  // Waits until `line` has appeared at least `times` times; false after kTimeout.
  bool logged(const std::string& line, std::size_t times = 1) const {
    return eventually([&] { return count(lines(), line) >= times; });
  }

  test_support::LogCapture logs_;
  ComputeNodeServer node_;
};

// Shows that it is the presence of the position, not its values, that decides whether latitude and
// longitude are written.
TEST(VehicleSnapshotWrites, GpsPositionOnlyWhenPresentAndEveryOtherFieldAlways) {
  VehicleSnapshot snapshot;
  navigation::GpsUpdate update;
  update.ParseFromString(gps_message(50.0, true, 48.1, 11.5));
  apply_gps_update(update, snapshot);
  EXPECT_EQ(snapshot.latitude, 48.1);
  EXPECT_EQ(snapshot.longitude, 11.5);
  EXPECT_EQ(snapshot.gps_timestamp, 1700000000123);

  // After Clear every field is absent, and absent scalars read as zero.
  update.Clear();
  update.set_altitude_meters(3.0);
  apply_gps_update(update, snapshot);
  EXPECT_EQ(snapshot.latitude, 48.1);  // no position: kept
  EXPECT_EQ(snapshot.speed_kmh, 0.0);  // absent field: overwritten with zero
  EXPECT_EQ(snapshot.altitude_meters, 3.0);

  // An empty position is still present, so its zero coordinates overwrite the stored ones.
  update.mutable_position();  // present but empty
  apply_gps_update(update, snapshot);
  EXPECT_EQ(snapshot.latitude, 0.0);
  EXPECT_EQ(snapshot.longitude, 0.0);
}

// Latitude comes from GPS, so a telemetry update must leave its 1.0 untouched.
TEST(VehicleSnapshotWrites, TelemetryOverwritesAllFourteenFields) {
  VehicleSnapshot snapshot;
  snapshot.latitude = 1.0;
  apply_telemetry_update(full_telemetry(), snapshot);
  VehicleSnapshot expected;
  expected.latitude = 1.0;
  expected.soc_percent = 64.5;
  expected.pack_voltage_v = 398.0;
  expected.pack_current_a = -12.5;
  expected.vehicle_speed_kmh = 88.0;
  expected.instant_power_kw = 21.0;
  expected.range_km = 240.0;
  expected.odometer_km = 12345.6;
  expected.odometer_fused_km = 12345.7;
  expected.trip_energy_kwh = 3.2;
  expected.received_at_unix_ms = 1700000000456;
  expected.ambient_outdoor_c = -4.0;
  expected.is_charging = true;
  expected.ignition_on = true;
  expected.source_ok = true;
  expected.has_soc_reading = true;
  expected.soc_readings = 1;
  EXPECT_EQ(snapshot, expected);

  // A message without a state of charge reads 0 %.
  apply_telemetry_update(navigation::VehicleTelemetryUpdate(), snapshot);
  // 0 % counts as a good reading, so has_soc_reading stays true and soc_readings goes from 1 to 2
  // while every other telemetry field drops back to zero or false.
  VehicleSnapshot only_gps;
  only_gps.latitude = 1.0;
  only_gps.has_soc_reading = true;
  only_gps.soc_readings = 2;
  EXPECT_EQ(snapshot, only_gps);
}

// Planning and navigation read the state of charge from the snapshot, so a value that is no
// percentage is dropped there: the last good reading stays, the message's other values are
// taken. A full battery may report a little over 100 %.
TEST(VehicleSnapshotWrites, StateOfChargeThatIsNoPercentageLeavesTheLastReading) {
  // Bounds traced by the cases: 0 to 100 are kept as sent; above 100 up to 102 are clamped to 100
  // (100.4 and 102 give 100); 102.000001, -1e-9, the infinities and NaN are rejected, leaving the
  // earlier 42.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double sent;
    double kept;
  };
  for (const Case c :
       {Case{0.0, 0.0}, Case{55.5, 55.5}, Case{100.0, 100.0}, Case{100.4, 100.0}, Case{102.0, 100.0},
        Case{102.000001, 42.0}, Case{150.0, 42.0}, Case{1e308, 42.0}, Case{-1.0, 42.0}, Case{-1e-9, 42.0},
        Case{kInf, 42.0}, Case{-kInf, 42.0}, Case{std::nan(""), 42.0}}) {
    // Names the sent value in any failure, since the loop shares one test.
    SCOPED_TRACE(c.sent);
    VehicleSnapshot snapshot;
    snapshot.soc_percent = 42.0;
    snapshot.has_soc_reading = true;
    snapshot.soc_readings = 1;
    // Starts from a full message so that range and charging can show the rest of the message was
    // still applied.
    navigation::VehicleTelemetryUpdate update = full_telemetry();
    update.set_soc_percent(c.sent);
    apply_telemetry_update(update, snapshot);
    EXPECT_EQ(snapshot.soc_percent, c.kept);
    EXPECT_TRUE(snapshot.has_soc_reading);
    // Only a good reading counts as one taken since the last.
    EXPECT_EQ(snapshot.soc_readings, c.kept == 42.0 ? 1u : 2u);
    EXPECT_EQ(snapshot.range_km, 240.0);  // the message's other values are taken
    EXPECT_TRUE(snapshot.is_charging);
  }
}

// A rejected first reading leaves has_soc_reading false, so a 0 with no reading can be told apart
// from a real 0 %.
TEST(VehicleSnapshotWrites, NoReadingBeforeTheFirstGoodOne) {
  VehicleSnapshot snapshot;
  navigation::VehicleTelemetryUpdate update = full_telemetry();
  update.set_soc_percent(std::nan(""));
  apply_telemetry_update(update, snapshot);
  EXPECT_EQ(snapshot.soc_percent, 0.0);
  EXPECT_FALSE(snapshot.has_soc_reading);
  EXPECT_EQ(snapshot.soc_readings, 0u);
  EXPECT_TRUE(snapshot.ignition_on);
  update.set_soc_percent(61.0);
  apply_telemetry_update(update, snapshot);
  EXPECT_EQ(snapshot.soc_percent, 61.0);
  EXPECT_TRUE(snapshot.has_soc_reading);
  EXPECT_EQ(snapshot.soc_readings, 1u);
}

// Times traced: 0 s logs; 59 s is too soon; 60 s logs, so the gap is at least a minute, inclusive;
// 119 s is only 59 s after that and is dropped; 121 s logs. The window runs from the last logged
// warning, not from fixed minute slots. Values print as nan, 150 and 1e+308.
TEST(RejectedSocWarning, AtMostOnceAMinuteWithTheRejectedValue) {
  test_support::LogCapture logs;
  RejectedSocWarning warning;
  const auto start = std::chrono::steady_clock::now();
  warning.rejected(std::nan(""), start);
  warning.rejected(-1.0, start + 59s);
  warning.rejected(150.0, start + 60s);
  warning.rejected(150.0, start + 119s);
  warning.rejected(1e308, start + 121s);
  EXPECT_EQ(
      logs.messages(kTarget),
      (std::vector<std::string>{
          "Vehicle telemetry state of charge nan rejected: not a number from 0 to 102; keeping the last good "
          "reading",
          "Vehicle telemetry state of charge 150 rejected: not a number from 0 to 102; keeping the last good "
          "reading",
          "Vehicle telemetry state of charge 1e+308 rejected: not a number from 0 to 102; keeping the last "
          "good reading"}));
}

// Two GPS and three telemetry messages are sent and the streams then held open, so nothing further
// arrives.
TEST_F(TelemetrySubscriber, SnapshotFollowsBothStreamsWithOneVersionPerMessage) {
  auto without_soc = full_telemetry();
  without_soc.clear_soc_percent();
  const std::string telemetry = full_telemetry().SerializeAsString();
  node_.script(
      ComputeStream::kGps,
      {test_support::stream_and_hold({gps_message(10.0, true, 48.1, 11.5), gps_message(20.0, false)})});
  node_.script(ComputeStream::kTelemetry,
               {test_support::stream_and_hold({telemetry, telemetry, without_soc.SerializeAsString()})});

  TelemetryHandle handle = start_telemetry_subscriber(node_.address(), kFastDelays);
  // Each applied message bumps the version once: 2 + 3 = 5.
  ASSERT_TRUE(eventually([&] { return handle.rx.version() >= 5; }));
  // A short pause shows no extra bump follows the five.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(handle.rx.version(), 5u);  // two identical messages count twice

  const VehicleSnapshot snapshot = handle.snapshot();
  EXPECT_EQ(snapshot.latitude, 48.1);
  EXPECT_EQ(snapshot.longitude, 11.5);
  // The second GPS message had no position, so it changed the speed to 20 but kept the first
  // message's coordinates.
  EXPECT_EQ(snapshot.speed_kmh, 20.0);
  // The last telemetry message lacks a state of charge, which is taken as 0 %.
  EXPECT_EQ(snapshot.soc_percent, 0.0);
  EXPECT_EQ(snapshot.odometer_fused_km, 12345.7);
  EXPECT_TRUE(snapshot.ignition_on);

  // Reads mark nothing as seen: a copy of the handle still finds the change pending.
  TelemetryHandle session = handle;
  EXPECT_TRUE(session.rx.has_changed());
  // changed() reports the pending change and marks it seen for this copy, so has_changed() is
  // false afterwards.
  EXPECT_TRUE(session.rx.changed());
  EXPECT_FALSE(session.rx.has_changed());

  EXPECT_TRUE(logged("GPS stream connected to " + node_.address()));
  EXPECT_TRUE(logged("Vehicle telemetry stream connected to " + node_.address()));
  handle.stop();
}

// A compute node that goes on sending readings that are no percentage: the snapshot keeps the
// last good one, takes the rest of each message, and the subscriber warns once.
TEST_F(TelemetrySubscriber, ReadingsThatAreNoPercentageKeepTheLastGoodOneAndWarnOnce) {
  // One good reading of 64.5, then NaN, -1 and 150; only the last carries range 99, which marks
  // that all four messages have been applied.
  std::vector<std::string> messages{full_telemetry().SerializeAsString()};
  for (const double sent : {std::nan(""), -1.0, 150.0}) {
    auto update = full_telemetry();
    update.set_soc_percent(sent);
    update.set_range_km(sent == 150.0 ? 99.0 : 240.0);
    messages.push_back(update.SerializeAsString());
  }
  node_.script(ComputeStream::kTelemetry, {test_support::stream_and_hold(messages)});
  TelemetryHandle handle = start_telemetry_subscriber(node_.address(), kFastDelays);
  ASSERT_TRUE(eventually([&] { return handle.snapshot().range_km == 99.0; }));
  EXPECT_EQ(handle.snapshot().soc_percent, 64.5);
  EXPECT_TRUE(handle.snapshot().has_soc_reading);
  EXPECT_TRUE(
      logged("Vehicle telemetry state of charge nan rejected: not a number from 0 to 102; keeping the "
             "last good reading"));
  std::size_t warnings = 0;
  // All three bad readings arrive well within a minute, so the rate limit allows a single warning
  // line.
  for (const std::string& line : lines()) warnings += line.find("rejected") != std::string::npos ? 1 : 0;
  EXPECT_EQ(warnings, 1u);
  handle.stop();
}

TEST_F(TelemetrySubscriber, EachStreamSendsTheNineByteRequest) {
  TelemetryHandle handle = start_telemetry_subscriber(node_.address(), kFastDelays);
  // The request each stream sends is compared byte for byte, not parsed.
  const std::string expected("\x09\x00\x00\x00\x00\x00\x00\xF0\x3F", 9);
  for (const auto stream : {ComputeStream::kGps, ComputeStream::kTelemetry}) {
    ASSERT_TRUE(eventually([&] {
      const auto calls = node_.calls(stream);
      return !calls.empty() && !calls[0].request.empty();
    }));
    EXPECT_EQ(node_.calls(stream)[0].request, expected);
  }
  // Before any message arrives the snapshot equals a default one.
  EXPECT_EQ(handle.snapshot(), VehicleSnapshot{});  // nothing streamed yet: all zero
  handle.stop();
}

// The status the scripted stream ends with; `name` becomes the test-name suffix.
struct StreamEndCase {
  const char* name;
  grpc::Status status;
};

class StreamEnd : public TelemetrySubscriber, public ::testing::WithParamInterface<StreamEndCase> {};

// Each call streams one message and then ends, with OK or with an error status.
TEST_P(StreamEnd, ReconnectsAfterTheStreamDelay) {
  node_.script(ComputeStream::kGps,
               {test_support::stream_and_end({gps_message(1.0, false)}, GetParam().status)});
  TelemetryHandle handle = start_telemetry_subscriber(node_.address(), kFastDelays);
  // Three calls give two reconnect gaps to measure.
  ASSERT_TRUE(node_.wait_for_calls(ComputeStream::kGps, 3, kTimeout));
  handle.stop();

  const auto calls = node_.calls(ComputeStream::kGps);
  // Compares calls 0 to 1 and 1 to 2: each gap lies between the stream delay (100 ms) and the
  // connect delay (1500 ms), so the stream delay was chosen for a clean end and an error alike.
  for (std::size_t i = 0; i + 1 < 3; ++i) {
    const auto pause = calls[i + 1].started - calls[i].finished;
    EXPECT_GE(pause, kFastDelays.after_failed_stream);
    EXPECT_LT(pause, kFastDelays.after_failed_connect);
  }
  const auto all = lines();
  EXPECT_GE(count(all, "GPS stream connected to " + node_.address()), 2u);
  EXPECT_GE(count(all, "GPS stream ended, reconnecting\u2026"), 2u);
  // Connected, then ended, for each cycle.
  const auto first_end = std::find(all.begin(), all.end(), "GPS stream ended, reconnecting\u2026");
  // A "connected" line must come before the first "ended" line.
  EXPECT_NE(std::find(all.begin(), first_end, "GPS stream connected to " + node_.address()), first_end);
}

INSTANTIATE_TEST_SUITE_P(EndedOrBroken, StreamEnd,
                         ::testing::Values(StreamEndCase{"Ended", grpc::Status::OK},
                                           StreamEndCase{"Broken", grpc::Status(grpc::StatusCode::INTERNAL,
                                                                                "lost CAN")}),
                         [](const auto& info) { return std::string(info.param.name); });

// The call is refused before any message, and the retry still uses the stream delay, not the
// connect delay.
TEST_F(TelemetrySubscriber, RefusedCallIsLoggedWithItsStatusAndRetriedAfterTheStreamDelay) {
  node_.script(ComputeStream::kTelemetry,
               {test_support::refuse(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "no telemetry here"))});
  TelemetryHandle handle = start_telemetry_subscriber(node_.address(), kFastDelays);
  ASSERT_TRUE(node_.wait_for_calls(ComputeStream::kTelemetry, 2, kTimeout));
  const auto calls = node_.calls(ComputeStream::kTelemetry);
  EXPECT_GE(calls[1].started - calls[0].finished, kFastDelays.after_failed_stream);
  EXPECT_LT(calls[1].started - calls[0].finished, kFastDelays.after_failed_connect);
  // The logged status gives the code name, its number and the message, with empty details.
  EXPECT_TRUE(
      logged("Vehicle telemetry stream RPC failed: status: UNIMPLEMENTED (12), message: \"no telemetry "
             "here\", details: \"\""));
  handle.stop();
  // A refused call never counts as connected.
  EXPECT_EQ(count(lines(), "Vehicle telemetry stream connected to " + node_.address()), 0u);
}

// A stream that ends with OK and no messages is still logged as connected and then as ended, never
// as a failed RPC.
TEST_F(TelemetrySubscriber, StreamClosedRightAfterTheHeadersIsConnectedThenEnded) {
  node_.script(ComputeStream::kGps, {test_support::stream_and_end({})});
  TelemetryHandle handle = start_telemetry_subscriber(node_.address(), kFastDelays);
  ASSERT_TRUE(node_.wait_for_calls(ComputeStream::kGps, 2, kTimeout));
  handle.stop();
  const auto all = lines();
  ASSERT_GE(all.size(), 2u);
  const auto connected = std::find(all.begin(), all.end(), "GPS stream connected to " + node_.address());
  ASSERT_NE(connected, all.end());
  EXPECT_NE(std::find(connected, all.end(), "GPS stream ended, reconnecting\u2026"), all.end());
  EXPECT_EQ(count(all, "GPS stream RPC failed: status: OK (0), message: \"\", details: \"\""), 0u);
}

// Bytes sent as one GPS message that must not parse; `name` labels the case.
struct BadMessageCase {
  const char* name;
  std::string bytes;
};

// Prints only the name, keeping the 4 MiB payload out of test output.
void PrintTo(const BadMessageCase& c, std::ostream* os) { *os << c.name; }

class BadMessage : public TelemetrySubscriber, public ::testing::WithParamInterface<BadMessageCase> {};

// The first call sends a good message, a bad one, then a good one; the second call stays open so
// the reconnect can be observed.
TEST_P(BadMessage, EndsTheStreamAndKeepsTheLastGoodValues) {
  node_.script(ComputeStream::kGps,
               {test_support::stream_and_hold(
                    {gps_message(42.0, true, 1.0, 2.0), GetParam().bytes, gps_message(99.0, false)}),
                test_support::stream_and_hold()});
  TelemetryHandle handle = start_telemetry_subscriber(node_.address(), kFastDelays);
  ASSERT_TRUE(node_.wait_for_calls(ComputeStream::kGps, 2, kTimeout));
  EXPECT_TRUE(logged("GPS stream ended, reconnecting\u2026"));
  // Only the first message was applied: the stream ended at the bad one, so speed 99 never
  // arrives.
  EXPECT_EQ(handle.rx.version(), 1u);
  EXPECT_EQ(handle.snapshot().speed_kmh, 42.0);
  EXPECT_EQ(handle.snapshot().latitude, 1.0);
  handle.stop();
}

// An unknown field of 4 MiB makes a message just over the client's receive limit.
std::string over_receive_limit() {
  // Payload size that, together with the field header, puts the message just past the limit.
  const std::string payload(4 * 1024 * 1024, 'x');
  return std::string("\xA2\x06", 2) + "\x80\x80\x80\x02" + payload;  // tag 100, length 2^22
}

// Each case name states how its bytes are malformed.
INSTANTIATE_TEST_SUITE_P(Gps, BadMessage,
                         ::testing::Values(BadMessageCase{"SpeedSentAsVarint", std::string("\x10\x05", 2)},
                                           BadMessageCase{"TruncatedDouble", std::string("\x11\x00\x00", 3)},
                                           BadMessageCase{"PositionOverrunningItsLength",
                                                          std::string("\x0A\x03\x09\x00\x00", 5)},
                                           BadMessageCase{"OverTheReceiveLimit", over_receive_limit()}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server is stopped before the subscriber starts, so both tasks see connect failures from the
// start.
TEST_F(TelemetrySubscriber, NodeDownAtStartIsRetriedEveryConnectDelayUntilItComesUp) {
  const std::string address = node_.address();
  node_.stop();
  node_.script(ComputeStream::kGps, {test_support::stream_and_hold({gps_message(7.0, false)})});
  // Connect delay 150 ms, stream delay 50 ms.
  const TelemetryRetryDelays delays{std::chrono::milliseconds(150), std::chrono::milliseconds(50)};
  TelemetryHandle handle = start_telemetry_subscriber(address, delays);

  const std::string refused = "telemetry connect to " + address + ": transport error";
  // The GPS and telemetry tasks each log this line, so two lines mean one attempt per task.
  ASSERT_TRUE(logged(refused, 2));
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(logged(refused, 6));  // three more per task
  // Two more attempts per task need at least two connect delays: 2 × 150 − 10 = 290 ms, the 10 ms
  // allowing for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - first, 2 * delays.after_failed_connect - 10ms);

  // The server comes back at the same address and the running subscriber reconnects to it by
  // itself.
  node_.start();
  ASSERT_TRUE(eventually([&] { return handle.snapshot().speed_kmh == 7.0; }));
  EXPECT_TRUE(logged("GPS stream connected to " + address));
  handle.stop();
}

// A URI with a space fails to parse; a bare host and port parses but never connects. Both must
// keep warning without reaching the server.
TEST_F(TelemetrySubscriber, UnusableAddressIsWarnedAboutByEachTaskEveryConnectDelayWithoutACall) {
  const std::string bad_uri = "http://bad host:" + std::to_string(node_.port());
  const std::string no_scheme = "127.0.0.1:" + std::to_string(node_.port());  // parses, never connects
  struct Case {
    std::string address;
    std::string warning;
  };
  for (const Case& c : {Case{bad_uri, "telemetry invalid URI " + bad_uri + ": invalid uri character"},
                        Case{no_scheme, "telemetry connect to " + no_scheme + ": transport error"}}) {
    test_support::LogCapture logs;
    // Connect delay 20 ms; the stream delay is left zero-initialised.
    TelemetryHandle handle = start_telemetry_subscriber(c.address, {std::chrono::milliseconds(20), {}});
    // Four warnings show the retry keeps going.
    EXPECT_TRUE(eventually([&] { return count(logs.messages(kTarget), c.warning) >= 4; })) << c.warning;
    handle.stop();
  }
  // Neither address ever produced a call on the running server.
  EXPECT_TRUE(node_.calls(ComputeStream::kGps).empty());
  EXPECT_TRUE(node_.calls(ComputeStream::kTelemetry).empty());
}

// Returns the names in a folder, "." and ".." included, or nothing when it cannot be opened;
// callers only compare counts, so the two extra entries cancel out.
std::vector<std::string> entries(const char* directory) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory)) {
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

// Threads of this process, leaving out gRPC's executor pool: it grows on demand up to twice the
// number of cores, so its size says nothing about leaks.
std::size_t threads_outside_grpc_executor() {
  // Linux keeps at most 15 characters of a thread name in comm, so "default-executor" reads as
  // "default-executo".
  std::size_t count = 0;
  for (const auto& task : entries("/proc/self/task")) {
    std::ifstream comm("/proc/self/task/" + task + "/comm");
    std::string name;
    if (std::getline(comm, name) && !name.starts_with("default-executo")) ++count;
  }
  return count;
}

TEST_F(TelemetrySubscriber, RestartingTheNodeManyTimesLeaksNoThreadsOrConnections) {
  // Short delays keep the 46 restarts fast.
  const TelemetryRetryDelays delays{std::chrono::milliseconds(20), std::chrono::milliseconds(10)};
  TelemetryHandle handle = start_telemetry_subscriber(node_.address(), delays);
  // Waits until each stream has had `cycle` calls in total, that is, has reconnected after every
  // restart so far.
  auto settle = [&](std::size_t cycle) {
    for (const auto stream : {ComputeStream::kGps, ComputeStream::kTelemetry}) {
      ASSERT_TRUE(node_.wait_for_calls(stream, cycle, kTimeout)) << "cycle " << cycle;
    }
  };
  auto restart = [&] {
    node_.stop();
    node_.start();
  };
  std::size_t cycle = 1;
  settle(cycle);
  auto run_cycles = [&](std::size_t cycles) {
    for (std::size_t i = 0; i < cycles; ++i) {
      restart();
      settle(++cycle);
    }
  };
  // Five warm-up cycles come before the baseline, so threads and descriptors created lazily on the
  // first reconnects are already counted.
  run_cycles(5);
  const std::size_t threads = threads_outside_grpc_executor();
  const std::size_t descriptors = entries("/proc/self/fd").size();
  run_cycles(40);
  // Small allowances absorb threads and descriptors that come and go by themselves; a leak per
  // cycle would add 40 or more.
  EXPECT_LE(threads_outside_grpc_executor(), threads + 1);
  EXPECT_LE(entries("/proc/self/fd").size(), descriptors + 4);
  // One call per stream and server run: no earlier call or channel lives on and reconnects.
  std::this_thread::sleep_for(50ms);
  // 1 initial call + 5 + 40 restarts = 46 calls per stream, no more.
  EXPECT_EQ(node_.calls(ComputeStream::kGps).size(), cycle);
  EXPECT_EQ(node_.calls(ComputeStream::kTelemetry).size(), cycle);
  handle.stop();
}

}  // namespace
}  // namespace torvi_router
