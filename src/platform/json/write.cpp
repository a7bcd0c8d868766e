#include "platform/json/write.hpp"

#include <charconv>
#include <cmath>

#include "platform/base/utf8.hpp"

namespace qel::json {
namespace {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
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
  }
  out.append(text.substr(plain));
  out.push_back('"');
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
  if (utf8::is_valid(text)) {
    append_escaped(out_, text);
  } else {
    append_escaped(out_, utf8::lossy(text));
  }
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
