/*
 * Tests the constructors of spec, git sha and segment ids: which strings each accepts, and the
 * reason and message each rejection carries. It also checks that ids compare by bytes and that a
 * first use from many threads at once succeeds. A randomized test compares the hand-written check
 * `is_spec_id_shaped` against a regex compiled from the same pattern, over 20 000 generated
 * strings.
 */
#include "core/model/ids.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/regex/regex.hpp"

namespace qel {
namespace {

// The reason text writes the group as a capturing `(-…)+`, while the compiled pattern below uses a
// non-capturing group. Both describe the same set of strings.
constexpr std::string_view PATTERN_REASON = "expected pattern ^[A-Z][A-Z0-9]*(-[A-Z0-9]+)+$";
constexpr std::string_view DIGIT_REASON = "must contain at least one digit";

struct SpecIdCase {
  std::string_view text;
  std::string_view reason;  // empty: accepted
};

TEST(SpecIdNew, AcceptsAndRejectsWithTheRightReason) {
  const SpecIdCase cases[] = {
      {"AUTH-1", ""},           {"A1-B", ""},
      {"LSP-HOVER-02", ""},     {"X-1-2-3", ""},
      {"AUTH-X", DIGIT_REASON}, {"A-B-C", DIGIT_REASON},
      {"AUTH1", PATTERN_REASON}, {"auth-1", PATTERN_REASON},
      {"Auth-1", PATTERN_REASON}, {"1AB-2", PATTERN_REASON},
      {"AUTH--1", PATTERN_REASON}, {"AUTH-1-", PATTERN_REASON},
      {"-AUTH-1", PATTERN_REASON}, {"AUTH_1", PATTERN_REASON},
      {"", PATTERN_REASON},       {"AUTH-1 ", PATTERN_REASON},
      {"AUTH-1\n", PATTERN_REASON}, {"AUTH-\xC3\x89""1", PATTERN_REASON},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = spec_id_new(c.text);
    // Accepted ids keep their exact text. A rejection carries the unchanged input in `value`, so
    // the error can name it.
    if (c.reason.empty()) {
      ASSERT_TRUE(id.has_value());
      EXPECT_EQ(id->text(), c.text);
    } else {
      ASSERT_FALSE(id.has_value());
      const auto* e = std::get_if<CoreError::InvalidSpecId>(&id.error().value);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->value, c.text);
      EXPECT_EQ(e->reason, c.reason);
    }
  }
}

// Ids have no length limit: the verdict of a long id is the verdict of its short form.
TEST(SpecIdNew, IdsOfAnyLength) {
  // For groups = 3, `digits` is "A-1-1-1" and `letters` is "A-B-B-B": the first is accepted, and
  // the second has the right shape but no digit. At 100 000 groups each string is 200 001 bytes.
  // Each bad form breaks the shape at the end, in the middle, by case, at the start, or with a
  // trailing blank, and must give the pattern reason.
  for (const std::size_t groups : {1, 10, 1000, 1600, 100000}) {
    std::string digits = "A";
    std::string letters = "A";
    for (std::size_t i = 0; i < groups; ++i) digits += "-1", letters += "-B";
    SCOPED_TRACE(groups);
    EXPECT_TRUE(spec_id_new(digits).has_value());
    EXPECT_EQ(std::get<CoreError::InvalidSpecId>(spec_id_new(letters).error().value).reason, DIGIT_REASON);
    for (const std::string& bad : {digits + "-", digits + "--1", digits + "a", "-" + digits, digits + " "}) {
      const auto id = spec_id_new(bad);
      ASSERT_FALSE(id.has_value());
      EXPECT_EQ(std::get<CoreError::InvalidSpecId>(id.error().value).reason, PATTERN_REASON);
    }
  }
}

// The shape test reads by hand what the pattern says.
QEL_REGEX_STATIC(SPEC_ID_PATTERN, "^[A-Z][A-Z0-9]*(?:-[A-Z0-9]+)+$")

TEST(SpecIdNew, ShapeIsThePatterns) {
  // The pieces mix valid letters, digits and dashes with characters the pattern refuses: lower
  // case, underscore, blank, newline and a two-byte É. Each string has 0 to 8 pieces, and the
  // fixed seed makes any failing string repeatable.
  static constexpr std::string_view PIECES[] = {"A", "Z", "AB", "0", "9", "-", "--", "a", "_", " ", "\n", "\u00c9"};
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(PIECES) - 1), length(0, 8);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    for (std::size_t k = length(rng); k > 0; --k) text += PIECES[piece(rng)];
    // `PrintToString` escapes control and non-ASCII bytes, so a failing string stays readable in
    // the output.
    ASSERT_EQ(is_spec_id_shaped(text), SPEC_ID_PATTERN().is_match(text)) << ::testing::PrintToString(text);
  }
}

TEST(SpecIdNew, MessageAndDisplay) {
  EXPECT_EQ(spec_id_new("AUTH-X").error().message(),
            "invalid spec id AUTH-X: must contain at least one digit");
  auto id = *spec_id_new("AUTH-1");
  // A width of 12 and a precision of 2 still print the whole id with no padding, so the formatter
  // ignores width and precision.
  EXPECT_EQ(fmt::format("[{:>12.2}]", id), "[AUTH-1]");
  EXPECT_EQ(spec_id_display(id), "AUTH-1");
}

TEST(GitShaNew, LengthAndAlphabet) {
  const std::pair<std::string, bool> cases[] = {
      {"0123abc", true},           {std::string(40, 'f'), true}, {"0123ab", false},
      {std::string(41, 'a'), false}, {"0123ABC", false},           {"0123abg", false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    auto sha = git_sha_new(text);
    EXPECT_EQ(sha.has_value(), ok);
    if (!ok) {
      // Every rejection gives the same reason text, whether the sha was too short, too long, upper
      // case, or held a non-hex letter.
      EXPECT_EQ(sha.error().message(),
                "invalid git sha " + text + ": expected 7..=40 lowercase hexadecimal characters");
    }
  }
}

TEST(SegmentIdNew, KebabCase) {
  for (std::string_view ok : {"a", "core", "core-parser", "a1", "a--b"}) {
    EXPECT_TRUE(segment_id_new(ok).has_value()) << ok;
  }
  // Long enough that the engine needs more than its default step budget to say no.
  const std::string long_tail = "a" + std::string(std::size_t{12} << 20, '-');
  EXPECT_TRUE(segment_id_new(long_tail + "b").has_value());
  EXPECT_FALSE(segment_id_new(long_tail).has_value());
  // "a--b" above is accepted because the middle class allows runs of dashes; only the first and
  // last characters are restricted.
  for (std::string_view bad : {"a-", "-a", "1a", "Core", "a_b", "", "a b"}) {
    auto id = segment_id_new(bad);
    ASSERT_FALSE(id.has_value()) << bad;
    EXPECT_EQ(id.error().message(),
              fmt::format("invalid segment id {}: expected kebab-case: ^[a-z]([a-z0-9-]*[a-z0-9])?$", bad));
  }
}

TEST(Ids, OrderByBytes) {
  auto a = *segment_id_new("a-b");
  auto b = *segment_id_new("a1");
  EXPECT_LT(a, b);  // '-' sorts before '1'
  EXPECT_EQ(*spec_id_new("AUTH-1"), *spec_id_new("AUTH-1"));
}

TEST(SpecIdNew, ConcurrentFirstUse) {
  constexpr int THREADS = 8;
  // The barrier releases all 8 threads together, so their first calls to `spec_id_new` overlap.
  // Clearing the jthread vector joins them before `ok` is read.
  std::barrier start(THREADS);
  std::vector<std::jthread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      if (spec_id_new("CONC-1").has_value()) ++ok;
    });
  }
  threads.clear();
  EXPECT_EQ(ok.load(), THREADS);
}

}  // namespace
}  // namespace qel
