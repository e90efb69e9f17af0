#include "torvi_router/telemetry_sub.hpp"

#include <fmt/format.h>
#include <grpc/grpc.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/client_callback.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "navigation.grpc.pb.h"
#include "navigation.pb.h"
#include "torvi_router/bounded_queue.hpp"
#include "torvi_router/compute_node_address.hpp"
#include "torvi_router/interval_timer.hpp"
#include "torvi_router/wire_validator.hpp"
#include "ventaro_routing/error.hpp"
#include "ventaro_routing/log.hpp"

namespace torvi_router {

namespace log = ventaro_routing::log;

namespace {

constexpr std::string_view kTarget = "torvi_router::telemetry_sub";

// A refused or unreachable endpoint is reported by kind only, as the transport does.
constexpr std::string_view kConnectFailure = "transport error";

// A ping every 10 s, answered within 5 s: a frozen compute node is noticed within 15 s.
constexpr std::chrono::milliseconds kKeepaliveTime{10'000};
constexpr std::chrono::milliseconds kKeepaliveTimeout{5'000};

// How often a connect in progress looks for a stop request.
constexpr auto kConnectPollInterval = std::chrono::milliseconds(20);

using SnapshotWriter = WatchSender<VehicleSnapshot>;

// What tells the two subscribers apart.
struct StreamSpec {
  std::string method;
  std::string request;
  std::string_view failure_prefix;
  std::string_view connected_prefix;
  std::string_view ended_text;
  // Decodes one message and writes it into the snapshot; throws DecodeError.
  std::function<void(std::string_view bytes, SnapshotWriter& writer)> apply;
};

StreamSpec gps_spec() {
  navigation::StreamGpsRequest request;
  request.set_rate_hz(1.0);
  return {std::string("/") + navigation::GpsService::service_full_name() + "/StreamGps",
          request.SerializeAsString(),
          "GPS stream RPC failed: ",
          "GPS stream connected to ",
          "GPS stream ended, reconnecting\u2026",
          [update = navigation::GpsUpdate()](std::string_view bytes, SnapshotWriter& writer) mutable {
            decode_message(bytes, update);
            writer.modify([&](VehicleSnapshot& snapshot) { apply_gps_update(update, snapshot); });
          }};
}

StreamSpec telemetry_spec() {
  navigation::StreamVehicleTelemetryRequest request;
  request.set_rate_hz(1.0);
  return {
      std::string("/") + navigation::VehicleTelemetryService::service_full_name() + "/StreamVehicleTelemetry",
      request.SerializeAsString(),
      "Vehicle telemetry stream RPC failed: ",
      "Vehicle telemetry stream connected to ",
      "Vehicle telemetry stream ended, reconnecting\u2026",
      [warning = RejectedSocWarning()](std::string_view bytes, SnapshotWriter& writer) mutable {
        // Fresh each time, so that the trip-meter list is freed right after the write.
        navigation::VehicleTelemetryUpdate update;
        decode_message(bytes, update);
        writer.modify([&](VehicleSnapshot& snapshot) { apply_telemetry_update(update, snapshot); });
        if (!soc_reading(update.soc_percent())) warning.rejected(update.soc_percent(), SteadyClock::now());
      }};
}

const char* status_code_name(grpc::StatusCode code) {
  static constexpr const char* kNames[] = {
      "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
      "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
      "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
      "DATA_LOSS", "UNAUTHENTICATED"};
  const auto index = static_cast<std::size_t>(code);
  return index < std::size(kNames) ? kNames[index] : "UNKNOWN";
}

std::string describe_status(const grpc::Status& status) {
  return fmt::format("status: {} ({}), message: \"{}\", details: \"{}\"",
                     status_code_name(status.error_code()), static_cast<int>(status.error_code()),
                     status.error_message(), status.error_details());
}

// Opens a fresh connection (its own subchannel, never shared with an earlier channel) and
// waits until it is ready or has failed. Logs its own failures.
std::shared_ptr<grpc::Channel> connect(const std::string& address, std::stop_token stop) {
  ComputeNodeEndpoint endpoint;
  try {
    endpoint = parse_compute_node_address(address);
  } catch (const ventaro_routing::Error& error) {
    log::warn(kTarget, "telemetry invalid URI {}: {}", address, error.to_string());
    return nullptr;
  }
  const std::optional<std::string> target = grpc_target(endpoint);
  if (!target) {
    log::warn(kTarget, "telemetry connect to {}: {}", address, kConnectFailure);
    return nullptr;
  }
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // A compute node that freezes keeps its connection open and sends nothing: only an
  // unanswered ping shows it, which ends the stream so that the reconnect cycle takes over.
  // The request is the only data this side sends, so pings must not wait for data.
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, static_cast<int>(kKeepaliveTime.count()));
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, static_cast<int>(kKeepaliveTimeout.count()));
  arguments.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  arguments.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  auto channel = grpc::CreateCustomChannel(*target, grpc::InsecureChannelCredentials(), arguments);
  for (auto state = channel->GetState(true); state != GRPC_CHANNEL_READY; state = channel->GetState(true)) {
    if (stop.stop_requested()) return nullptr;
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
      log::warn(kTarget, "telemetry connect to {}: {}", address, kConnectFailure);
      return nullptr;
    }
    channel->WaitForStateChange(state, std::chrono::system_clock::now() + kConnectPollInterval);
  }
  return channel;
}

// One server-streaming call with raw message bodies, so that each message can be checked by
// the wire validator before it is parsed. The reactor's callbacks only queue events; the
// subscriber's thread handles them.
class StreamCall final : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
 public:
  enum class EventKind { kHeaders, kNoHeaders, kMessage, kNoMoreMessages, kDone };
  struct Event {
    EventKind kind;
    grpc::Status status;
  };

  StreamCall(grpc::GenericStub& stub, const StreamSpec& spec) {
    auto [events_tx, events_rx] = make_bounded_queue<Event>(kMaxPendingEvents);
    events_tx_.emplace(std::move(events_tx));
    events_rx_.emplace(std::move(events_rx));
    // The channel is ready when the call starts; should it drop meanwhile, the call waits for
    // it instead of failing at once.
    context_.set_wait_for_ready(true);
    grpc::Slice slice(spec.request);
    request_ = grpc::ByteBuffer(&slice, 1);
    stub.PrepareBidiStreamingCall(&context_, spec.method, grpc::StubOptions(), this);
    // Held until the subscriber starts no more reads: without the hold the call could finish
    // between one read and the next, and a read started then would outlive the call.
    AddHold();
    StartWriteLast(&request_, grpc::WriteOptions());
    StartRead(&response_);
    StartCall();
  }

  // The next event; nothing when stop was requested first.
  std::optional<Event> next(std::stop_token stop) { return events_rx_->receive(stop); }

  // The body of the message just read, as one byte string.
  std::string_view message() {
    std::vector<grpc::Slice> slices;
    (void)response_.Dump(&slices);
    bytes_.clear();
    for (const auto& slice : slices)
      bytes_.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    return bytes_;
  }

  void read_next() { StartRead(&response_); }
  void cancel() { context_.TryCancel(); }
  // No read follows: the call may finish once the outstanding ones are done.
  void stop_reading() {
    if (reading_) RemoveHold();
    reading_ = false;
  }

  void OnReadInitialMetadataDone(bool ok) override {
    push({ok ? EventKind::kHeaders : EventKind::kNoHeaders, {}});
  }
  void OnReadDone(bool ok) override { push({ok ? EventKind::kMessage : EventKind::kNoMoreMessages, {}}); }
  void OnDone(const grpc::Status& status) override { push({EventKind::kDone, status}); }

 private:
  // Headers, one outstanding read, its end and the final status never exceed this.
  static constexpr std::size_t kMaxPendingEvents = 8;

  void push(Event event) {
    // A copy of the sender keeps the queue alive even if the call is released right after
    // its last event is queued.
    QueueSender<Event> sender = *events_tx_;
    sender.send(std::move(event));
  }

  grpc::ClientContext context_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  std::string bytes_;
  bool reading_ = true;
  std::optional<QueueSender<Event>> events_tx_;
  std::optional<QueueReceiver<Event>> events_rx_;
};

// Runs one call on a connected channel until its stream ends, breaks or fails, or stop is
// requested, and logs how it went.
void run_stream(const StreamSpec& spec, const std::shared_ptr<grpc::Channel>& channel,
                const std::string& address, SnapshotWriter& writer, std::stop_token stop) {
  grpc::GenericStub stub(channel);
  StreamCall call(stub, spec);
  bool read_outstanding = true;
  bool headers_seen = false;
  bool headers_received = false;
  bool message_pending = false;
  bool stopping = false;
  grpc::Status status;
  for (;;) {
    std::optional<StreamCall::Event> event = call.next(stopping ? std::stop_token() : stop);
    if (!event) {
      // Stop requested: cancel, then wait for the call to finish before releasing it.
      stopping = true;
      call.cancel();
      if (!read_outstanding) call.stop_reading();
      continue;
    }
    switch (event->kind) {
      case StreamCall::EventKind::kHeaders:
        headers_seen = headers_received = true;
        log::info(kTarget, "{}{}", spec.connected_prefix, address);
        break;
      case StreamCall::EventKind::kNoHeaders:
        headers_seen = true;
        break;
      case StreamCall::EventKind::kMessage:
        read_outstanding = false;
        message_pending = !stopping;
        if (stopping) call.stop_reading();
        break;
      case StreamCall::EventKind::kNoMoreMessages:
        read_outstanding = false;
        call.stop_reading();
        break;
      case StreamCall::EventKind::kDone:
        status = event->status;
        break;
    }
    if (event->kind == StreamCall::EventKind::kDone) break;
    // A message is taken only after the headers were seen, whatever order the events came in.
    if (message_pending && headers_seen && !stopping) {
      message_pending = false;
      try {
        spec.apply(call.message(), writer);
        call.read_next();
        read_outstanding = true;
      } catch (const DecodeError&) {
        // The stream fails with its message; the content of the fault is not logged.
        call.cancel();
        call.stop_reading();
      }
    }
  }
  if (stopping) return;
  // An answer without headers that ends OK still opened (an empty) stream.
  if (headers_received || status.ok()) {
    if (!headers_received) log::info(kTarget, "{}{}", spec.connected_prefix, address);
    log::warn(kTarget, "{}", spec.ended_text);
  } else {
    log::warn(kTarget, "{}{}", spec.failure_prefix, describe_status(status));
  }
}

void subscriber_loop(const StreamSpec& spec, const std::string& address, TelemetryRetryDelays delays,
                     const std::shared_ptr<SnapshotWriter>& writer, std::stop_token stop) {
  while (!stop.stop_requested()) {
    const std::shared_ptr<grpc::Channel> channel = connect(address, stop);
    if (!channel) {
      if (!sleep_for(delays.after_failed_connect, stop)) return;
      continue;
    }
    run_stream(spec, channel, address, *writer, stop);
    // The channel is held through the pause and released before the next connect.
    if (!sleep_for(delays.after_failed_stream, stop)) return;
  }
}

}  // namespace

std::optional<double> soc_reading(double soc_percent) {
  // Written so that NaN fails the test too.
  if (!(soc_percent >= 0.0 && soc_percent <= soc_reading_max_percent)) return std::nullopt;
  return std::fmin(soc_percent, 100.0);
}

void RejectedSocWarning::rejected(double soc_percent, SteadyClock::time_point now) {
  if (last_warning_ && now - *last_warning_ < interval) return;
  last_warning_ = now;
  log::warn(kTarget,
            "Vehicle telemetry state of charge {} rejected: not a number from 0 to {}; keeping the last "
            "good reading",
            soc_percent, soc_reading_max_percent);
}

void apply_gps_update(const navigation::GpsUpdate& update, VehicleSnapshot& snapshot) {
  if (update.has_position()) {
    snapshot.latitude = update.position().latitude();
    snapshot.longitude = update.position().longitude();
  }
  snapshot.speed_kmh = update.speed_kmh();
  snapshot.direction_degrees = update.direction_degrees();
  snapshot.altitude_meters = update.altitude_meters();
  snapshot.gps_timestamp = update.timestamp();
}

void apply_telemetry_update(const navigation::VehicleTelemetryUpdate& update, VehicleSnapshot& snapshot) {
  if (const std::optional<double> soc = soc_reading(update.soc_percent())) {
    snapshot.soc_percent = *soc;
    snapshot.has_soc_reading = true;
    ++snapshot.soc_readings;
  }
  snapshot.pack_voltage_v = update.pack_voltage_v();
  snapshot.pack_current_a = update.pack_current_a();
  snapshot.vehicle_speed_kmh = update.vehicle_speed_kmh();
  snapshot.instant_power_kw = update.instant_power_kw();
  snapshot.range_km = update.range_km();
  snapshot.odometer_km = update.odometer_km();
  snapshot.odometer_fused_km = update.odometer_fused_km();
  snapshot.trip_energy_kwh = update.trip_energy_kwh();
  snapshot.received_at_unix_ms = update.received_at_unix_ms();
  snapshot.ambient_outdoor_c = update.ambient_outdoor_c();
  snapshot.is_charging = update.is_charging();
  snapshot.ignition_on = update.ignition_on();
  snapshot.source_ok = update.source_ok();
}

// The two subscriber threads. They run until stopped; the server never stops them.
class TelemetrySubscribers {
 public:
  TelemetrySubscribers(const std::string& address, TelemetryRetryDelays delays,
                       const std::shared_ptr<SnapshotWriter>& writer)
      : gps_([address, delays, writer](std::stop_token stop) {
          subscriber_loop(gps_spec(), address, delays, writer, stop);
        }),
        telemetry_([address, delays, writer](std::stop_token stop) {
          subscriber_loop(telemetry_spec(), address, delays, writer, stop);
        }) {}

  ~TelemetrySubscribers() { stop(); }
  TelemetrySubscribers(const TelemetrySubscribers&) = delete;
  TelemetrySubscribers& operator=(const TelemetrySubscribers&) = delete;

  void stop() {
    std::lock_guard lock(stop_mutex_);
    gps_.request_stop();
    telemetry_.request_stop();
    if (gps_.joinable()) gps_.join();
    if (telemetry_.joinable()) telemetry_.join();
  }

 private:
  std::mutex stop_mutex_;
  std::jthread gps_;
  std::jthread telemetry_;
};

TelemetryHandle::TelemetryHandle(WatchReceiver<VehicleSnapshot> rx,
                                 std::shared_ptr<TelemetrySubscribers> subscribers)
    : rx(std::move(rx)), subscribers_(std::move(subscribers)) {}

void TelemetryHandle::stop() {
  if (subscribers_) subscribers_->stop();
}

TelemetryHandle start_telemetry_subscriber(std::string address, TelemetryRetryDelays delays) {
  auto [tx, rx] = make_watch(VehicleSnapshot{});
  auto writer = std::make_shared<SnapshotWriter>(std::move(tx));
  auto subscribers = std::make_shared<TelemetrySubscribers>(address, delays, writer);
  return TelemetryHandle(std::move(rx), std::move(subscribers));
}

}  // namespace torvi_router
