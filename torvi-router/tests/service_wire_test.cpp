#include <gtest/gtest.h>

#include <string>

#include "grpc_wire.hpp"
#include "running_server.hpp"
#include "torvi_router/service_dispatch.hpp"

namespace torvi_router {
namespace {

using test_support::grpc_frame;
using test_support::nghttp_post;

const std::string service_prefix = "/torvi_router.TorviEvRoutingService/";

void append_varint(std::string& out, std::uint64_t value) {
  for (; value >= 0x80; value >>= 7) out += static_cast<char>((value & 0x7f) | 0x80);
  out += static_cast<char>(value);
}

// A message of exactly `size` bytes that every request type decodes: one field with the
// undefined tag 15, length-delimited, which decoding skips.
std::string skippable_message(std::size_t size) {
  std::size_t varint_bytes = 1;
  while (size - 1 - varint_bytes >= (std::size_t{1} << (7 * varint_bytes))) ++varint_bytes;
  const std::size_t payload = size - 1 - varint_bytes;
  std::string message = "\x7a";  // tag 15, wire type 2
  append_varint(message, payload);
  message.append(payload, 'x');
  return message;
}

// One server for the whole suite: the calls here change no state of it.
class DispatchTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server = new test_support::RunningServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static test_support::RunningServer* server;
};

test_support::RunningServer* DispatchTest::server = nullptr;

// Everything below runs against the real executable through nghttp2's client, so the wire
// answers are checked by a client that shares no code with the server.

TEST_F(DispatchTest, PathsThatNameNoMethodGetABareUnimplemented) {
  const std::string unknown_51_bytes = service_prefix + "StartNavigatioX";
  ASSERT_EQ(unknown_51_bytes.size(), 51u);
  for (const std::string& path :
       {service_prefix + "planroute", std::string("/torvi_router.torvievroutingservice/PlanRoute"),
        service_prefix + "PlanRoute/", unknown_51_bytes, service_prefix,
        std::string("/other.Service/PlanRoute")}) {
    SCOPED_TRACE(path);
    const auto reply = nghttp_post(server->port(), path, grpc_frame(""));
    ASSERT_EQ(reply.exit_status, 0) << reply.log;
    EXPECT_EQ(reply.headers.at(":status"), "200");
    EXPECT_EQ(reply.headers.at("content-type"), "application/grpc");
    EXPECT_EQ(reply.headers.at("grpc-status"), "12");
    EXPECT_EQ(reply.headers.count("grpc-message"), 0u) << reply.log;
    EXPECT_TRUE(reply.data_frame_lengths.empty()) << reply.log;
  }
}

// StopNavigation answers google.protobuf.Empty: one zero-length message, a 5-byte frame.
void expect_empty_message_answer(const test_support::RawReply& reply) {
  EXPECT_EQ(reply.headers.at("grpc-status"), "0") << reply.log;
  EXPECT_EQ(reply.data_frame_lengths, std::vector<std::size_t>{5}) << reply.log;
}

TEST_F(DispatchTest, ZeroLengthFrameReachesTheOperationAndTheQueryIsNotPartOfThePath) {
  expect_empty_message_answer(nghttp_post(server->port(), service_prefix + "StopNavigation", grpc_frame("")));
  expect_empty_message_answer(
      nghttp_post(server->port(), service_prefix + "StopNavigation?trace=1", grpc_frame("")));
}

TEST_F(DispatchTest, EmptyBodyIsAMissingRequestMessage) {
  const auto reply = nghttp_post(server->port(), service_prefix + "StopNavigation", "");
  EXPECT_EQ(reply.headers.at("grpc-status"), "13") << reply.log;
  EXPECT_EQ(reply.headers.at("grpc-message"), "Missing request message.");
}

TEST_F(DispatchTest, UndecodableBodyIsInternalWithTheDecodeErrorBeforeTheOperation) {
  // PlanRouteRequest.waypoints: an empty via point, then one whose label is the byte 0xff.
  // PlanRouteV2 itself would answer UNIMPLEMENTED here, so INTERNAL shows it was not called.
  const std::string body("\x1a\x00\x1a\x03\x1a\x01\xff", 7);
  const auto reply = nghttp_post(server->port(), service_prefix + "PlanRouteV2", grpc_frame(body));
  EXPECT_EQ(reply.headers.at("grpc-status"), "13") << reply.log;
  EXPECT_EQ(reply.headers.at("grpc-message"),
            "failed to decode Protobuf message: PlanRouteWaypoint.label: PlanRouteRequest.waypoints: "
            "invalid string value: data is not UTF-8 encoded");
}

TEST_F(DispatchTest, MessagesUpTo4MiBAreAcceptedAndLargerOnesAreOutOfRange) {
  const auto at_limit = test_support::generic_unary_call(server->channel(), service_prefix + "StopNavigation",
                                                         skippable_message(4'194'304));
  EXPECT_TRUE(at_limit.status.ok()) << at_limit.status.error_message();

  const auto over = nghttp_post(server->port(), service_prefix + "StopNavigation",
                                grpc_frame(skippable_message(4'194'305)));
  EXPECT_EQ(over.headers.at("grpc-status"), "11") << over.log;
  EXPECT_EQ(over.headers.at("grpc-message"),
            "Error, message length too large: found 4194305 bytes, the limit is: 4194304 bytes");
}

// gRPC handles message compression inside its core; these pin what it answers. A named
// encoding that is switched off is refused, while the compressed flag without an encoding,
// and an encoding gRPC does not know, pass the message on as if it were uncompressed.
TEST_F(DispatchTest, CompressedRequestsAsTheGrpcLayerAnswersThem) {
  const auto gzip = nghttp_post(server->port(), service_prefix + "StopNavigation", grpc_frame("", true),
                                {"grpc-encoding: gzip"});
  EXPECT_EQ(gzip.headers.at("grpc-status"), "12") << gzip.log;
  EXPECT_EQ(gzip.headers.at("grpc-message"), "Compression algorithm 'gzip' is disabled.");
  EXPECT_EQ(gzip.headers.count("grpc-accept-encoding"), 0u) << gzip.log;

  expect_empty_message_answer(
      nghttp_post(server->port(), service_prefix + "StopNavigation", grpc_frame("", true)));
  expect_empty_message_answer(nghttp_post(server->port(), service_prefix + "StopNavigation",
                                          grpc_frame("", true), {"grpc-encoding: br"}));
}

TEST_F(DispatchTest, StatusOfAnOperationIsTheCallsStatusWithItsMessage) {
  const auto reply = nghttp_post(server->port(), service_prefix + "UpdateWaypoints", grpc_frame(""));
  EXPECT_EQ(reply.headers.at("grpc-status"), "12") << reply.log;
  EXPECT_EQ(reply.headers.at("grpc-message"),
            "UpdateWaypoints will be wired once Phase 3 nav session is complete");
}

// gRPC deframes requests inside its core and never shows the flag byte to the service, so a
// flag other than 0 or 1 cannot be refused with INTERNAL. This pins what gRPC makes of it: a
// small message reaches the operation as an empty request; a large one as no message at all.
TEST_F(DispatchTest, FlagByteBeyondOneAsTheGrpcLayerAnswersIt) {
  for (const int flag : {2, 128, 255}) {
    SCOPED_TRACE(flag);
    std::string small = grpc_frame(skippable_message(10));
    small[0] = static_cast<char>(flag);
    expect_empty_message_answer(nghttp_post(server->port(), service_prefix + "StopNavigation", small));

    std::string large = grpc_frame(skippable_message(5 * 1024 * 1024));
    large[0] = static_cast<char>(flag);
    const auto reply = nghttp_post(server->port(), service_prefix + "StopNavigation", large);
    EXPECT_EQ(reply.headers.at("grpc-status"), "13") << reply.log;
    EXPECT_EQ(reply.headers.at("grpc-message"), "Missing request message.");
  }
}

}  // namespace
}  // namespace torvi_router
