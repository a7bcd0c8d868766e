#include "core/parse/white_space.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/regex/regex.hpp"

namespace qel {
namespace {

std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The hand-written set must be the one the patterns use, or a trimmed value and a matched
// value would disagree on the same line.
TEST(WhiteSpace, SameSetAsTheRegexEngine) {
  const regex::Regex engine("WHITE_SPACE", "^[\\p{White_Space}]$");
  for (char32_t c = 0; c <= 0x10FFFF; c += (c < 0x10000 ? 1 : 0x3F)) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string s = utf8_of(c);
    ASSERT_EQ(is_white_space(c), engine.is_match(s)) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(trim_white_space(s).empty(), is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(WhiteSpace, Trim) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\u00a0\u3000a\u2028\u0085", "a"},
      {"\u200ba\u200b", "\u200ba\u200b"},  // zero-width space is not white space
      {"\u00e9", "\u00e9"},
      {"\u2003\u00e9\u2003", "\u00e9"},
      // Malformed input is kept, never read past.
      {"\xC2", "\xC2"},
      {" \xE2\x80", "\xE2\x80"},
      {"\x80 ", "\x80"},
      {"a\xE3\x80", "a\xE3\x80"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(trim_white_space(in), out) << ::testing::PrintToString(std::string(in));
  }
  EXPECT_EQ(trim_start_white_space(" a "), "a ");
  EXPECT_EQ(trim_end_white_space(" a "), " a");
}

}  // namespace
}  // namespace qel
