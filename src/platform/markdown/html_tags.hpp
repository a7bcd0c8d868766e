#pragma once
// HTML tags as CommonMark reads them, for raw HTML inside a paragraph and for the HTML blocks that
// a lone tag opens. White space inside a tag is blanks and line ends ("\n": content lines are
// joined by it). Internal to the reader.
#include <cstddef>
#include <string_view>

namespace qel::markdown::detail {

// The end of the tag name starting at s[i], or npos when none starts there.
[[nodiscard]] std::size_t scan_tag_name(std::string_view s, std::size_t i) noexcept;
// The end of the complete open tag ("<a href='x' b>", "<br/>") starting at s[i] == '<', or npos.
[[nodiscard]] std::size_t scan_open_tag(std::string_view s, std::size_t i) noexcept;
// The end of the complete closing tag ("</a >") starting at s[i] == '<', or npos.
[[nodiscard]] std::size_t scan_closing_tag(std::string_view s, std::size_t i) noexcept;

}  // namespace qel::markdown::detail
