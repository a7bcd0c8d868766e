#pragma once
// What a line's start says about blocks: the scanners the block parser tries on each line, from
// the line's first non-blank character. Each looks at one line only and never past it. Internal
// to the reader.
#include <cstddef>
#include <string_view>

#include "platform/markdown/unicode.hpp"

namespace qel::markdown::detail {

// `s` without the spaces and tabs at its end.
[[nodiscard]] std::string_view trim_end(std::string_view s) noexcept;
// `s` without the spaces and tabs at both ends.
[[nodiscard]] std::string_view trim(std::string_view s) noexcept;

// "#" to "######" then a blank or the line's end: the level, and in `content` the heading's text
// without its optional closing sequence, trimmed. 0 when `s` opens no heading.
[[nodiscard]] int atx_heading(std::string_view s, std::string_view& content) noexcept;

// A line of "=" (level 1) or "-" (level 2) with nothing after it but blanks; 0 otherwise.
[[nodiscard]] int setext_underline(std::string_view s) noexcept;

// The length of the opening code fence `s` starts with ("```" or "~~~" or longer; a backtick
// fence's info string holds no backtick); 0 when none.
[[nodiscard]] std::size_t opening_fence(std::string_view s) noexcept;

// Whether `s` closes a fence of `length` characters `fence`: at least as many, then only blanks.
[[nodiscard]] bool closing_fence(std::string_view s, char fence, std::size_t length) noexcept;

// The kind (1 to 7) of HTML block that `s` opens, or 0. Kind 7 (any complete tag alone on its
// line) cannot interrupt a paragraph; the caller decides that.
[[nodiscard]] int html_block_start(std::string_view s) noexcept;

// Whether a line holding `s` ends an HTML block of kind 1 to 5 (kinds 6 and 7 end at a blank line).
[[nodiscard]] bool html_block_ends(int kind, std::string_view s) noexcept;

struct ListMarker {
  std::size_t length = 0;  // "-", "*", "+", or 1 to 9 digits and "." or ")"; 0 when no marker
  bool ordered = false;
  bool starts_at_one = false;  // an ordered marker numbered 1
};
// The list marker at the start of `s`, which must be followed by a blank or the line's end.
[[nodiscard]] ListMarker list_marker(std::string_view s) noexcept;

// ---- tables ----

// Calls on_cell(raw) for each cell of a table row (the line from its first non-blank character):
// split at every pipe that no backslash escapes, an opening and a closing pipe dropping no cell.
// Cells come untrimmed. Returns the number of cells.
template <class OnCell>
std::size_t for_each_cell(std::string_view row, OnCell&& on_cell);

// The number of cells of a delimiter row ("| :-- | --: |", "-|-"), or 0 when `s` is none.
[[nodiscard]] std::size_t delimiter_row_cells(std::string_view s) noexcept;

// The number of cells of a row, as for_each_cell splits it.
[[nodiscard]] std::size_t row_cells(std::string_view row) noexcept;

template <class OnCell>
std::size_t for_each_cell(std::string_view row, OnCell&& on_cell) {
  row = trim_end(row);
  std::size_t begin = 0;
  std::size_t end = row.size();
  if (begin < end && row[begin] == '|') ++begin;
  // A closing pipe counts only when no backslash escapes it.
  if (end > begin && row[end - 1] == '|') {
    std::size_t backslashes = 0;
    while (end - 1 - backslashes > begin && row[end - 2 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) --end;
  }
  std::size_t cells = 0;
  std::size_t start = begin;
  for (std::size_t i = begin; i < end; ++i) {
    if (row[i] == '\\') {
      ++i;  // whatever follows is escaped, a pipe or another backslash
    } else if (row[i] == '|') {
      on_cell(row.substr(start, i - start));
      ++cells;
      start = i + 1;
    }
  }
  on_cell(row.substr(start, end - start));
  return cells + 1;
}

}  // namespace qel::markdown::detail
