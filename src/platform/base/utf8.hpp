#pragma once
// UTF-8 helpers shared by every layer: validation, lossy display and the quoted debug form.
#include <string>
#include <string_view>

namespace qel::utf8 {

// True when `bytes` is well-formed UTF-8 (SIMD-accelerated; runs on every scanned file).
[[nodiscard]] bool is_valid(std::string_view bytes) noexcept;

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD.
[[nodiscard]] std::string lossy(std::string_view bytes);

// The quoted debug form of a text: double quotes around it, backslash and double quote escaped,
// \t \r \n \0 as such, other control and non-printable characters as \u{hex}.
// Invalid UTF-8 bytes are shown as \x{hex} escapes.
[[nodiscard]] std::string quoted(std::string_view bytes);

}  // namespace qel::utf8
