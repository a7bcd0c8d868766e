#include "platform/regex/regex.hpp"

#include <gtest/gtest.h>

#include "platform/base/panic.hpp"

namespace qel::regex {
namespace {

QEL_REGEX_STATIC(TEST_ANCHORED, "^ab(c)?$")
QEL_REGEX_STATIC(TEST_BROKEN, "(unclosed")

TEST(Regex, DollarMatchesOnlyAtTheVeryEnd) {
  EXPECT_TRUE(TEST_ANCHORED().is_match("ab"));
  EXPECT_FALSE(TEST_ANCHORED().is_match("ab\n"));
}

TEST(Regex, GroupsAndSpans) {
  auto m = TEST_ANCHORED().find("abc");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->whole().start, 0u);
  EXPECT_EQ(m->group(1, "abc"), "c");
  auto n = TEST_ANCHORED().find("ab");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->group(1, "ab"), std::nullopt);
}

TEST(Regex, InvalidUtf8SubjectIsNoMatch) { EXPECT_FALSE(TEST_ANCHORED().is_match("ab\xFF")); }

TEST(Regex, BrokenPatternPanicsWithItsName) {
  try {
    (void)TEST_BROKEN();
    FAIL();
  } catch (const Panic& p) {
    EXPECT_TRUE(std::string_view(p.what()).starts_with("TEST_BROKEN compiles: ")) << p.what();
  }
}

}  // namespace
}  // namespace qel::regex
