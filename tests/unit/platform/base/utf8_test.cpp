#include "platform/base/utf8.hpp"

#include <gtest/gtest.h>

namespace qel::utf8 {
namespace {

TEST(Utf8, Lossy) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                  // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lossy(in), out);
}

TEST(Utf8, Quoted) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"C:\\a\\b", R"("C:\\a\\b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {"\x01", R"("\u{1}")"},
      {"\xC3\xA9", "\"\xC3\xA9\""},
      {"\xFF", R"("\x{ff}")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quoted(in), out);
}

TEST(Utf8, Valid) {
  EXPECT_TRUE(is_valid(""));
  EXPECT_TRUE(is_valid("h\xC3\xA9"));
  EXPECT_FALSE(is_valid("\xC0\xAF"));
}

// A stream cut into three pieces anywhere agrees with validating it whole.
TEST(Utf8, StreamValidatorAgreesWithWholeValidationAtEveryCut) {
  const std::string_view texts[] = {
      "plain",
      "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80!",
      "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
      "a\xF0\x9F\x98",          // cut short at the end
      "\xE0\x80\xAF",           // overlong
      "\xED\xA0\x80",           // surrogate
      "\xF4\x90\x80\x80",       // beyond U+10FFFF
      "ab\x80" "cd",            // stray continuation
      "\x80\x80\x80\x80\x80",   // only continuations
      "\xC3\xA9\xC3",           // lead at the very end
      "\xC3" "A",              // lead without its continuation
      "\xF8\x88\x80\x80\x80",   // five-byte form
      "\xFF",
  };
  for (const auto text : texts) {
    for (std::size_t i = 0; i <= text.size(); ++i) {
      for (std::size_t j = i; j <= text.size(); ++j) {
        SCOPED_TRACE(quoted(text) + " cut at " + std::to_string(i) + " and " + std::to_string(j));
        StreamValidator stream;
        const bool ok = stream.feed(text.substr(0, i)) && stream.feed(text.substr(i, j - i)) &&
                        stream.feed(text.substr(j)) && stream.finish();
        EXPECT_EQ(ok, is_valid(text));
      }
    }
  }
}

}  // namespace
}  // namespace qel::utf8
