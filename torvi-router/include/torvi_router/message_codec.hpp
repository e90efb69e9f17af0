#pragma once

// Encoding of the service's responses with its wire rules (decoding: wire_validator.hpp).

#include <google/protobuf/message.h>

#include <string>

namespace torvi_router {

// Encodes `message`. Zero of either sign is left out of the output, so every -0.0 in it is
// made +0.0 first, in place.
std::string encode_message(google::protobuf::Message& message);

}  // namespace torvi_router
