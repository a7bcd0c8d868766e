/*
 * Checks Lines and line_at_index against a table of texts. Only "\n" ends a line, and a "\r"
 * directly before it is dropped. A lone "\r" stays in the text, and a final "\n" adds no empty
 * line.
 */
#include "core/parse/lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

// Each view is copied into a string so the result compares as a whole vector against the table.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : Lines(text)) out.emplace_back(line);
  return out;
}

TEST(Lines, TheLineRule) {
  using V = std::vector<std::string>;
  // Empty text gives no lines at all, while "\n\n" gives two empty ones.
  const std::pair<std::string_view, V> cases[] = {
      {"", V{}},
      {"a", V{"a"}},
      {"a\n", V{"a"}},
      {"a\r\nb", V{"a", "b"}},
      {"a\r", V{"a\r"}},
      {"\n\n", V{"", ""}},
      {"a\rb\n", V{"a\rb"}},
      {"a\r\r\n", V{"a\r"}},
      {"\r\n", V{""}},
  };
  for (const auto& [text, lines] : cases) {
    EXPECT_EQ(split(text), lines) << testing::PrintToString(std::string(text));
  }
}

TEST(Lines, LineAtIndex) {
  EXPECT_EQ(line_at_index("a\nb\r\nc", 1), "b");
  EXPECT_EQ(line_at_index("a\nb\r\nc", 2), "c");
  EXPECT_EQ(line_at_index("a\n", 1), std::nullopt);
  EXPECT_EQ(line_at_index("", 0), std::nullopt);
  EXPECT_EQ(line_at_index("a\r", 0), "a\r");  // a lone CR ends no line
}

}  // namespace
}  // namespace qel
