#pragma once

// Strict check of a protobuf message's bytes against its descriptor, run before parsing.
// The protobuf parser keeps a known field that arrives with the wrong wire type as an unknown
// field; the server's messages must instead fail to decode, with a text naming every
// enclosing message field, innermost first:
//   "failed to decode Protobuf message: PlanRouteWaypoint.label: PlanRouteRequest.waypoints:
//    invalid string value: data is not UTF-8 encoded"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <string>
#include <string_view>

#include "ventaro_routing/error.hpp"

namespace torvi_router {

// A message that does not decode. The chain is the fixed prefix, one "Message.field" per
// enclosing field (innermost first) and the fault; `to_string()` gives the full text.
class DecodeError : public ventaro_routing::Error {
 public:
  using Error::Error;
  explicit DecodeError(const Error& error) : Error(error) {}
};

// Nesting depth that messages and skipped groups may reach.
inline constexpr int kWireRecursionLimit = 100;

// Throws DecodeError when `bytes` is not a valid encoding of `descriptor`'s message: bad or
// truncated keys, varints and lengths, a known field with the wrong wire type, invalid
// UTF-8 in a string, unbalanced groups or nesting beyond the limit. Unknown fields of any
// wire type are accepted.
void validate_wire(const google::protobuf::Descriptor& descriptor, std::string_view bytes);

// Validates `bytes` and parses them into `message` (cleared first). Throws DecodeError.
void decode_message(std::string_view bytes, google::protobuf::Message& message);

}  // namespace torvi_router
