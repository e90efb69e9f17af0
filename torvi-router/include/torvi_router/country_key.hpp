#pragma once

// Country keys of a request's toll avoidance, upper-cased to match the graph's country codes.

#include <string>
#include <string_view>

namespace torvi_router {

// The key in upper case. ASCII letters are upper-cased, and so is every other character
// whose full Unicode upper case is ASCII ("ß" → "SS", dotless "ı" → "I", long "ſ" → "S",
// the Latin ligatures "ﬀ" to "ﬆ"). Every other character is kept as it is: its upper case
// is not ASCII either, so it can never match a country code, whichever way it is written.
[[nodiscard]] std::string upper_case_country_key(std::string_view key);

}  // namespace torvi_router
