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

// Writes `text` at `p` as a string literal and gives the end of what it wrote, or nullptr when
// the text is not valid UTF-8. `p` has room for the worst case: six bytes for each byte of text
// and two quotes.
char* write_quoted(char* p, std::string_view text) noexcept {
  static constexpr char HEX[] = "0123456789abcdef";
  const auto copy = [&p](std::string_view bytes) {
    std::memcpy(p, bytes.data(), bytes.size());
    p += bytes.size();
  };
  *p++ = '"';
  std::size_t copied = 0;  // start of the bytes not yet copied
  for (std::size_t i = plain_run_end(text, 0); i < text.size(); i = plain_run_end(text, i)) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const auto decoded = utf8::decode(text, i);
      if (!decoded) return nullptr;
      i += decoded->length;  // copied with the run it stands in
      continue;
    }
    copy(text.substr(copied, i - copied));
    copied = ++i;
    switch (c) {
      case '"': copy("\\\""); break;
      case '\\': copy("\\\\"); break;
      case '\n': copy("\\n"); break;
      case '\r': copy("\\r"); break;
      case '\t': copy("\\t"); break;
      case '\b': copy("\\b"); break;
      case '\f': copy("\\f"); break;
      default:
        copy("\\u00");
        *p++ = HEX[c >> 4];
        *p++ = HEX[c & 0xF];
    }
  }
  copy(text.substr(copied));
  *p++ = '"';
  return p;
}

}  // namespace

char Writer::separator() const noexcept {
  if (out_.empty()) return '\0';
  const char last = out_.back();
  return last == '{' || last == '[' || last == ':' ? '\0' : ',';
}

void Writer::separate() {
  if (const char c = separator()) out_.push_back(c);
}

// The separator, the literal and what follows it go into the text in one step: an answer of
// several megabytes is made of millions of short strings.
void Writer::put_string(std::string_view text, char trail) {
  const char lead = separator();
  const std::size_t at = out_.size();
  bool valid = true;
  out_.resize_and_overwrite(at + 4 + 6 * text.size(), [&](char* data, std::size_t) noexcept {
    char* p = data + at;
    if (lead != '\0') *p++ = lead;
    p = write_quoted(p, text);
    valid = p != nullptr;
    if (!valid) return at;
    if (trail != '\0') *p++ = trail;
    return static_cast<std::size_t>(p - data);
  });
  // Text that is not UTF-8 goes out in its lossy form, so that the output always parses.
  if (!valid) put_string(utf8::lossy(text), trail);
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
  put_string(name, ':');
  return *this;
}

Writer& Writer::string(std::string_view text) {
  put_string(text, '\0');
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
