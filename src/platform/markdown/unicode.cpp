/*
 * Answers the character-class and case questions the reader asks. ASCII is decided inline, and
 * characters past ASCII are looked up by binary search in two sorted tables included at build
 * time. character_at and character_before decode the UTF-8 around a position. They give a line
 * feed past either end and NOT_A_CHARACTER for malformed bytes, so callers can classify any
 * position without bounds checks.
 */
#include "platform/markdown/unicode.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "platform/base/utf8.hpp"

namespace qel::markdown::detail {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range PUNCTUATION[] = {
#include "platform/markdown/punctuation.inc"
};

// Breaks the build when the included table is out of order, instead of letting lookups silently
// fail.
static_assert(std::ranges::is_sorted(PUNCTUATION, {}, &Range::first), "binary search needs the ranges in order");

struct CaseMapping {
  char32_t code_point;
  std::string_view text;
};

constexpr CaseMapping LABEL_CASE[] = {
#include "platform/markdown/casefold.inc"
};

static_assert(std::ranges::is_sorted(LABEL_CASE, {}, &CaseMapping::code_point),
              "binary search needs the code points in order");

}  // namespace

bool is_punctuation(char32_t c) noexcept {
  if (c < 0x80) {
    // The four ASCII punctuation blocks: "!" to "/", ":" to "@", "[" to "`", and "{" to "~".
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
  }
  // The last range starting at or before `c` is the only one that can hold it; `c` is punctuation
  // when it is no greater than that range's end.
  const auto* it = std::ranges::upper_bound(PUNCTUATION, c, {}, &Range::first);
  return it != std::begin(PUNCTUATION) && c <= std::prev(it)->last;
}

bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case 0xA0:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t character_before(std::string_view text, std::size_t i) noexcept {
  if (i == 0) return '\n';
  const auto last = static_cast<unsigned char>(text[i - 1]);
  if (last < 0x80) return last;
  std::size_t start = i - 1;
  while (start > 0 && i - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto ch = utf8::decode(text, start);
  // The decoded character must end exactly at `i`. A stray continuation byte, or a character cut
  // short, makes it NOT_A_CHARACTER.
  return ch && start + ch->length == i ? ch->code_point : NOT_A_CHARACTER;
}

char32_t character_at(std::string_view text, std::size_t i) noexcept {
  if (i >= text.size()) return '\n';
  const auto first = static_cast<unsigned char>(text[i]);
  if (first < 0x80) return first;
  const auto ch = utf8::decode(text, i);
  return ch ? ch->code_point : NOT_A_CHARACTER;
}

std::optional<std::string_view> label_case(char32_t c) noexcept {
  // Only an exact code-point match counts; characters missing from the table map to themselves.
  const auto* it = std::ranges::lower_bound(LABEL_CASE, c, {}, &CaseMapping::code_point);
  if (it != std::end(LABEL_CASE) && it->code_point == c) return it->text;
  return std::nullopt;
}

}  // namespace qel::markdown::detail
