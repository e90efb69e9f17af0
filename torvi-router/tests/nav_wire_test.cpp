// StartNavigation's answers on the wire when no session starts, through nghttp2's client.

#include <gtest/gtest.h>

#include <string>

#include "grpc_wire.hpp"
#include "running_server.hpp"

namespace torvi_router {
namespace {

using test_support::grpc_frame;
using test_support::nghttp_post;

// The method's full path, to which one case appends a query string.
const std::string start_path = "/torvi_router.TorviEvRoutingService/StartNavigation";

TEST(StartNavigationWire, RefusalsBeforeAnySessionStarts) {
  const test_support::RunningServer server;
  // status and message are the grpc-status and grpc-message values the reply must carry, compared
  // as text.
  struct Case {
    std::string path;
    std::string body;
    std::string status;
    std::string message;
  };
  const std::string bad_label("\x0a\x03\x12\x01\xff", 5);  // initial_route.message: the byte 0xff
  // The cases: a body with no gRPC frame at all; an empty frame, which decodes to a request
  // without initial_route; the same with a query string on the path, which must change nothing; a
  // label that fails UTF-8 checking; and a frame one byte past the 4194304-byte limit the expected
  // message names.
  for (const Case& c :
       {Case{start_path, "", "13", "Missing request message."},
        Case{start_path, grpc_frame(""), "3", "initial_route required"},
        Case{start_path + "?trace=1", grpc_frame(""), "3", "initial_route required"},
        Case{start_path, grpc_frame(bad_label), "13",
             "failed to decode Protobuf message: PlanRouteResponse.message: "
             "StartNavigationRequest.initial_route: "
             "invalid string value: data is not UTF-8 encoded"},
        Case{start_path, grpc_frame(std::string(4'194'305, '\0')), "11",
             "Error, message length too large: found 4194305 bytes, the limit is: 4194304 bytes"}}) {
    // Two cases share a path, so the body size tells them apart in a failure.
    SCOPED_TRACE(c.path + " " + std::to_string(c.body.size()));
    const auto reply = nghttp_post(server.port(), c.path, c.body);
    ASSERT_EQ(reply.exit_status, 0) << reply.log;
    EXPECT_EQ(reply.headers.at("grpc-status"), c.status) << reply.log;
    EXPECT_EQ(reply.headers.at("grpc-message"), c.message) << reply.log;
    // A refusal sends headers and trailers only, never a response message.
    EXPECT_TRUE(reply.data_frame_lengths.empty()) << reply.log;
  }
}

}  // namespace
}  // namespace torvi_router
