#pragma once

// The one request message of a call, as every method reads it: whether it can be taken at all,
// and its bytes.

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <cstddef>
#include <optional>
#include <string>

namespace torvi_router {

// The largest request message accepted; a larger one is answered OUT_OF_RANGE.
inline constexpr std::size_t max_request_message_bytes = 4 * 1024 * 1024;

// The answer owed instead of running the call when the read brought no message (`read_ok`
// false) or an oversize one; nothing when the message may be decoded.
std::optional<grpc::Status> refusal_of_request(bool read_ok, const grpc::ByteBuffer& request);

// The request message as one run of bytes, which the wire validator needs.
std::string flatten(const grpc::ByteBuffer& buffer);

}  // namespace torvi_router
