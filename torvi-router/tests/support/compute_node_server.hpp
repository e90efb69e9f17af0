#pragma once

// A stand-in compute node for tests: a gRPC server on a loopback ephemeral port that serves
// the GPS and vehicle-telemetry streams from scripts. Messages are sent as raw bytes, so a
// script may also send bytes that do not decode. The server can be stopped and started again
// on the same port.

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

enum class ComputeStream { kGps, kTelemetry };

// What the server does with one call.
struct CallScript {
  // Without headers the call is answered with `status` alone (a refused call).
  bool send_headers = true;
  // Encoded messages, sent in order after the headers.
  std::vector<std::string> messages;
  // Keep the stream open after the messages until the server stops (which breaks it).
  bool hold = false;
  // The status that ends the stream: OK for an ended stream, an error for a broken one.
  grpc::Status status = grpc::Status::OK;
};

// Sends `messages`, then keeps the stream open until the server stops.
CallScript stream_and_hold(std::vector<std::string> messages = {});
// Sends `messages`, then ends the stream with `status`: OK for an ended, an error for a broken stream.
CallScript stream_and_end(std::vector<std::string> messages, grpc::Status status = grpc::Status::OK);
// Answers the call with `status` alone, without headers or messages.
CallScript refuse(grpc::Status status);

// One call as the server saw it.
struct CallRecord {
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point finished;  // unset while the call runs
  std::string request;                             // the request message's bytes
};

class ComputeNodeServer {
 public:
  // Starts serving on 127.0.0.1 at `port`, or at a port chosen by the system when 0. Both
  // streams hold by default.
  explicit ComputeNodeServer(int port = 0);
  ~ComputeNodeServer();
  ComputeNodeServer(const ComputeNodeServer&) = delete;
  ComputeNodeServer& operator=(const ComputeNodeServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:<port>", as the server's --compute-node-addr takes it.
  [[nodiscard]] std::string address() const;

  // Call n of the stream follows calls[n], the last entry repeating for later calls.
  void script(ComputeStream stream, std::vector<CallScript> calls);

  // Breaks every open stream and shuts the server down; then `start` serves on the same port.
  void stop();
  void start();

  // Sends `message` on every open call of the stream after what it has queued, for a live
  // feed. A call that has finished its script's messages and holds takes it as well.
  void feed(ComputeStream stream, const std::string& message);

  [[nodiscard]] std::vector<CallRecord> calls(ComputeStream stream) const;
  // Waits until the stream has had `count` calls (and, with `finished`, until they ended).
  bool wait_for_calls(ComputeStream stream, std::size_t count, std::chrono::milliseconds timeout,
                      bool finished = false) const;

 private:
  class Service;
  class Call;
  friend class Call;

  grpc::ServerGenericBidiReactor* open_call(ComputeStream stream);
  void call_finished(ComputeStream stream, std::size_t index, Call* call);
  void request_received(ComputeStream stream, std::size_t index, std::string request);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<CallScript> scripts_[2];
  std::vector<CallRecord> calls_[2];
  std::vector<Call*> open_calls_[2];

  int port_ = 0;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace test_support
