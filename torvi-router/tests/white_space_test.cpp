/*
 * Checks that trim_white_space strips each listed white-space character from both ends of UTF-8
 * text, whether it appears alone or as one long run of all of them. Other characters, including
 * invisible ones and malformed byte sequences, must be left in place.
 */
#include "torvi_router/white_space.hpp"

#include <gtest/gtest.h>

#include <string>

namespace torvi_router {
namespace {

TEST(TrimWhiteSpace, RemovesEveryUnicodeWhiteSpaceCharacterAtBothEnds) {
  const char* const spaces[] = {
      "\t",           "\n",           "\v",           "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80",
  };
  std::string all;
  for (const char* space : spaces) {
    // The space inside "a b" shows that only the ends are trimmed. Printing the character names
    // the failing case.
    EXPECT_EQ(trim_white_space(std::string(space) + "a b" + space), "a b") << testing::PrintToString(space);
    all += space;
  }
  EXPECT_EQ(trim_white_space(all + "x" + all), "x");
  // Text made only of white space trims to the empty string.
  EXPECT_EQ(trim_white_space(all), "");
}

TEST(TrimWhiteSpace, KeepsOtherCharactersAndBrokenBytes) {
  // Malformed bytes are kept and never taken for spaces. In the last case only the two ASCII
  // spaces around the incomplete sequence are removed.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"ccs", "ccs"},
      {"\xE2\x80\x8B"
       "ccs",
       "\xE2\x80\x8B"
       "ccs"},  // zero-width space is no white space
      {"\xE1\xA0\x8E"
       "ccs",
       "\xE1\xA0\x8E"
       "ccs"},  // nor the Mongolian vowel separator
      {"\x1F"
       "ccs\x1C",
       "\x1F"
       "ccs\x1C"},             // nor the ASCII separators
      {"ccs\xC2", "ccs\xC2"},  // a lead byte alone
      {"\xA0"
       "ccs\xA0",
       "\xA0"
       "ccs\xA0"},                 // a continuation byte alone
      {" \xE2\x80 ", "\xE2\x80"},  // a cut-off sequence
  };
  // The printed input names the failing case, since its raw bytes are hard to read in the
  // assertion message.
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(trim_white_space(text), trimmed) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace torvi_router
