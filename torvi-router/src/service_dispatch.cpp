#include "torvi_router/service_dispatch.hpp"

#include <fmt/format.h>
#include <grpc/compression.h>
#include <grpcpp/support/byte_buffer.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "torvi_router/message_codec.hpp"
#include "torvi_router/navigation_stream.hpp"
#include "torvi_router/request_message.hpp"
#include "torvi_router/wire_validator.hpp"
#include "ventaro_routing/cancellation.hpp"

namespace torvi_router {
namespace {

// What a matched call produced: its status and, when OK, the encoded response message.
struct CallOutcome {
  grpc::Status status;
  std::optional<std::string> response;
};

// Decodes the body, calls the operation and encodes its response. Throws DecodeError.
using Operation = CallOutcome (*)(TorviEvRoutingOperations& service, std::string_view body);

template <class Request, class Response,
          grpc::Status (TorviEvRoutingOperations::*operation)(const Request&, Response&)>
CallOutcome call_unary(TorviEvRoutingOperations& service, std::string_view body) {
  Request request;
  decode_message(body, request);
  Response response;
  grpc::Status status = (service.*operation)(request, response);
  if (!status.ok()) return {std::move(status), {}};
  return {std::move(status), encode_message(response)};
}

// Where an operation runs: planning waits for a free worker; stopping a session takes only the
// session mutex, so it runs at once on the call, however busy the workers are.
enum class RunsOn { worker_pool, call };

struct Route {
  std::string_view path;
  Operation operation;
  RunsOn runs_on;
};

// StartNavigation streams: navigation_stream.hpp.
constexpr std::array<Route, 4> route_table{{
    {"/torvi_router.TorviEvRoutingService/PlanRoute",
     &call_unary<TorviEvRouteRequest, TorviEvRouteResponse, &TorviEvRoutingOperations::plan_route>,
     RunsOn::worker_pool},
    {"/torvi_router.TorviEvRoutingService/PlanRouteV2",
     &call_unary<PlanRouteRequest, PlanRouteResponse, &TorviEvRoutingOperations::plan_route_v2>,
     RunsOn::worker_pool},
    {"/torvi_router.TorviEvRoutingService/StopNavigation",
     &call_unary<StopNavigationRequest, google::protobuf::Empty, &TorviEvRoutingOperations::stop_navigation>,
     RunsOn::call},
    {"/torvi_router.TorviEvRoutingService/UpdateWaypoints",
     &call_unary<UpdateWaypointsRequest, PlanRouteResponse, &TorviEvRoutingOperations::update_waypoints>,
     RunsOn::worker_pool},
}};

// Exact, case-sensitive match on the path without its query part.
const Route* find_route(std::string_view uri_path) {
  const std::string_view path = uri_path.substr(0, uri_path.find('?'));
  for (const Route& route : route_table) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

// A path that names no method: UNIMPLEMENTED without a message, body unread.
class UnknownMethod final : public grpc::ServerGenericBidiReactor {
 public:
  UnknownMethod() { Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "")); }
  void OnDone() override { delete this; }
};

// One matched call: reads the first request message, runs the operation (on the worker pool,
// or at once for an operation that runs on the call) and answers. The reactor lives until gRPC
// reports the call done, which happens only after Finish, so the posted work may use it even
// when the client has cancelled meanwhile.
//
// A client that gives up (cancels, resets the stream or lets its deadline pass) must not leave
// work behind: its call's flag is set, queued work for it is dropped before it starts, and the
// route searches of a running operation look at the flag and give up.
class MatchedCall final : public grpc::ServerGenericBidiReactor {
 public:
  MatchedCall(const Route& route, std::shared_ptr<TorviEvRoutingOperations> service, Runtime& runtime,
              std::chrono::system_clock::time_point deadline)
      : route_(route), service_(std::move(service)), runtime_(runtime), deadline_(deadline) {
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (std::optional<grpc::Status> refusal = refusal_of_request(ok, request_)) {
      Finish(std::move(*refusal));
      return;
    }
    if (route_.runs_on == RunsOn::call) {
      answer();
      return;
    }
    if (!runtime_.try_post([this] { run(); }, max_waiting_calls)) {
      request_.Clear();
      Finish(grpc::Status(
          grpc::StatusCode::RESOURCE_EXHAUSTED,
          fmt::format("server busy: {} calls are already waiting for a worker", max_waiting_calls)));
    }
  }

  // gRPC reports a reset stream, a client's cancel and a passed deadline alike.
  void OnCancel() override { cancelled_.store(true, std::memory_order_relaxed); }

  void OnDone() override { delete this; }

 private:
  void run() {
    if (abandoned()) {
      // Nobody waits for the answer; the call still has to be finished.
      request_.Clear();
      Finish(grpc::Status::CANCELLED);
      return;
    }
    answer();
  }

  void answer() {
    CallOutcome outcome = outcome_of_operation();
    request_.Clear();
    if (!outcome.response) {
      Finish(std::move(outcome.status));
      return;
    }
    grpc::Slice slice(std::move(*outcome.response));
    response_ = grpc::ByteBuffer(&slice, 1);
    StartWriteAndFinish(&response_, grpc::WriteOptions(), outcome.status);
  }

  bool abandoned() const {
    return cancelled_.load(std::memory_order_relaxed) || std::chrono::system_clock::now() >= deadline_;
  }

  CallOutcome outcome_of_operation() {
    const ventaro_routing::CancellationScope scope(cancelled_);
    try {
      return route_.operation(*service_, flatten(request_));
    } catch (const ventaro_routing::SearchCancelled&) {
      return {grpc::Status::CANCELLED, {}};
    } catch (const DecodeError& error) {
      return {grpc::Status(grpc::StatusCode::INTERNAL, error.to_string()), {}};
    } catch (const std::exception& error) {
      // Any other failure must still end the call, or the client would wait for ever.
      return {grpc::Status(grpc::StatusCode::INTERNAL, error.what()), {}};
    }
  }

  const Route& route_;
  std::shared_ptr<TorviEvRoutingOperations> service_;
  Runtime& runtime_;
  const std::chrono::system_clock::time_point deadline_;
  std::atomic<bool> cancelled_ = false;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
};

}  // namespace

TorviEvRoutingServiceServer::TorviEvRoutingServiceServer(std::shared_ptr<TorviEvRoutingOperations> service,
                                                         Runtime& runtime)
    : service_(std::move(service)), runtime_(runtime) {}

void TorviEvRoutingServiceServer::register_with(grpc::ServerBuilder& builder) {
  builder.RegisterCallbackGenericService(this);
  builder.SetMaxReceiveMessageSize(transport_receive_limit_bytes);
  // No message compression is offered: gRPC then refuses compressed requests itself.
  builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_DEFLATE, false);
  builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_GZIP, false);
}

grpc::ServerGenericBidiReactor* TorviEvRoutingServiceServer::CreateReactor(
    grpc::GenericCallbackServerContext* context) {
  if (is_start_navigation_path(context->method())) return new_navigation_stream_call(service_, context);
  const Route* route = find_route(context->method());
  if (route == nullptr) return new UnknownMethod;
  return new MatchedCall(*route, service_, runtime_, context->deadline());
}

}  // namespace torvi_router
