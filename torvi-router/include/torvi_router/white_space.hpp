#pragma once

// Unicode-aware trimming of user and file texts.

#include <string_view>

namespace torvi_router {

// `text` without leading and trailing Unicode White_Space characters. Bytes that are not a
// white-space character in UTF-8 (invalid sequences included) are kept.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace torvi_router
