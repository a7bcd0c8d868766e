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

TEST(Utf8, Decode) {
  struct Case {
    std::string_view bytes;
    std::optional<Char> expected;
  };
  const Case cases[] = {
      {"a", Char{U'a', 1}},
      {"\xC3\xA9x", Char{U'\u00E9', 2}},
      {"\xE2\x82\xAC", Char{U'\u20AC', 3}},
      {"\xF0\x9F\x98\x80", Char{U'\U0001F600', 4}},
      {"\xF4\x8F\xBF\xBF", Char{U'\U0010FFFF', 4}},
      {"\x80", std::nullopt},              // continuation byte alone
      {"\xC0\xAF", std::nullopt},          // overlong
      {"\xE0\x9F\xBF", std::nullopt},      // overlong three-byte form
      {"\xED\xA0\x80", std::nullopt},      // surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
      {"\xE2\x82", std::nullopt},          // cut by the end
      {"\xE2\x28\xA1", std::nullopt},      // bad second byte
  };
  for (const auto& c : cases) {
    const auto got = decode(c.bytes, 0);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << quoted(c.bytes);
    if (got) {
      EXPECT_EQ(got->code_point, c.expected->code_point) << quoted(c.bytes);
      EXPECT_EQ(got->length, c.expected->length) << quoted(c.bytes);
    }
  }
  // Decoding character by character accepts exactly the texts the validator accepts.
  for (unsigned lead = 0; lead < 256; ++lead) {
    for (unsigned next = 0; next < 256; ++next) {
      const char text[] = {static_cast<char>(lead), static_cast<char>(next), '\x80', '\x80'};
      for (std::size_t size = 1; size <= 4; ++size) {
        const std::string_view s(text, size);
        std::size_t i = 0;
        while (i < s.size()) {
          const auto d = decode(s, i);
          if (!d) break;
          i += d->length;
        }
        ASSERT_EQ(i == s.size(), is_valid(s)) << quoted(s);
      }
    }
  }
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
