/*
 * These are UTF-8 helpers. Validation goes through simdjson; decode is strict; lossy replaces each
 * maximal ill-formed subsequence with U+FFFD; quoted gives an escaped debug form. StreamValidator
 * checks text arriving in pieces by carrying an incomplete trailing sequence into the next piece.
 * decode and ill_formed_length share the same lead-byte ranges and first-continuation limits,
 * which exclude overlong forms, surrogates and code points above U+10FFFF.
 */
#include "platform/base/utf8.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace qel::utf8 {
namespace {

// Length of the maximal ill-formed prefix at `i` (at least one byte), per the Unicode
// recommendation that a replacement character stands for each such subsequence.
std::size_t ill_formed_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // Leads C0, C1 and F5 upward start no valid sequence and count as one-byte errors below.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    // Only the first continuation byte is narrowed: at least A0 after E0 rules out overlong forms,
    // at most 9F after ED rules out surrogates.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  while (k < need && i + k < s.size()) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) break;
    lo = 0x80, hi = 0xBF;
    ++k;
  }
  // For bytes E2 82 41, k reaches 2 and stops at 41, so the two bytes become one replacement and
  // 41 is decoded next.
  return k;
}

// The caller passes a scalar value; U+00E9 gives C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_hex_escape(std::string& out, char kind, std::uint32_t value) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  // Digits are produced least significant first and written in reverse; the do-while makes 0 print
  // "0". Byte FF becomes \x{ff}.
  do {
    buf[n++] = DIGITS[value & 0xF];
    value >>= 4;
  } while (value != 0);
  out += '\\';
  out += kind;
  out += '{';
  while (n > 0) out += buf[--n];
  out += '}';
}

// Characters the debug form escapes beyond the named ones: controls, format characters
// and separators other than the plain blank. A small table keeps this dependency-free.
bool needs_escape(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case 0xAD: case 0x61C: case 0x180E: case 0x200B: case 0x200C: case 0x200D: case 0x200E:
    case 0x200F: case 0x2028: case 0x2029: case 0x202A: case 0x202B: case 0x202C: case 0x202D:
    case 0x202E: case 0x2060: case 0x2061: case 0x2062: case 0x2063: case 0x2064: case 0xFEFF:
      return true;
    default:
      return (cp >= 0x2066 && cp <= 0x206F) || (cp >= 0xFFF9 && cp <= 0xFFFB) ||
             (cp >= 0xE0000 && cp <= 0xE007F);
  }
}

}  // namespace

std::optional<Char> decode(std::string_view s, std::size_t i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Precondition: i < s.size().
  if (b0 < 0x80) return Char{b0, 1};
  std::size_t len;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the first continuation byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return std::nullopt;
  }
  // A sequence cut short by the end of s is undecodable rather than read past the end.
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) return std::nullopt;
    lo = 0x80, hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return Char{cp, len};
}

bool is_valid(std::string_view bytes) noexcept {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::string lossy(std::string_view bytes) {
  if (is_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (auto d = decode(bytes, i)) {
      out.append(bytes.substr(i, d->length));
      i += d->length;
    } else {
      out += "\xEF\xBF\xBD";
      i += ill_formed_length(bytes, i);
    }
  }
  return out;
}

std::string quoted(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto d = decode(bytes, i);
    if (!d) {
      // Each undecodable byte is escaped on its own, unlike lossy, which replaces a maximal run
      // with one character.
      append_hex_escape(out, 'x', static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    switch (d->code_point) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (needs_escape(d->code_point)) {
          append_hex_escape(out, 'u', d->code_point);
        } else {
          // decode accepts only shortest forms, so re-encoding gives back the input bytes.
          append_utf8(out, d->code_point);
        }
    }
    i += d->length;
  }
  out += '"';
  return out;
}

namespace {

// Bytes of the sequence that `lead` begins; 1 for ASCII and for bytes that validation rejects.
std::size_t sequence_length(unsigned char lead) noexcept {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

bool StreamValidator::feed(std::string_view piece) noexcept {
  if (carry_size_ > 0) {
    // carry_ holds the first bytes of a sequence cut at the previous piece's end. For a 3-byte
    // lead with one byte carried, need is 2.
    const std::size_t need = sequence_length(static_cast<unsigned char>(carry_[0])) - carry_size_;
    const std::size_t take = std::min(need, piece.size());
    std::memcpy(carry_.data() + carry_size_, piece.data(), take);
    carry_size_ += take;
    piece.remove_prefix(take);
    // The piece ran out before the sequence was complete; keep carrying and report no failure yet.
    if (take < need) return true;
    if (!is_valid({carry_.data(), carry_size_})) return false;
    carry_size_ = 0;
  }
  std::size_t cut = piece.size();
  // Looks back at most three bytes for the last lead. If its sequence needs more bytes than
  // remain, those bytes are carried. A piece ending E2 82 stops at back 2, length 3 > 2, so both
  // bytes are carried.
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, piece.size()); ++back) {
    const auto b = static_cast<unsigned char>(piece[piece.size() - back]);
    if ((b & 0xC0) != 0x80) {
      if (sequence_length(b) > back) cut = piece.size() - back;
      break;
    }
  }
  if (!is_valid(piece.substr(0, cut))) return false;
  // Carried bytes are checked only once a later feed completes them, so feed alone never reports a
  // sequence left unfinished at the stream's end.
  carry_size_ = piece.size() - cut;
  std::memcpy(carry_.data(), piece.data() + cut, carry_size_);
  return true;
}

}  // namespace qel::utf8
