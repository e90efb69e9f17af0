/*
 * Checks that after route_library_logs, records from gRPC's gpr_log and protobuf's GOOGLE_LOG pass
 * through the project's log filter under the targets "grpc" and "protobuf", with their levels
 * mapped. The filter is configured before routing is installed, and a LogCapture then records what
 * passes. At the end, default settings are restored and routing is installed again for them.
 */
#include "torvi_router/library_logs.hpp"

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "ventaro_routing/log.hpp"

namespace torvi_router {
namespace {

namespace log = ventaro_routing::log;

TEST(LibraryLogs, GrpcAndProtobufRecordsPassTheFilterUnderTheirTargets) {
  log::configure(log::Settings{*log::Filter::parse("info,protobuf=error"), false});
  route_library_logs();
  test_support::LogCapture capture;

  gpr_log(GPR_ERROR, "grpc failed %d", 7);
  gpr_log(GPR_INFO, "grpc diagnostics");  // counts as DEBUG: filtered out at info
  GOOGLE_LOG(ERROR) << "protobuf failed";
  GOOGLE_LOG(WARNING) << "protobuf warned";  // protobuf is at error

  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "grpc");
  EXPECT_EQ(events[0].level, spdlog::level::err);
  EXPECT_EQ(events[0].message, "grpc failed 7");
  EXPECT_EQ(events[1].target, "protobuf");
  EXPECT_EQ(events[1].level, spdlog::level::err);
  EXPECT_EQ(events[1].message, "protobuf failed");

  log::configure(log::Settings{});
  route_library_logs();
}

}  // namespace
}  // namespace torvi_router
