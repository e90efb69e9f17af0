#include "torvi_router/navigation_stream.hpp"

#include <grpcpp/support/byte_buffer.h>

#include <chrono>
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
#include "torvi_router/thread_name.hpp"
#include "torvi_router/wire_validator.hpp"

namespace torvi_router {
namespace {

// Once the call is finished, a client has this long to take what is left of its stream: one
// that reads takes it in moments, one that has stopped reading never does.
constexpr std::chrono::milliseconds finish_grace{500};

// One StartNavigation call. Once the request is read, a thread of the call's own starts the
// session and then feeds the stream: it takes the next update from the session's queue only
// when the previous write is done, so a client that stops reading leaves the updates in the
// bounded queue and its session waits.
//
// Once the session has ended (stopped, replaced or its client gone) the thread drops what is
// still queued and finishes the call, without waiting for a write the client has not taken.
// gRPC sends the status only after every byte before it, so a client that does not read would
// hold the finished call, and its buffers, for as long as it stays connected: a call that is
// not done within a grace is cancelled.
//
// The reactor is deleted by whichever comes last: gRPC reporting the call done, or the end of
// the thread, which may cancel the call only until then.
class NavigationStreamCall final : public grpc::ServerGenericBidiReactor {
 public:
  NavigationStreamCall(std::shared_ptr<TorviEvRoutingOperations> service,
                       grpc::GenericCallbackServerContext* context)
      : service_(std::move(service)), context_(context) {
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (std::optional<grpc::Status> refusal = refusal_of_request(ok, request_)) {
      Finish(std::move(*refusal));
      return;
    }
    set_feeding(true);
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error& error) {
      set_feeding(false);
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, error.what()));
    }
  }

  void OnWriteDone(bool ok) override {
    {
      std::lock_guard lock(mutex_);
      write_done_ = true;
      write_ok_ = ok;
    }
    changed_.notify_all();
  }

  void OnCancel() override { cancelled_.request_stop(); }

  void OnDone() override {
    {
      std::lock_guard lock(mutex_);
      call_done_ = true;
      if (feeding_) {
        changed_.notify_all();
        return;  // the thread deletes the reactor
      }
    }
    delete this;
  }

 private:
  void run() {
    name_this_thread(navigation_stream_thread_name);
    std::optional<NavigationUpdateReceiver> updates;
    grpc::Status status = start_session(updates);
    if (updates) status = stream(*updates);
    updates.reset();  // nobody reads any more: the session's next send fails
    Finish(std::move(status));
    let_go();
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

  // Until the session ends (OK) or the client goes away (CANCELLED). What the session ends
  // with still queued is dropped.
  grpc::Status stream(NavigationUpdateReceiver& updates) {
    const std::stop_token cancelled = cancelled_.get_token();
    const std::stop_token session_ended = updates.senders_gone();
    while (std::optional<NavigationUpdate> update = updates.receive(cancelled)) {
      if (cancelled.stop_requested()) return grpc::Status::CANCELLED;
      if (session_ended.stop_requested()) break;
      if (!write(encoded(std::move(*update)), session_ended)) return grpc::Status::CANCELLED;
    }
    return cancelled.stop_requested() ? grpc::Status::CANCELLED : grpc::Status::OK;
  }

  static grpc::ByteBuffer encoded(NavigationUpdate update) {
    grpc::Slice slice(encode_message(update));
    return grpc::ByteBuffer(&slice, 1);
  }

  // One write, waited for until it is done or the session has ended; false when the client is
  // gone.
  bool write(grpc::ByteBuffer message, const std::stop_token& session_ended) {
    response_ = std::move(message);
    {
      std::lock_guard lock(mutex_);
      write_done_ = false;
    }
    StartWrite(&response_);
    std::unique_lock lock(mutex_);
    return !changed_.wait(lock, session_ended, [&] { return write_done_; }) || write_ok_;
  }

  // After Finish: cancels the call unless it is done within the grace, then lets go of the
  // reactor. Cancelling under the lock keeps OnDone, and the context's end, until after it.
  void let_go() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, finish_grace, [&] { return call_done_; })) context_->TryCancel();
    feeding_ = false;
    if (!call_done_) return;
    lock.unlock();
    delete this;
  }

  void set_feeding(bool feeding) {
    std::lock_guard lock(mutex_);
    feeding_ = feeding;
  }

  std::shared_ptr<TorviEvRoutingOperations> service_;
  grpc::GenericCallbackServerContext* context_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  std::stop_source cancelled_;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool write_done_ = false;
  bool write_ok_ = false;
  bool feeding_ = false;  // the thread runs and may still use the reactor
  bool call_done_ = false;
};

}  // namespace

bool is_start_navigation_path(std::string_view uri_path) {
  return uri_path.substr(0, uri_path.find('?')) == start_navigation_path;
}

grpc::ServerGenericBidiReactor* new_navigation_stream_call(std::shared_ptr<TorviEvRoutingOperations> service,
                                                           grpc::GenericCallbackServerContext* context) {
  return new NavigationStreamCall(std::move(service), context);
}

}  // namespace torvi_router
