#pragma once
// Character references ("&amp;", "&#169;", "&#xA9;") resolved the way CommonMark resolves them in
// text: named ones from the HTML5 list, numeric ones to their code point, where zero, a surrogate
// or a value past U+10FFFF stands for U+FFFD. The inline parser finds a reference; this resolves it.
#include <array>
#include <string_view>

namespace qel::markdown {

// The UTF-8 text that the reference `ref` (from "&" to ";" inclusive) stands for. A name the list
// does not hold, or text that is no reference at all, stands for itself: `ref` comes back. A
// numeric reference's bytes are written into `scratch`, which the result then views.
[[nodiscard]] std::string_view resolve_character_reference(std::string_view ref,
                                                           std::array<char, 4>& scratch) noexcept;

}  // namespace qel::markdown
