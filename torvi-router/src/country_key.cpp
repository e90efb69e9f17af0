/*
 * Upper-cases a country key byte by byte. ASCII letters become capitals, the listed non-ASCII
 * characters are replaced by their ASCII upper case, and every other byte is copied unchanged, so
 * "de" gives "DE".
 */
#include "torvi_router/country_key.hpp"

#include <array>
#include <cstdint>

namespace torvi_router {
namespace {

struct AsciiUpperCase {
  std::string_view lower;  // UTF-8
  std::string_view upper;
};

// The characters outside ASCII whose full upper case (SpecialCasing included) is ASCII.
constexpr std::array<AsciiUpperCase, 10> kAsciiUpperCases{{
    {"\u00DF", "SS"},
    {"\u0131", "I"},
    {"\u017F", "S"},
    {"\uFB00", "FF"},
    {"\uFB01", "FI"},
    {"\uFB02", "FL"},
    {"\uFB03", "FFI"},
    {"\uFB04", "FFL"},
    {"\uFB05", "ST"},
    {"\uFB06", "ST"},
}};

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string upper_case_country_key(std::string_view key) {
  std::string upper;
  upper.reserve(key.size());
  std::size_t i = 0;
  while (i < key.size()) {
    if (static_cast<unsigned char>(key[i]) < 0x80) {
      upper.push_back(ascii_upper(key[i]));
      ++i;
      continue;
    }
    // A non-ASCII byte is matched against the table's UTF-8 sequences starting at this position. A
    // byte that starts no listed sequence is kept as it is, and the next byte is tried on its own.
    bool mapped = false;
    for (const AsciiUpperCase& special : kAsciiUpperCases) {
      if (key.substr(i).starts_with(special.lower)) {
        upper.append(special.upper);
        i += special.lower.size();
        mapped = true;
        break;
      }
    }
    if (!mapped) {
      upper.push_back(key[i]);
      ++i;
    }
  }
  return upper;
}

}  // namespace torvi_router
