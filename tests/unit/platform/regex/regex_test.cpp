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

QEL_REGEX_STATIC(TEST_WORDS, "(?<![\\p{Alphabetic}])[A-Z]+(?![\\p{Alphabetic}])")

// A caller that has checked the subject itself gets the same matches, from every start.
TEST(Regex, ACheckedSubjectMatchesAlike) {
  for (std::string_view subject : {"", "AB c", "\u00e9AB CD\u00e9 EF", "\u4e2d XY \U0001F600 Z"}) {
    for (std::size_t start = 0; start <= subject.size(); ++start) {
      if (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80) continue;
      const auto unchecked = TEST_WORDS().find(subject, start);
      const auto valid = TEST_WORDS().find(subject, start, Utf8::Valid);
      ASSERT_EQ(unchecked.has_value(), valid.has_value()) << subject << " from " << start;
      if (unchecked) {
        EXPECT_EQ(unchecked->whole().start, valid->whole().start) << subject << " from " << start;
      }
      EXPECT_EQ(TEST_WORDS().is_match(subject.substr(start)), TEST_WORDS().is_match(subject.substr(start), Utf8::Valid));
    }
  }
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
