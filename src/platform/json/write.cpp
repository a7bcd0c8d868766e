#include "platform/json/write.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/base/utf8.hpp"

namespace qel::json {
namespace {

constexpr bool needs_a_look(unsigned char c) noexcept { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

// The end of the run of bytes from `i` on that go out as they are: plain ASCII with nothing to
// escape. Answers of several megabytes are mostly such runs, so they are scanned eight bytes at a
// time: for a word x of bytes below 0x80, (x - n * ONES) & ~x & HIGH is nonzero when some byte of
// x is below n, so a word with a byte below 0x20, a '"', a '\\' or a high bit stops the fast loop.
std::size_t plain_run_end(std::string_view text, std::size_t i) noexcept {
  constexpr std::uint64_t ONES = 0x0101010101010101U;
  constexpr std::uint64_t HIGH = 0x8080808080808080U;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    const std::uint64_t quote = w ^ (ONES * '"');
    const std::uint64_t slash = w ^ (ONES * '\\');
    const std::uint64_t flagged =
        ((w - ONES * 0x20) & ~w) | ((quote - ONES) & ~quote) | ((slash - ONES) & ~slash) | w;
    if ((flagged & HIGH) != 0) break;
  }
  while (i < text.size() && !needs_a_look(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// The length of the well-formed UTF-8 character at `i` (a lead byte of 0x80 or more), or 0.
std::size_t utf8_length_at(std::string_view text, std::size_t i) noexcept {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  unsigned char lo = 0x80U;
  unsigned char hi = 0xBFU;
  if (lead >= 0xC2U && lead <= 0xDFU) {
    len = 2;
  } else if (lead >= 0xE0U && lead <= 0xEFU) {
    len = 3;
    if (lead == 0xE0U) lo = 0xA0U;
    if (lead == 0xEDU) hi = 0x9FU;
  } else if (lead >= 0xF0U && lead <= 0xF4U) {
    len = 4;
    if (lead == 0xF0U) lo = 0x90U;
    if (lead == 0xF4U) hi = 0x8FU;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  if (second < lo || second > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0U) != 0x80U) return 0;
  }
  return len;
}

// Appends `text` as a string literal, checking its UTF-8 on the way; false (with `out` as it
// was) when the text is not valid UTF-8.
bool append_quoted(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  const std::size_t mark = out.size();
  out.push_back('"');
  std::size_t copied = 0;  // start of the bytes not yet copied
  for (std::size_t i = plain_run_end(text, 0); i < text.size(); i = plain_run_end(text, i)) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t len = utf8_length_at(text, i);
      if (len == 0) {
        out.resize(mark);
        return false;
      }
      i += len;  // copied with the run it stands in
      continue;
    }
    out.append(text.substr(copied, i - copied));
    copied = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
    }
    ++i;
  }
  out.append(text.substr(copied));
  out.push_back('"');
  return true;
}

}  // namespace

void Writer::separate() {
  if (out_.empty()) return;
  const char last = out_.back();
  if (last != '{' && last != '[' && last != ':') out_.push_back(',');
}

Writer& Writer::begin_object() {
  separate();
  out_.push_back('{');
  return *this;
}

Writer& Writer::end_object() {
  out_.push_back('}');
  return *this;
}

Writer& Writer::begin_array() {
  separate();
  out_.push_back('[');
  return *this;
}

Writer& Writer::end_array() {
  out_.push_back(']');
  return *this;
}

Writer& Writer::key(std::string_view name) {
  string(name);
  out_.push_back(':');
  return *this;
}

Writer& Writer::string(std::string_view text) {
  separate();
  if (!append_quoted(out_, text)) (void)append_quoted(out_, utf8::lossy(text));
  return *this;
}

Writer& Writer::number(std::int64_t value) {
  separate();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
  return *this;
}

Writer& Writer::number(std::uint64_t value) {
  separate();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
  return *this;
}

Writer& Writer::number(double value) {
  // JSON has no spelling for NaN or infinities.
  if (!std::isfinite(value)) return null();
  separate();
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
  return *this;
}

Writer& Writer::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  separate();
  out_.append(json);
  return *this;
}

std::string quote(std::string_view text) {
  Writer w;
  w.string(text);
  return w.take();
}

}  // namespace qel::json
