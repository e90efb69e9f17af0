#include "torvi_router/country_key.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvi_router {
namespace {

TEST(UpperCaseCountryKey, AsciiAndEveryCharacterWhoseUpperCaseIsAscii) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"de", "DE"},
      {"De", "DE"},
      {"AT", "AT"},
      {"", ""},
      {"x-1", "X-1"},
      {"\u00DF", "SS"},                  // sharp s
      {"\u017Fe", "SE"},                 // long s
      {"\u0131t", "IT"},                 // dotless i
      {"\uFB01", "FI"},                  // fi ligature
      {"\uFB03x", "FFIX"},               // ffi ligature
      {"\uFB06", "ST"},                  // st ligature
      {"a\u00E9b", "A\u00E9B"},          // é stays: its upper case is no ASCII either
      {"\u0440\u0443", "\u0440\u0443"},  // Cyrillic kept as sent
      {"\xF0\x9F\x98\x80z", "\xF0\x9F\x98\x80Z"},
  };
  for (const auto& [key, upper] : cases) EXPECT_EQ(upper_case_country_key(key), upper) << key;
}

}  // namespace
}  // namespace torvi_router
