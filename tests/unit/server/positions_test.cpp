#include "server/positions.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace qel::server {
namespace {

// "é" is 2 bytes / 1 unit, "€" 3 bytes / 1 unit, "😀" 4 bytes / 2 units.
constexpr std::string_view MIXED = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";

TEST(Positions, Utf16ToByte) {
  struct Case {
    std::string_view line;
    std::uint32_t units;
    std::size_t byte;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"", 3, 3},          // past the end keeps its excess
      {"abc", 2, 2},
      {"abc", 5, 5},
      {MIXED, 0, 0},
      {MIXED, 1, 1},       // before é
      {MIXED, 2, 3},       // before €
      {MIXED, 3, 6},       // before the emoji
      {MIXED, 4, 6},       // between its two halves: settles on the character's start
      {MIXED, 5, 10},      // before z
      {MIXED, 6, 11},      // end of line
      {MIXED, 8, 13},
      {"\xFF" "a", 1, 1},  // a stray byte is one unit
      {"\xE2\x82", 1, 1},  // a truncated sequence is one unit per byte
      {"\xE2\x82", 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_byte(c.line, c.units), c.byte) << c.line << " @" << c.units;
  }
}

TEST(Positions, ByteToUtf16) {
  struct Case {
    std::string_view line;
    std::size_t byte;
    std::uint32_t units;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"", 4, 4},
      {"abc", 3, 3},
      {MIXED, 1, 1},
      {MIXED, 3, 2},
      {MIXED, 6, 3},
      {MIXED, 10, 5},
      {MIXED, 11, 6},
      {MIXED, 14, 9},
      {MIXED, 2, 1},   // inside é: settles on its start
      {MIXED, 8, 3},   // inside the emoji
      {"\xFF" "a", 2, 2},
      {"ab", std::size_t{1} << 33, POSITION_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(byte_to_utf16(c.line, c.byte), c.units) << c.line << " @" << c.byte;
  }
}

TEST(Positions, RoundTripOnCharacterBoundaries) {
  for (std::uint32_t units : {0U, 1U, 2U, 3U, 5U, 6U, 7U}) {
    EXPECT_EQ(byte_to_utf16(MIXED, utf16_to_byte(MIXED, units)), units) << units;
  }
}

TEST(Positions, ColumnsConverterMatchesOneShotInAnyOrder) {
  Utf16Columns columns(MIXED);
  for (std::size_t byte : {0, 3, 6, 11, 14, 1, 10, 2, 0}) {
    EXPECT_EQ(columns(byte), byte_to_utf16(MIXED, byte)) << byte;
  }
}

TEST(Positions, ByteColumnFindsTheLineByTheLineRule) {
  const std::string_view text = "x\r\n\xC3\xA9 AB-1\n";
  EXPECT_EQ(byte_column(text, {1, 2}), 3U);
  EXPECT_EQ(byte_column(text, {0, 1}), 1U);
  EXPECT_EQ(byte_column(text, {7, 9}), 9U);  // no such line: passed through
}

TEST(Positions, SpanRangeConvertsAndCaps) {
  EXPECT_EQ(span_range(2, "\xC3\xA9 @spec AB-1", 9, 13), (Range{{2, 8}, {2, 12}}));
  EXPECT_EQ(span_range(std::size_t{1} << 32, "ab", 0, 2), (Range{{POSITION_MAX, 0}, {POSITION_MAX, 2}}));
}

TEST(Positions, WholeLineRange) {
  constexpr std::size_t TOP = POSITION_MAX;
  struct Case {
    std::size_t line;
    Range range;
  };
  const Case cases[] = {
      {0, {{0, 0}, {1, 0}}},
      {1, {{0, 0}, {1, 0}}},
      {7, {{6, 0}, {7, 0}}},
      {TOP, {{POSITION_MAX - 1, 0}, {POSITION_MAX, 0}}},
      {TOP + 1, {{POSITION_MAX, 0}, {POSITION_MAX, 0}}},
      {TOP + 2, {{0, 0}, {1, 0}}},  // n-1 does not fit in 32 bits
  };
  for (const auto& c : cases) EXPECT_EQ(whole_line_range(c.line), c.range) << c.line;
}

}  // namespace
}  // namespace qel::server
