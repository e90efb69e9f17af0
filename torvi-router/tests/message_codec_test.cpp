/*
 * Checks encode_message against protobuf wire bytes: fields at zero of either sign are left out
 * while NaN is written, zeros inside nested and repeated messages are left out while the messages
 * holding them still appear, packed lists and varints take their standard widths, and empty
 * repeated strings or present but empty submessages are written with length zero.
 */
#include "torvi_router/message_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "torvi_router.pb.h"

namespace torvi_router {
namespace {

// Builds the expected bytes from unsigned values, so bytes above 0x7f need no casts to char.
std::string bytes(std::initializer_list<unsigned char> values) {
  return std::string(values.begin(), values.end());
}

TEST(MessageCodec, ZeroOfEitherSignIsLeftOutAndNanIsWritten) {
  TorviEvRouteResponse response;
  response.set_total_distance_m(-0.0);
  response.set_total_cost(0.0);
  EXPECT_EQ(encode_message(response), "");
  EXPECT_FALSE(std::signbit(response.total_distance_m()));

  response.set_total_energy_wh(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(encode_message(response).substr(0, 1), bytes({0x41}));  // tag 8, 64-bit
}

TEST(MessageCodec, NegativeZerosInsideNestedAndRepeatedMessagesAreLeftOut) {
  PlanRouteResponse plan;
  auto* point = plan.add_route_polyline();
  point->set_latitude(-0.0);
  point->set_longitude(1.5);
  plan.add_maneuvers()->set_bearing_in_deg(-0.0f);
  NavigationUpdate update;
  *update.mutable_replanned_route() = plan;
  update.set_remaining_distance_m(-0.0);

  const std::string encoded = encode_message(update);
  // replanned_route { route_polyline { longitude: 1.5 } maneuvers {} }: LatLon is 9 bytes.
  EXPECT_EQ(encoded.size(), 2u + 2u + 9u + 3u);
  EXPECT_EQ(encoded.substr(0, 4), bytes({0x52, 14, 0x2a, 9}));
  EXPECT_EQ(encoded.substr(13), bytes({0x8a, 0x01, 0}));
}

TEST(MessageCodec, PackedListsAndVarintWidths) {
  TorviEvRouteResponse empty_ids;
  EXPECT_EQ(encode_message(empty_ids), "");
  TorviEvRouteResponse one_zero_id;
  one_zero_id.add_osm_node_ids(0);
  EXPECT_EQ(encode_message(one_zero_id), bytes({0x2a, 1, 0}));

  ManeuverInstruction maneuver;
  maneuver.set_kind(-1);
  // A negative int32 is sign-extended to a 64-bit varint, which takes ten bytes after the one-byte
  // tag.
  EXPECT_EQ(encode_message(maneuver).size(), 1u + 10u);
  maneuver.set_kind(0);
  maneuver.set_lanes(255);
  // 255 needs two varint bytes: 0xff carries the low seven bits with the continuation bit set, and
  // 0x01 carries the remaining 1 × 128.
  EXPECT_EQ(encode_message(maneuver), bytes({0x50, 0xff, 0x01}));
}

TEST(MessageCodec, EmptyRepeatedStringsAndPresentEmptyMessagesAreWritten) {
  PlanRouteResponse plan;
  plan.add_warnings("");
  EXPECT_EQ(encode_message(plan), bytes({0x72, 0}));
  NavigationUpdate update;
  update.mutable_replanned_route();
  EXPECT_EQ(encode_message(update), bytes({0x52, 0}));
}

}  // namespace
}  // namespace torvi_router
