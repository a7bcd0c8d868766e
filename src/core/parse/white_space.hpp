#pragma once
// White space as the repository's formats mean it: the characters of the Unicode White_Space
// property, not just ASCII blanks. Every trim in the markdown readers goes through here, so a
// no-break space or an ideographic space around a title is removed the same way everywhere.
#include <cstddef>
#include <string_view>

namespace qel {

// True for the 25 code points of the Unicode White_Space property.
[[nodiscard]] constexpr bool is_white_space(char32_t c) noexcept {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace white_space_detail {

// Length of the white-space character that starts at text[i], or 0 when there is none there.
// Malformed UTF-8 is simply not white space: trimming never reads past the text.
[[nodiscard]] constexpr std::size_t white_space_at(std::string_view text, std::size_t i) noexcept {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
  const std::size_t rest = text.size() - i;
  // Every non-ASCII white-space character is two bytes (C2 85, C2 A0) or three (E1/E2/E3 ..).
  if (b0 == 0xC2 && rest >= 2) {
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  }
  if ((b0 == 0xE1 || b0 == 0xE2 || b0 == 0xE3) && rest >= 3) {
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    const auto b2 = static_cast<unsigned char>(text[i + 2]);
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    const char32_t c = (char32_t{b0 & 0x0Fu} << 12) | (char32_t{b1 & 0x3Fu} << 6) | char32_t{b2 & 0x3Fu};
    return is_white_space(c) ? 3 : 0;
  }
  return 0;
}

}  // namespace white_space_detail

// `text` without its leading white space.
[[nodiscard]] constexpr std::string_view trim_start_white_space(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = white_space_detail::white_space_at(text, i);
    if (n == 0) break;
    i += n;
  }
  return text.substr(i);
}

// `text` without its trailing white space.
[[nodiscard]] constexpr std::string_view trim_end_white_space(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    const auto last = static_cast<unsigned char>(text[end - 1]);
    std::size_t n = 0;
    if (last < 0x80) {
      n = is_white_space(last) ? 1 : 0;
    } else if (end >= 2 && white_space_detail::white_space_at(text.substr(0, end), end - 2) == 2) {
      n = 2;
    } else if (end >= 3 && white_space_detail::white_space_at(text.substr(0, end), end - 3) == 3) {
      n = 3;
    }
    if (n == 0) break;
    end -= n;
  }
  return text.substr(0, end);
}

// `text` without its leading and trailing white space.
[[nodiscard]] constexpr std::string_view trim_white_space(std::string_view text) noexcept {
  return trim_end_white_space(trim_start_white_space(text));
}

}  // namespace qel
