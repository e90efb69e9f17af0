/*
 * Checks that a byte string is well-formed UTF-8. It walks one sequence at a time: the lead byte
 * gives the length and the first payload bits, then each continuation byte adds six more bits. The
 * decoded value is then checked for overlong forms, surrogates and values beyond U+10FFFF.
 */
#include "ventaro_routing/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace ventaro_routing {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    // Comparing with the remaining byte count avoids overflow, and a sequence cut short at the end
    // of the text fails.
    if (length > text.size() - i) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (!is_continuation(byte)) return false;
      code = (code << 6) | (byte & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, which is below 0x800, so it is rejected as an overlong form.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // F4 90 80 80 passes the lead check but decodes to 0x110000, which is beyond the limit.
    if (overlong || surrogate || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

}  // namespace ventaro_routing
