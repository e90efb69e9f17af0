#pragma once

// Raw HTTP/2 requests through nghttp2's `nghttp` client, a client independent of this
// project's gRPC code, so that what reaches the wire is checked on its own terms.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// One gRPC message frame: flag byte, 4-byte big-endian length, the bytes.
std::string grpc_frame(std::string_view message, bool compressed_flag = false);

struct RawReply {
  int exit_status = -1;
  // Response headers and trailers, last value per name.
  std::map<std::string, std::string> headers;
  std::vector<std::size_t> data_frame_lengths;  // the body is discarded, its framing kept
  std::string log;                              // nghttp's verbose output, for failure messages
};

// POSTs `body` to `path` on 127.0.0.1:`port` with gRPC's request headers plus `extra_headers`
// ("name: value"). Bounded by a 10 s timeout.
RawReply nghttp_post(int port, std::string_view path, std::string_view body,
                     const std::vector<std::string>& extra_headers = {});

}  // namespace test_support
