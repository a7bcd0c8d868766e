#include "platform/regex/regex.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/panic.hpp"

namespace qel::regex {
namespace {

QEL_REGEX_STATIC(TEST_ANCHORED, "^ab(c)?$")
QEL_REGEX_STATIC(TEST_BROKEN, "(unclosed")
QEL_REGEX_STATIC(TEST_ID, "\\b[A-Z]+-[0-9]+\\b")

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

// Walking every match of one long subject, as the citation scanner walks a line of ids.
TEST(Regex, EveryMatchOfALongSubjectInOrder) {
  std::string line;
  constexpr int COUNT = 20000;
  for (int i = 0; i < COUNT; ++i) line += "AB-" + std::to_string(i) + " \xC3\xA9 ";
  int found = 0;
  for (std::size_t pos = 0; auto m = TEST_ID().find(line, pos);) {
    ASSERT_EQ(m->whole().in(line), "AB-" + std::to_string(found));
    pos = m->whole().end;
    ++found;
  }
  EXPECT_EQ(found, COUNT);
  EXPECT_FALSE(TEST_ID().find(line + "\xFF").has_value());
}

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
