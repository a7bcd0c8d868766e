#pragma once
// The character classes of CommonMark, for both halves of the reader: the ASCII ones that line
// starts, tags and references are made of, and those that reach past ASCII: punctuation and white
// space decide whether a run of "*" or "_" can open or close emphasis, and the case mapping
// decides which link labels match. Internal to the reader.
#include <cstddef>
#include <optional>
#include <string_view>

namespace qel::markdown::detail {

inline bool is_space_or_tab(char c) noexcept { return c == ' ' || c == '\t'; }
inline bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_ascii_alnum(char c) noexcept { return is_ascii_letter(c) || is_ascii_digit(c); }

// Stands for bytes that are no well-formed character: neither punctuation nor white space.
inline constexpr char32_t NOT_A_CHARACTER = 0x110000;

// ASCII punctuation or a character of the Unicode categories P and S.
[[nodiscard]] bool is_punctuation(char32_t c) noexcept;

// A character of the Unicode category Zs, or tab, line feed, form feed, carriage return.
[[nodiscard]] bool is_white_space(char32_t c) noexcept;

// The character that ends just before `text[i]`; a line feed when i is 0 (the start of a block
// counts as white space), NOT_A_CHARACTER when the bytes there are not a character.
[[nodiscard]] char32_t character_before(std::string_view text, std::size_t i) noexcept;

// The character starting at `text[i]`; a line feed when i is the end of the text.
[[nodiscard]] char32_t character_at(std::string_view text, std::size_t i) noexcept;

// The lower-then-upper case mapping of the non-ASCII character `c` as UTF-8 (full mappings: "ß"
// becomes "SS"); nothing when it maps to itself.
[[nodiscard]] std::optional<std::string_view> label_case(char32_t c) noexcept;

}  // namespace qel::markdown::detail
