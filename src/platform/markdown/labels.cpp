// LinkLabels (inlines.hpp): labels kept in the form under which they match.
#include <string>
#include <string_view>

#include "platform/base/utf8.hpp"
#include "platform/markdown/inlines.hpp"
#include "platform/markdown/unicode.hpp"

namespace qel::markdown::detail {
namespace {

// String.prototype.trim()'s set: ECMAScript's WhiteSpace and LineTerminator.
bool is_trimmed(char32_t c) noexcept {
  return is_white_space(c) || c == '\v' || c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

bool is_collapsed(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Writes into `out` the form under which `label` (the text between the brackets, as written)
// matches: as the reference JavaScript implementation has it, so that the shared vectors hold.
// Trimmed of JavaScript's white space (which includes U+00A0 and U+FEFF), runs of spaces, tabs and
// line ends made one blank, every character through its lower-then-upper case mapping. Bytes that
// are no character are kept. Empty when the label is blank, which defines nothing.
void normalize_label(std::string_view label, std::string& out) {
  out.clear();
  std::size_t begin = 0;
  std::size_t end = label.size();
  while (begin < end) {
    const char32_t c = character_at(label, begin);
    if (!is_trimmed(c)) break;
    begin += c < 0x80 ? 1 : utf8::decode(label, begin)->length;
  }
  while (end > begin) {
    const char32_t c = character_before(label, end);
    if (!is_trimmed(c)) break;
    end -= c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  std::size_t i = begin;
  while (i < end) {
    const auto byte = static_cast<unsigned char>(label[i]);
    if (is_collapsed(label[i])) {
      while (i < end && is_collapsed(label[i])) ++i;
      out += ' ';
    } else if (byte < 0x80) {
      out += static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
      ++i;
    } else if (const auto ch = utf8::decode(label, i)) {
      const auto mapped = label_case(ch->code_point);
      out += mapped ? *mapped : label.substr(i, ch->length);
      i += ch->length;
    } else {
      out += label[i];
      ++i;
    }
  }
}

}  // namespace

bool LinkLabels::add(std::string_view label) {
  std::string key;
  normalize_label(label, key);
  if (key.empty()) return false;
  labels_.insert(std::move(key));
  return true;
}

bool LinkLabels::contains(std::string_view label) const {
  if (labels_.empty()) return false;
  // One buffer per thread: a lookup per link in a long document allocates once.
  thread_local std::string key;
  normalize_label(label, key);
  return !key.empty() && labels_.contains(key);
}

}  // namespace qel::markdown::detail
