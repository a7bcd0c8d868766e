#pragma once
// UTF-8 helpers shared by every layer: validation, lossy display and the quoted debug form.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qel::utf8 {

// One character as it stands in the bytes.
struct Char {
  char32_t code_point;
  std::size_t length;  // 1 to 4 bytes
};

// The character starting at `bytes[i]` (i < bytes.size()), or nothing when the bytes there are
// not a well-formed one: a stray continuation byte, an overlong form, a surrogate, a value past
// U+10FFFF, or a sequence cut by the end of `bytes`.
[[nodiscard]] std::optional<Char> decode(std::string_view bytes, std::size_t i) noexcept;

// True when `bytes` is well-formed UTF-8 (SIMD-accelerated; runs on every scanned file).
[[nodiscard]] bool is_valid(std::string_view bytes) noexcept;

// Validation of bytes that arrive in pieces cut anywhere, even inside a character: files read in
// chunks fail at their first bad chunk instead of after being read whole.
class StreamValidator {
 public:
  // False once the bytes fed so far hold a sequence that is not UTF-8. A character cut at the end
  // of `piece` is judged when the next piece completes it.
  [[nodiscard]] bool feed(std::string_view piece) noexcept;
  // True when the stream did not stop inside a character.
  [[nodiscard]] bool finish() const noexcept { return carry_size_ == 0; }

 private:
  std::array<char, 4> carry_{};
  std::size_t carry_size_ = 0;
};

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD.
[[nodiscard]] std::string lossy(std::string_view bytes);

// The quoted debug form of a text: double quotes around it, backslash and double quote escaped,
// \t \r \n \0 as such, other control and non-printable characters as \u{hex}.
// Invalid UTF-8 bytes are shown as \x{hex} escapes.
[[nodiscard]] std::string quoted(std::string_view bytes);

}  // namespace qel::utf8
