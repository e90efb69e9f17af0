#pragma once

// Decoding of request bodies and encoding of responses with the service's wire rules.

#include <google/protobuf/message.h>

#include <optional>
#include <string>
#include <string_view>

namespace torvi_router {

// Decodes `bytes` into `message` (which must be empty). On failure returns the decode error
// text, naming every enclosing message and field, and leaves `message` unspecified.
std::optional<std::string> decode_message(std::string_view bytes, google::protobuf::Message& message);

// Encodes `message`. Zero of either sign is left out of the output, so every -0.0 in it is
// made +0.0 first, in place.
std::string encode_message(google::protobuf::Message& message);

}  // namespace torvi_router
