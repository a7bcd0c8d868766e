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

}  // namespace
}  // namespace qel::utf8
