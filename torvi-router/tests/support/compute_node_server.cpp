/*
 * Runs a scripted gRPC server for tests that answers the GPS and vehicle-telemetry streaming
 * methods through the generic callback API, so response bytes are sent without being decoded.
 * Service turns each incoming call on either method into a Call reactor through open_call, which
 * picks the call's script, records it and registers it as open, all under the server mutex. Each
 * Call writes its script's messages one at a time, then either ends with the script's status or
 * holds for messages pushed later through feed. Calls report their request bytes and their end
 * back to the server, whose records tests read through calls and wait_for_calls.
 */
#include "compute_node_server.hpp"

#include <grpcpp/generic/async_generic_service.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <utility>

#include "navigation.grpc.pb.h"

namespace test_support {
namespace {

// Concatenates the buffer's slices into one string; the result of Dump is ignored, so a failed
// dump yields an empty string.
std::string flatten(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  (void)buffer.Dump(&slices);
  std::string bytes;
  for (const auto& slice : slices) bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return bytes;
}

// Maps a stream onto the index used for the two-element script, record and open-call arrays: GPS
// is 0, telemetry is 1.
std::size_t slot(ComputeStream stream) { return stream == ComputeStream::kGps ? 0 : 1; }

}  // namespace

CallScript stream_and_hold(std::vector<std::string> messages) {
  CallScript script;
  script.messages = std::move(messages);
  script.hold = true;
  return script;
}

CallScript stream_and_end(std::vector<std::string> messages, grpc::Status status) {
  CallScript script;
  script.messages = std::move(messages);
  script.status = std::move(status);
  return script;
}

CallScript refuse(grpc::Status status) {
  CallScript script;
  // With no headers, the Call constructor finishes at once, so the client receives only the
  // status.
  script.send_headers = false;
  script.status = std::move(status);
  return script;
}

// Plays one script, then what `feed` adds. Every step may run from a reactor callback or a
// feeding thread; one write is in flight at a time, and `finish` may race with a
// cancellation, so both are guarded.
class ComputeNodeServer::Call final : public grpc::ServerGenericBidiReactor {
 public:
  // The read is started even for a refused call so that a request that does arrive can still be
  // recorded. A refused call finishes before any metadata is sent; any other call queues its
  // script's messages, sends headers, and hands off to write_next, which either writes the first
  // message or, with nothing queued and no hold, finishes.
  Call(ComputeNodeServer& owner, ComputeStream stream, std::size_t index, CallScript script)
      : owner_(owner), stream_(stream), index_(index), script_(std::move(script)) {
    StartRead(&request_);
    if (!script_.send_headers) {
      finish(script_.status);
      return;
    }
    pending_.assign(script_.messages.begin(), script_.messages.end());
    StartSendInitialMetadata();
    write_next();
  }

  void feed(std::string message) {
    {
      std::lock_guard lock(mutex_);
      // Messages are accepted only by holding calls that have not finished, so a stream_and_end
      // script always sends exactly its own messages.
      if (finished_ || !script_.hold) return;
      pending_.push_back(std::move(message));
    }
    write_next();
  }

  void OnReadDone(bool ok) override {
    // Only one read is ever started, so only the first client message is recorded, under this
    // call's index.
    if (ok) owner_.request_received(stream_, index_, flatten(request_));
  }
  // Clearing writing_ before write_next lets the next queued message go out; a failed write means
  // the stream is gone, so the call ends as cancelled.
  void OnWriteDone(bool ok) override {
    {
      std::lock_guard lock(mutex_);
      writing_ = false;
    }
    if (ok) {
      write_next();
    } else {
      finish(grpc::Status::CANCELLED);
    }
  }
  // finish ignores every call after the first, so a cancellation racing with the end of the script
  // produces one Finish.
  void OnCancel() override { finish(grpc::Status::CANCELLED); }
  void OnDone() override {
    // The call leaves the owner's open list under the owner's mutex before it is deleted, and the
    // owner's feed walks that list under the same mutex, so feed never reaches a deleted call.
    owner_.call_finished(stream_, index_, this);
    delete this;
  }

 private:
  void write_next() {
    std::unique_lock lock(mutex_);
    // Keeps at most one write in flight; response_ is a member because the buffer must stay alive
    // until OnWriteDone.
    if (writing_ || finished_) return;
    if (!pending_.empty()) {
      grpc::Slice slice(pending_.front());
      pending_.pop_front();
      response_ = grpc::ByteBuffer(&slice, 1);
      writing_ = true;
      // The lock is released before StartWrite and before finish, which takes the same mutex.
      lock.unlock();
      StartWrite(&response_);
    } else if (!script_.hold) {
      lock.unlock();
      finish(script_.status);
    }
  }

  void finish(const grpc::Status& status) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    Finish(status);
  }

  ComputeNodeServer& owner_;
  const ComputeStream stream_;
  const std::size_t index_;
  const CallScript script_;
  std::deque<std::string> pending_;
  bool writing_ = false;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  std::mutex mutex_;
  bool finished_ = false;
};

class ComputeNodeServer::Service final : public grpc::CallbackGenericService {
 public:
  explicit Service(ComputeNodeServer& owner) : owner_(owner) {}

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override {
    // Full method paths take the form "/<service full name>/<method>"; any other method falls back
    // to the base class reactor, which answers the call as unimplemented.
    const std::string gps = std::string("/") + navigation::GpsService::service_full_name() + "/StreamGps";
    const std::string telemetry = std::string("/") +
                                  navigation::VehicleTelemetryService::service_full_name() +
                                  "/StreamVehicleTelemetry";
    if (context->method() != gps && context->method() != telemetry) {
      return grpc::CallbackGenericService::CreateReactor(context);
    }
    const ComputeStream stream = context->method() == gps ? ComputeStream::kGps : ComputeStream::kTelemetry;
    return owner_.open_call(stream);
  }

 private:
  ComputeNodeServer& owner_;
};

ComputeNodeServer::ComputeNodeServer(int port) : port_(port) {
  // Until script is called, every call on either stream sends nothing and stays open.
  for (auto& scripts : scripts_) scripts.push_back(stream_and_hold());
  start();
}

ComputeNodeServer::~ComputeNodeServer() { stop(); }

std::string ComputeNodeServer::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ComputeNodeServer::script(ComputeStream stream, std::vector<CallScript> calls) {
  std::lock_guard lock(mutex_);
  // Only calls opened afterwards use the new list; open calls keep the copy they were given.
  scripts_[slot(stream)] = std::move(calls);
}

void ComputeNodeServer::start() {
  // After the first start, port_ holds the port the system chose, so a restart after stop listens
  // on the same port.
  if (server_) return;
  service_ = std::make_unique<Service>(*this);
  grpc::ServerBuilder builder;
  int selected = 0;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port_), grpc::InsecureServerCredentials(),
                           &selected);
  builder.RegisterCallbackGenericService(service_.get());
  // The subscribers ping every 10 s whether or not data flows; gRPC's default policy would
  // answer that with GOAWAY "too_many_pings" on a quiet stream.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 1000);
  // Allows client keepalive pings even while no call is open.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  server_ = builder.BuildAndStart();
  if (!server_ || selected == 0) throw std::runtime_error("compute node test server could not listen");
  port_ = selected;
}

void ComputeNodeServer::stop() {
  if (!server_) return;
  // Open streams are cancelled at once, which the client sees as a broken stream.
  server_->Shutdown(std::chrono::system_clock::now());
  server_->Wait();
  server_.reset();
  // The service is released only after the server has stopped, because the server uses it until
  // then.
  service_.reset();
}

// Under the lock from the record to the registration, so that a test that has seen the call
// can feed it. gRPC holds the reactor's operations back until it has been returned.
grpc::ServerGenericBidiReactor* ComputeNodeServer::open_call(ComputeStream stream) {
  std::lock_guard lock(mutex_);
  auto& records = calls_[slot(stream)];
  const std::size_t index = records.size();
  records.push_back({std::chrono::steady_clock::now(), {}, {}});
  const auto& scripts = scripts_[slot(stream)];
  // Call n takes entry min(n, size - 1): with two scripts, calls 0 and 1 take entries 0 and 1, and
  // call 3 takes entry 1 again. An empty list falls back to holding.
  CallScript script = scripts.empty() ? stream_and_hold() : scripts[std::min(index, scripts.size() - 1)];
  auto* call = new Call(*this, stream, index, std::move(script));
  open_calls_[slot(stream)].push_back(call);
  changed_.notify_all();
  return call;
}

void ComputeNodeServer::request_received(ComputeStream stream, std::size_t index, std::string request) {
  std::lock_guard lock(mutex_);
  // The index is valid because records are only ever appended.
  calls_[slot(stream)][index].request = std::move(request);
}

void ComputeNodeServer::feed(ComputeStream stream, const std::string& message) {
  std::lock_guard lock(mutex_);
  for (Call* call : open_calls_[slot(stream)]) call->feed(message);
}

void ComputeNodeServer::call_finished(ComputeStream stream, std::size_t index, Call* call) {
  std::lock_guard lock(mutex_);
  std::erase(open_calls_[slot(stream)], call);
  // A finished time with a zero epoch count marks a running call, which wait_for_calls relies on.
  calls_[slot(stream)][index].finished = std::chrono::steady_clock::now();
  changed_.notify_all();
}

std::vector<CallRecord> ComputeNodeServer::calls(ComputeStream stream) const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller's snapshot does not change as calls proceed.
  return calls_[slot(stream)];
}

bool ComputeNodeServer::wait_for_calls(ComputeStream stream, std::size_t count,
                                       std::chrono::milliseconds timeout, bool finished) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    const auto& records = calls_[slot(stream)];
    if (records.size() < count) return false;
    // Only the first `count` records must have ended; later calls may still be running.
    return !finished ||
           std::all_of(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(count),
                       [](const CallRecord& r) { return r.finished.time_since_epoch().count() != 0; });
  });
}

}  // namespace test_support
