#include "core/model/ids.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

namespace qel {
namespace {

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

TEST(SpecIdNew, MessageAndDisplay) {
  EXPECT_EQ(spec_id_new("AUTH-X").error().message(),
            "invalid spec id AUTH-X: must contain at least one digit");
  auto id = *spec_id_new("AUTH-1");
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
      EXPECT_EQ(sha.error().message(),
                "invalid git sha " + text + ": expected 7..=40 lowercase hexadecimal characters");
    }
  }
}

TEST(SegmentIdNew, KebabCase) {
  for (std::string_view ok : {"a", "core", "core-parser", "a1", "a--b"}) {
    EXPECT_TRUE(segment_id_new(ok).has_value()) << ok;
  }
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
