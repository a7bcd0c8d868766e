/*
 * Resolves one character reference to UTF-8. Named references are found by binary search in a
 * constant table that is sorted by name. Numeric ones are built by adding up decimal or hex digits
 * into a code point, which is then encoded into the caller's four-byte buffer. Anything malformed
 * or unknown comes back unchanged, so a caller can tell whether it was resolved by checking where
 * the result points.
 */
#include "platform/markdown/entities.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace qel::markdown {
namespace {

struct Entity {
  std::string_view name;  // without "&" and ";"
  std::string_view text;
};

constexpr Entity ENTITIES[] = {
#include "platform/markdown/entities.inc"
};

// The lower_bound lookup in resolve_character_reference relies on this order, so a table out of
// order fails the build.
static_assert(std::ranges::is_sorted(ENTITIES, {}, &Entity::name), "binary search needs the names in order");

constexpr char32_t REPLACEMENT = 0xFFFD;

// Callers pass at most 0x10FFFF, so four bytes are enough. For example, U+00A9 is below 0x800 and
// gives the bytes 0xC2 0xA9.
std::string_view encode(char32_t c, std::array<char, 4>& out) noexcept {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return {out.data(), 1};
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return {out.data(), 2};
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return {out.data(), 3};
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return {out.data(), 4};
}

// Returns -1 for any byte that is not a digit of `base`. Letters are accepted only in base 16.
int digit_value(char ch, int base) noexcept {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (base == 16 && ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (base == 16 && ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view resolve_character_reference(std::string_view ref, std::array<char, 4>& scratch) noexcept {
  // Requiring at least three bytes means `body` is never empty, so calling body.front() is valid.
  // "&;" comes back as itself.
  if (ref.size() < 3 || ref.front() != '&' || ref.back() != ';') return ref;
  const std::string_view body = ref.substr(1, ref.size() - 2);
  if (body.front() != '#') {
    const auto* it = std::ranges::lower_bound(ENTITIES, body, {}, &Entity::name);
    return it != std::end(ENTITIES) && it->name == body ? it->text : ref;
  }
  std::string_view digits = body.substr(1);
  int base = 10;
  if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  // "&#;" and "&#x;" have no digits and stand for themselves.
  if (digits.empty()) return ref;
  // Digits past the largest code point only keep the value invalid; they never overflow it.
  char32_t value = 0;
  for (char ch : digits) {
    const int d = digit_value(ch, base);
    if (d < 0) return ref;
    if (value <= 0x10FFFF) value = value * static_cast<char32_t>(base) + static_cast<char32_t>(d);
  }
  // "&#0;" and "&#xD800;" both become U+FFFD, which encodes to the three bytes EF BF BD.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = REPLACEMENT;
  return encode(value, scratch);
}

}  // namespace qel::markdown
