/*
 * Tests validate_wire, which walks raw Protobuf bytes against a message descriptor and throws
 * DecodeError with the field path and the fault, and decode_message, which fills the generated
 * navigation messages. A proto3 schema is built once in a static pool and supplies the
 * descriptors. Small encoders build the bytes by hand, so malformed input can be written directly.
 * A parameterised suite pairs each byte string with its expected error text or "ok". Separate
 * tests cover the nesting limit, groups, merging, repeated and unknown fields, and the encoding of
 * requests.
 */
#include "torvi_router/wire_validator.hpp"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "navigation.pb.h"

namespace torvi_router {
namespace {

using google::protobuf::Descriptor;

// Small encoder for hand-made message bytes.
std::string varint(std::uint64_t value) {
  // Emits seven bits per byte, low bits first, with the high bit set on every byte but the last.
  // For example, 300 becomes 0xAC 0x02. A 64-bit value never needs more than ten bytes, so the
  // oversized cases below are written as raw bytes.
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}
// The tag sits above the three wire-type bits. For example, tag 3 with wire type 2 gives 26, the
// single byte 0x1A.
std::string key(std::uint64_t tag, int wire_type) { return varint((tag << 3) | wire_type); }
std::string f64(double value) {
  // Copies the double's eight bytes as they lie in memory.
  std::string out(8, '\0');
  std::memcpy(out.data(), &value, 8);
  return out;
}
std::string delimited(std::uint64_t tag, const std::string& body) {
  // Wire type 2: the key, the body's byte count as a varint, then the body.
  return key(tag, 2) + varint(body.size()) + body;
}

// A schema shaped like the service's requests: strings, maps, packed ids and nesting.
const google::protobuf::FileDescriptor& request_schema() {
  // The pool is static, so the descriptors it owns outlive every test that looks them up.
  static google::protobuf::DescriptorPool pool;
  static const google::protobuf::FileDescriptor* file = [] {
    google::protobuf::FileDescriptorProto proto;
    const bool parsed = google::protobuf::TextFormat::ParseFromString(
        R"pb(
          name: "request_schema.proto"
          package: "schema"
          syntax: "proto3"
          message_type {
            name: "PlanRouteWaypoint"
            field { name: "latitude" number: 1 type: TYPE_DOUBLE label: LABEL_OPTIONAL }
            field { name: "label" number: 3 type: TYPE_STRING label: LABEL_OPTIONAL }
            field { name: "station_id" number: 5 type: TYPE_INT64 label: LABEL_OPTIONAL }
          }
          message_type {
            name: "TollAvoidance"
            field {
              name: "avoid_tolls"
              number: 1
              type: TYPE_MESSAGE
              label: LABEL_REPEATED
              type_name: ".schema.TollAvoidance.AvoidTollsEntry"
            }
            nested_type {
              name: "AvoidTollsEntry"
              options { map_entry: true }
              field { name: "key" number: 1 type: TYPE_STRING label: LABEL_OPTIONAL }
              field { name: "value" number: 2 type: TYPE_BOOL label: LABEL_OPTIONAL }
            }
          }
          message_type {
            name: "PlanRouteRequest"
            field {
              name: "destination"
              number: 2
              type: TYPE_MESSAGE
              label: LABEL_OPTIONAL
              type_name: ".schema.PlanRouteWaypoint"
            }
            field {
              name: "waypoints"
              number: 3
              type: TYPE_MESSAGE
              label: LABEL_REPEATED
              type_name: ".schema.PlanRouteWaypoint"
            }
            field {
              name: "toll_avoidance"
              number: 6
              type: TYPE_MESSAGE
              label: LABEL_OPTIONAL
              type_name: ".schema.TollAvoidance"
            }
            field { name: "osm_node_ids" number: 13 type: TYPE_INT64 label: LABEL_REPEATED }
          }
          message_type {
            name: "Chain"
            field {
              name: "next"
              number: 1
              type: TYPE_MESSAGE
              label: LABEL_OPTIONAL
              type_name: ".schema.Chain"
            }
          }
        )pb",
        &proto);
    // An ASSERT cannot be used inside a lambda that returns a value, so a parse failure is only
    // reported, and BuildFile then gets the unfilled proto.
    EXPECT_TRUE(parsed);
    return pool.BuildFile(proto);
  }();
  return *file;
}

// FindMessageTypeByName takes the unqualified name and finds top-level messages only, which covers
// the four used here.
const Descriptor& schema(const char* name) { return *request_schema().FindMessageTypeByName(name); }

// The decode error text, or "ok".
std::string check(const Descriptor& descriptor, const std::string& bytes) {
  // Any exception other than DecodeError propagates and fails the test.
  try {
    validate_wire(descriptor, bytes);
    return "ok";
  } catch (const DecodeError& error) {
    return error.to_string();
  }
}

struct WireCase {
  const char* name;
  const char* message;
  std::string bytes;
  std::string expected;
};

// A failing parameter is printed by its name only, not by its raw bytes.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

const std::string kPrefix = "failed to decode Protobuf message: ";

class WireValidatorCases : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireValidatorCases, AcceptsOrNamesTheFault) {
  const WireCase& c = GetParam();
  // Expected texts are stored without the common prefix, which is added here for every case except
  // "ok".
  const std::string expected = c.expected == "ok" ? "ok" : kPrefix + c.expected;
  EXPECT_EQ(check(schema(c.message), c.bytes), expected);
}

// A waypoint whose label (field 3) holds two bytes that are not valid UTF-8.
const std::string kWaypointWithBadLabel = delimited(3, std::string("\xC3\x28", 2));

// Error texts put the innermost field first, then each enclosing field, then the fault, as in
// "PlanRouteWaypoint.label: PlanRouteRequest.waypoints: ...". A key of 1 << 35 is printed as
// 34359738368. A tenth varint byte may carry only bit 0, because nine bytes already hold 63 bits:
// 0x01 passes and 0x02 fails. A destination of length 3 cannot hold a key and an eight-byte
// double. Unknown fields of every wire type are skipped, including a group that contains field 1.
// Map errors name the map field, not the entry's own fields.
INSTANTIATE_TEST_SUITE_P(
    Schema, WireValidatorCases,
    ::testing::Values(
        WireCase{"Empty", "PlanRouteRequest", "", "ok"},
        WireCase{"BadUtf8InSecondWaypoint", "PlanRouteRequest",
                 delimited(3, "") + delimited(3, kWaypointWithBadLabel),
                 "PlanRouteWaypoint.label: PlanRouteRequest.waypoints: invalid string value: data is not "
                 "UTF-8 encoded"},
        WireCase{"SurrogateInString", "PlanRouteWaypoint", delimited(3, "\xED\xA0\x80"),
                 "PlanRouteWaypoint.label: invalid string value: data is not UTF-8 encoded"},
        WireCase{"OverlongUtf8", "PlanRouteWaypoint", delimited(3, "\xC0\xAF"),
                 "PlanRouteWaypoint.label: invalid string value: data is not UTF-8 encoded"},
        WireCase{"ValidMultibyteUtf8", "PlanRouteWaypoint",
                 delimited(3,
                           "Stra\xC3\x9F"
                           "e \xF0\x9F\x9A\x97"),
                 "ok"},
        WireCase{"WrongWireTypeForDouble", "PlanRouteWaypoint", key(1, 0) + varint(5),
                 "PlanRouteWaypoint.latitude: invalid wire type: Varint (expected SixtyFourBit)"},
        WireCase{"WrongWireTypeForMessage", "PlanRouteRequest", key(2, 1) + f64(1.0),
                 "PlanRouteRequest.destination: invalid wire type: SixtyFourBit (expected LengthDelimited)"},
        WireCase{"KeyOver32Bits", "PlanRouteRequest", varint(std::uint64_t{1} << 35),
                 "invalid key value: 34359738368"},
        WireCase{"WireTypeSix", "PlanRouteRequest", varint((7 << 3) | 6), "invalid wire type value: 6"},
        WireCase{"TagZero", "PlanRouteRequest", varint(0), "invalid tag value: 0"},
        WireCase{"TruncatedVarint", "PlanRouteWaypoint", key(5, 0) + "\x80",
                 "PlanRouteWaypoint.station_id: invalid varint"},
        WireCase{"ElevenByteVarint", "PlanRouteWaypoint", key(5, 0) + std::string(10, '\xFF') + "\x01",
                 "PlanRouteWaypoint.station_id: invalid varint"},
        WireCase{"TenthVarintByteTooLarge", "PlanRouteWaypoint", key(5, 0) + std::string(9, '\xFF') + "\x02",
                 "PlanRouteWaypoint.station_id: invalid varint"},
        WireCase{"MaxVarint", "PlanRouteWaypoint", key(5, 0) + std::string(9, '\xFF') + "\x01", "ok"},
        WireCase{"TruncatedDouble", "PlanRouteWaypoint", key(1, 1) + "\x00\x00\x00",
                 "PlanRouteWaypoint.latitude: buffer underflow"},
        WireCase{"LengthPastEnd", "PlanRouteRequest", key(3, 2) + varint(5) + "ab",
                 "PlanRouteRequest.waypoints: buffer underflow"},
        WireCase{"NestedFieldOverrunsItsMessage", "PlanRouteRequest",
                 key(2, 2) + varint(3) + key(1, 1) + f64(2.0),
                 "PlanRouteRequest.destination: delimited length exceeded"},
        WireCase{"UnknownFieldsOfEveryWireType", "PlanRouteWaypoint",
                 key(20, 0) + varint(300) + key(21, 1) + f64(1.0) + key(22, 2) + varint(2) + "xy" +
                     key(23, 5) + "abcd" + key(24, 3) + key(1, 0) + varint(1) + key(24, 4),
                 "ok"},
        WireCase{"UnbalancedGroup", "PlanRouteWaypoint", key(24, 3) + key(25, 4), "unexpected end group tag"},
        WireCase{"StrayEndGroup", "PlanRouteWaypoint", key(24, 4), "unexpected end group tag"},
        WireCase{"UnterminatedGroup", "PlanRouteWaypoint", key(24, 3), "invalid varint"},
        WireCase{"PackedAndSingleIdsMixed", "PlanRouteRequest",
                 delimited(13, varint(1) + varint(300)) + key(13, 0) + varint(7), "ok"},
        WireCase{"PackedIdsWrongSingleWireType", "PlanRouteRequest", key(13, 1) + f64(1.0),
                 "PlanRouteRequest.osm_node_ids: invalid wire type: SixtyFourBit (expected Varint)"},
        WireCase{"PackedIdsTruncated", "PlanRouteRequest", delimited(13, "\x80"),
                 "PlanRouteRequest.osm_node_ids: invalid varint"},
        WireCase{"MapEntryNamesOnlyTheMapField", "PlanRouteRequest",
                 delimited(6, delimited(1, key(1, 0) + varint(1))),
                 "TollAvoidance.avoid_tolls: PlanRouteRequest.toll_avoidance: invalid wire type: Varint "
                 "(expected LengthDelimited)"},
        WireCase{"MapEntryWithoutKey", "PlanRouteRequest", delimited(6, delimited(1, key(2, 0) + varint(1))),
                 "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nesting `levels` Chain messages inside one another.
std::string chain_of(int levels) {
  // Each pass wraps the previous bytes as field 1 of a new Chain. For example, two levels give
  // 0x0A 0x02 0x0A 0x00.
  std::string bytes;
  for (int i = 0; i < levels; ++i) bytes = delimited(1, bytes);
  return bytes;
}

TEST(WireValidator, NestingIsLimitedToOneHundredLevels) {
  // 100 levels pass and 101 fail. The error repeats "Chain.next: " once for each enclosing level
  // before the innermost fault.
  EXPECT_EQ(check(schema("Chain"), chain_of(100)), "ok");
  const std::string deep = check(schema("Chain"), chain_of(101));
  EXPECT_TRUE(deep.ends_with("Chain.next: recursion limit reached")) << deep;
  EXPECT_TRUE(deep.starts_with(kPrefix + "Chain.next: Chain.next: ")) << deep;
}

TEST(WireValidator, GroupsCountTowardsTheNestingLimit) {
  std::string groups;
  // Each pass wraps the previous bytes in a start-group and end-group pair for unknown field 30.
  // The 101 nested groups hit the same limit, and because the field is unknown the error carries
  // no field path.
  for (int i = 0; i < 101; ++i) groups = key(30, 3) + groups + key(30, 4);
  EXPECT_EQ(check(schema("Chain"), groups), kPrefix + "recursion limit reached");
}

// Decoding of the compute node's messages: the rules the snapshot relies on.
TEST(DecodeMessage, GpsPositionPresenceAndMerging) {
  navigation::GpsUpdate update;
  // Empty input leaves the position unset.
  decode_message("", update);
  EXPECT_FALSE(update.has_position());

  // An empty body still sets presence, with every field at zero.
  decode_message(delimited(1, ""), update);
  EXPECT_TRUE(update.has_position());
  EXPECT_EQ(update.position().latitude(), 0.0);

  // A second position merges into the first: only the fields it carries are replaced.
  decode_message(
      delimited(1, key(1, 1) + f64(48.1) + key(2, 1) + f64(11.5)) + delimited(1, key(2, 1) + f64(9.0)),
      update);
  // Latitude survives from the first occurrence because the second carries only longitude.
  EXPECT_EQ(update.position().latitude(), 48.1);
  EXPECT_EQ(update.position().longitude(), 9.0);
}

TEST(DecodeMessage, TelemetryRulesForRepeatsUnknownTagsAndTruncatedIntegers) {
  navigation::VehicleTelemetryUpdate update;
  // A trip-meter entry (field 50) whose field 2 holds the double 1.5.
  const std::string meter = delimited(50, key(2, 1) + f64(1.5));
  // In order: soc_percent twice, unknown fields 51 and 1000, three trip meters with an empty one
  // in the middle, and can_status as a varint wider than 32 bits.
  decode_message(key(4, 1) + f64(10.0) + key(4, 1) + f64(20.0) + key(51, 0) + varint(1) + key(1000, 2) +
                     varint(1) + "x" + meter + delimited(50, "") + meter + key(3, 0) + varint(0x1'0000'0005),
                 update);
  // The later of the two values wins.
  EXPECT_EQ(update.soc_percent(), 20.0);
  ASSERT_EQ(update.esp32_trip_meters_size(), 3);
  EXPECT_EQ(update.esp32_trip_meters(0).distance_km(), 1.5);
  EXPECT_EQ(update.esp32_trip_meters(1).distance_km(), 0.0);
  // Only the low 32 bits of 0x1'0000'0005 are kept, which leaves 5.
  EXPECT_EQ(update.can_status(), 5);
}

TEST(DecodeMessage, WrongWireTypeFailsInsteadOfBecomingUnknown) {
  navigation::GpsUpdate update;
  try {
    // Field 2 of GpsUpdate is a double, so a varint for it throws rather than being skipped as an
    // unknown field.
    decode_message(key(2, 0) + varint(1), update);
    FAIL() << "decoded";
  } catch (const DecodeError& error) {
    EXPECT_EQ(error.to_string(),
              kPrefix + "GpsUpdate.speed_kmh: invalid wire type: Varint (expected SixtyFourBit)");
  }
}

TEST(DecodeMessage, RequestsEncodeToNineBytes) {
  // 0x09 is the key for field 1 with wire type 1 (1 << 3 | 1), followed by the eight little-endian
  // bytes of 1.0. Both request types must produce these same bytes.
  const std::string expected("\x09\x00\x00\x00\x00\x00\x00\xF0\x3F", 9);
  navigation::StreamGpsRequest gps;
  gps.set_rate_hz(1.0);
  navigation::StreamVehicleTelemetryRequest telemetry;
  telemetry.set_rate_hz(1.0);
  EXPECT_EQ(gps.SerializeAsString(), expected);
  EXPECT_EQ(telemetry.SerializeAsString(), expected);
}

}  // namespace
}  // namespace torvi_router
