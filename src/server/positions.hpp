#pragma once
// Positions at the protocol boundary.
//
// Below this module every column is a byte offset into a UTF-8 line. Editors count columns in
// UTF-16 code units (the protocol's default, and the only encoding we offer), so every column
// that arrives is turned into a byte offset here and every column that leaves is turned back.
// On ASCII text both counts agree. Every number sent out is held at POSITION_MAX.
//
// Conversion rules, both directions:
// - A character below U+10000 is one unit, any other is two (a surrogate pair).
// - A position past the end of the line stays past the end by the same excess: byte offset =
//   line length + (units - units of the whole line), and back.
// - A cut inside a character never fails: it settles on the start of that character. This hits a
//   UTF-16 column in the middle of a surrogate pair, or a byte offset inside a multi-byte sequence.
// - A byte that is not part of valid UTF-8 counts as one unit, as the U+FFFD an editor shows.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel::server {

inline constexpr std::uint32_t POSITION_MAX = 4294967295U;

// `n` held at POSITION_MAX.
[[nodiscard]] constexpr std::uint32_t cap_u32(std::size_t n) noexcept {
  return n > POSITION_MAX ? POSITION_MAX : static_cast<std::uint32_t>(n);
}

// A protocol position: 0-based line, column in UTF-16 units.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Range {
  Position start;
  Position end;
  friend bool operator==(const Range&, const Range&) = default;
};

// Byte offset in `line` of the column `units` counted in UTF-16 units.
[[nodiscard]] std::size_t utf16_to_byte(std::string_view line, std::uint32_t units) noexcept;

// UTF-16 column of byte offset `byte` in `line`, held at POSITION_MAX.
[[nodiscard]] std::uint32_t byte_to_utf16(std::string_view line, std::size_t byte) noexcept;

// The byte column of a protocol position in `text`: its line by the line rule, its character
// converted. When `text` has no such line the character is passed through unchanged; every
// caller answers "nothing here" for a missing line anyway.
[[nodiscard]] std::size_t byte_column(std::string_view text, Position position) noexcept;

// Converts byte offsets of one line to UTF-16 columns, cheaply for offsets given in ascending
// order (the order ids stand on a line): each call resumes where the last one stopped.
class Utf16Columns {
 public:
  explicit Utf16Columns(std::string_view line) noexcept : line_(line) {}
  [[nodiscard]] std::uint32_t operator()(std::size_t byte) noexcept;

 private:
  std::string_view line_;
  std::size_t byte_ = 0;     // a character boundary
  std::uint64_t units_ = 0;  // units before byte_
};

// The range of byte span [start, end) on the 0-based line `line_index` whose text is `line`.
[[nodiscard]] Range span_range(std::size_t line_index, std::string_view line, std::size_t start,
                               std::size_t end) noexcept;
// The same through the converter of that line: for the spans of one line taken in ascending
// order, as a line with many ids needs to stay linear.
[[nodiscard]] Range span_range(std::size_t line_index, Utf16Columns& columns, std::size_t start,
                               std::size_t end) noexcept;

// The range of a location that covers the 1-based line `line` whole with its line end:
// (n-1, 0) to (n, 0); the start is held at 0 for line 0 or when n-1 does not fit in 32 bits,
// the end at POSITION_MAX.
[[nodiscard]] Range whole_line_range(std::size_t line) noexcept;

}  // namespace qel::server
