#include "torvi_router/library_logs.hpp"

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

#include <string>

#include "ventaro_routing/log.hpp"

namespace torvi_router {
namespace {

namespace log = ventaro_routing::log;
using spdlog::level::level_enum;

constexpr const char* kGrpcTarget = "grpc";
constexpr const char* kProtobufTarget = "protobuf";

// gRPC's INFO and DEBUG records are diagnostics of its internals (such as "grpc epoll fd: 3"),
// so they count one level lower here and stay out of the default output.
level_enum level_of(gpr_log_severity severity) {
  switch (severity) {
    case GPR_LOG_SEVERITY_DEBUG:
      return level_enum::trace;
    case GPR_LOG_SEVERITY_INFO:
      return level_enum::debug;
    default:
      return level_enum::err;
  }
}

level_enum level_of(google::protobuf::LogLevel level) {
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
      return level_enum::info;
    case google::protobuf::LOGLEVEL_WARNING:
      return level_enum::warn;
    default:  // ERROR, and FATAL, after which protobuf aborts
      return level_enum::err;
  }
}

void log_grpc(gpr_log_func_args* args) {
  log::logger(kGrpcTarget).log(level_of(args->severity), "{}", args->message);
}

void log_protobuf(google::protobuf::LogLevel level, const char*, int, const std::string& message) {
  log::logger(kProtobufTarget).log(level_of(level), "{}", message);
}

// gRPC drops records below its verbosity before they reach the log function.
gpr_log_severity grpc_verbosity() {
  const level_enum level = log::level_for(kGrpcTarget);
  if (level <= level_enum::trace) return GPR_LOG_SEVERITY_DEBUG;
  if (level <= level_enum::debug) return GPR_LOG_SEVERITY_INFO;
  return GPR_LOG_SEVERITY_ERROR;
}

}  // namespace

void route_library_logs() {
  gpr_set_log_verbosity(grpc_verbosity());
  gpr_set_log_function(log_grpc);
  google::protobuf::SetLogHandler(log_protobuf);
}

}  // namespace torvi_router
