/*
 * Checks each incoming request message before decoding: it must have been read and must fit the
 * size limit. It also copies the message's slices into one contiguous string.
 */
#include "torvi_router/request_message.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <vector>

namespace torvi_router {

// Returns the status to finish the call with, or nullopt when the message may be handled; a
// message of exactly the limit passes.
std::optional<grpc::Status> refusal_of_request(bool read_ok, const grpc::ByteBuffer& request) {
  if (!read_ok) return grpc::Status(grpc::StatusCode::INTERNAL, "Missing request message.");
  if (request.Length() > max_request_message_bytes) {
    return grpc::Status(grpc::StatusCode::OUT_OF_RANGE,
                        fmt::format("Error, message length too large: found {} bytes, the limit is: {} bytes",
                                    request.Length(), max_request_message_bytes));
  }
  return std::nullopt;
}

std::string flatten(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  // Never taken for an uncompressed message; read as empty, it would be a wrong request.
  if (!buffer.Dump(&slices).ok()) throw std::runtime_error("the request message could not be read");
  std::string bytes;
  // Reserving the total length lets every slice be appended without reallocating.
  bytes.reserve(buffer.Length());
  for (const grpc::Slice& slice : slices)
    bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return bytes;
}

}  // namespace torvi_router
