#include "torvi_router/navigation_stream.hpp"

#include <grpcpp/support/byte_buffer.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "torvi_router/message_codec.hpp"
#include "torvi_router/nav_session.hpp"
#include "torvi_router/request_message.hpp"
#include "torvi_router/wire_validator.hpp"

namespace torvi_router {
namespace {

// One StartNavigation call. Once the request is read, a thread of the call's own starts the
// session and then feeds the stream: it takes the next update from the session's queue only
// when the previous write is done, so a client that stops reading leaves the updates in the
// bounded queue and its session waits. The reactor lives until gRPC reports the call done,
// which happens only after that thread's Finish, its last use of the reactor.
class NavigationStreamCall final : public grpc::ServerGenericBidiReactor {
 public:
  explicit NavigationStreamCall(std::shared_ptr<TorviEvRoutingOperations> service)
      : service_(std::move(service)) {
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (std::optional<grpc::Status> refusal = refusal_of_request(ok, request_)) {
      Finish(std::move(*refusal));
      return;
    }
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error& error) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, error.what()));
    }
  }

  void OnWriteDone(bool ok) override {
    {
      std::lock_guard lock(mutex_);
      write_done_ = true;
      write_ok_ = ok;
    }
    write_finished_.notify_one();
  }

  void OnCancel() override { cancelled_.request_stop(); }

  void OnDone() override { delete this; }

 private:
  void run() {
    std::optional<NavigationUpdateReceiver> updates;
    grpc::Status status = start_session(updates);
    if (updates) status = stream(*updates);
    updates.reset();  // nobody reads any more: the session's next send fails
    Finish(std::move(status));
  }

  grpc::Status start_session(std::optional<NavigationUpdateReceiver>& updates) {
    try {
      StartNavigationRequest request;
      decode_message(flatten(request_), request);
      request_.Clear();
      return service_->start_navigation(request, updates);
    } catch (const DecodeError& error) {
      return grpc::Status(grpc::StatusCode::INTERNAL, error.to_string());
    } catch (const std::exception& error) {
      // Any other failure must still end the call, or the client would wait for ever.
      return grpc::Status(grpc::StatusCode::INTERNAL, error.what());
    }
  }

  // Until the session ends (OK) or the client goes away.
  grpc::Status stream(NavigationUpdateReceiver& updates) {
    const std::stop_token cancelled = cancelled_.get_token();
    while (std::optional<NavigationUpdate> update = updates.receive(cancelled)) {
      if (cancelled.stop_requested() || !write(*update)) return grpc::Status::CANCELLED;
    }
    return cancelled.stop_requested() ? grpc::Status::CANCELLED : grpc::Status::OK;
  }

  // One write, waited for; false when the client is gone.
  bool write(NavigationUpdate& update) {
    grpc::Slice slice(encode_message(update));
    response_ = grpc::ByteBuffer(&slice, 1);
    {
      std::lock_guard lock(mutex_);
      write_done_ = false;
    }
    StartWrite(&response_);
    std::unique_lock lock(mutex_);
    write_finished_.wait(lock, [&] { return write_done_; });
    return write_ok_;
  }

  std::shared_ptr<TorviEvRoutingOperations> service_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  std::stop_source cancelled_;

  std::mutex mutex_;
  std::condition_variable write_finished_;
  bool write_done_ = false;
  bool write_ok_ = false;
};

}  // namespace

bool is_start_navigation_path(std::string_view uri_path) {
  return uri_path.substr(0, uri_path.find('?')) == start_navigation_path;
}

grpc::ServerGenericBidiReactor* new_navigation_stream_call(
    std::shared_ptr<TorviEvRoutingOperations> service) {
  return new NavigationStreamCall(std::move(service));
}

}  // namespace torvi_router
