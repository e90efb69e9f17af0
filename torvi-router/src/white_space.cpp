#include "torvi_router/white_space.hpp"

#include <algorithm>
#include <array>

namespace torvi_router {
namespace {

// The UTF-8 encodings of every code point with the Unicode White_Space property.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",                                  // U+0085 U+00A0 U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",  // U+2000..
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A",                                                  // ..U+200A
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",  // U+2028 U+2029 U+202F U+205F
    "\xE3\x80\x80",                                                  // U+3000
};

// The length of the white-space character at the front of `text`, or 0.
std::size_t leading_white_space(std::string_view text) {
  const auto it = std::find_if(kWhiteSpace.begin(), kWhiteSpace.end(),
                               [&](std::string_view space) { return text.starts_with(space); });
  return it == kWhiteSpace.end() ? 0 : it->size();
}

// As above at the back. Every encoding starts with an ASCII or lead byte, so in valid UTF-8
// a match at the back is a whole character, never the tail of a longer one.
std::size_t trailing_white_space(std::string_view text) {
  const auto it = std::find_if(kWhiteSpace.begin(), kWhiteSpace.end(),
                               [&](std::string_view space) { return text.ends_with(space); });
  return it == kWhiteSpace.end() ? 0 : it->size();
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t n = leading_white_space(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
  return text;
}

}  // namespace torvi_router
