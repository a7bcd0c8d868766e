#include "platform/regex/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

// Long subjects run into the engine's limits: the JIT's stack on a group repeated many times, the
// match limit on a lazy or backtracking run over millions of bytes. The answer must still be the
// pattern's own. Only a limit the pattern sets itself stands, and it is a fault, never "no match".
QEL_REGEX_STATIC(TEST_GROUPS, "^([A-Z])(?:-[0-9]+)+-([A-Z]+)$")
QEL_REGEX_STATIC(TEST_LAZY, "^[a-z-]*?b$")
QEL_REGEX_STATIC(TEST_KEBAB, "^[a-z](?:[a-z0-9-]*[a-z0-9])?$")
QEL_REGEX_STATIC(TEST_OWN_MATCH_LIMIT, "(*LIMIT_MATCH=1000)^[a-z-]*?b$")
QEL_REGEX_STATIC(TEST_OWN_DEPTH_LIMIT, "(*LIMIT_DEPTH=100)^A(?:-[0-9]+)+$")
QEL_REGEX_STATIC(TEST_OWN_HEAP_LIMIT, "(*LIMIT_HEAP=1)^A(?:-[0-9]+)+$")

TEST(Regex, EngineLimitsGiveThePatternsAnswerOrAFault) {
  std::string groups = "A";
  for (int i = 0; i < 20000; ++i) groups += "-1";  // the JIT's stack holds some 1 500
  const std::string hyphens(std::size_t{12} << 20, '-');
  struct Case {
    const char* what;
    const Regex& regex;
    std::string subject;
    bool matches;
    const char* fault;  // the Panic's text, when the search must fail
  };
  const Case cases[] = {
      {"JIT stack, a match", TEST_GROUPS(), groups + "-END", true, nullptr},
      {"JIT stack, no match", TEST_GROUPS(), groups + "-END-", false, nullptr},
      {"match limit, a match", TEST_LAZY(), "a" + hyphens + "b", true, nullptr},
      {"match limit, no match", TEST_KEBAB(), "a" + hyphens, false, nullptr},
      {"the pattern's own match limit", TEST_OWN_MATCH_LIMIT(), "a" + std::string(2000, '-') + "b", false,
       "TEST_OWN_MATCH_LIMIT matches: match limit exceeded"},
      {"the pattern's own depth limit", TEST_OWN_DEPTH_LIMIT(), groups, false,
       "TEST_OWN_DEPTH_LIMIT matches: matching depth limit exceeded"},
      {"the pattern's own heap limit", TEST_OWN_HEAP_LIMIT(), groups, false,
       "TEST_OWN_HEAP_LIMIT matches: heap limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A subject the engine checks, and one it takes as checked, go different ways into it.
    if (c.fault) {
      try {
        (void)c.regex.is_match(c.subject);
        ADD_FAILURE() << "no fault";
      } catch (const Panic& p) {
        EXPECT_EQ(std::string_view(p.what()), c.fault);
      }
      EXPECT_THROW((void)c.regex.find(c.subject, 0, Utf8::Valid), Panic);
    } else {
      EXPECT_EQ(c.regex.is_match(c.subject), c.matches);
      EXPECT_EQ(c.regex.find(c.subject, 0, Utf8::Valid).has_value(), c.matches);
    }
  }
  // Groups come from the search that answered.
  const std::string subject = groups + "-END";
  const auto m = TEST_GROUPS().find(subject, 0, Utf8::Valid);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(1, subject), "A");
  EXPECT_EQ(m->group(2, subject), "END");
  EXPECT_EQ(m->whole().end, subject.size());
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
