#pragma once
// A small JSON writer that produces compact text, byte for byte predictable.
//
// Strings are escaped minimally: '"', '\\' and control characters below U+0020 ("\n", "\r", "\t",
// "\b", "\f" by name, the rest as \u00XX); everything else, non-ASCII included, is written as is.
// Text that is not valid UTF-8 is written in its lossy form so the output always parses.
//
// Records encode themselves through free functions `void encode(Writer&, const T&)`, found by
// argument-dependent lookup; optionals, vectors and string-keyed maps are handled here.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::json {

class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // A member name; the next value written belongs to it.
  Writer& key(std::string_view name);

  Writer& string(std::string_view text);
  Writer& number(std::int64_t value);
  Writer& number(std::uint64_t value);
  Writer& number(double value);
  Writer& boolean(bool value);
  Writer& null();
  // Text that is already JSON (a value kept from a parsed message).
  Writer& raw(std::string_view json);

  // `name` then `value`, through encode().
  template <class T>
  Writer& member(std::string_view name, const T& value);
  // Like member(), but nothing at all when `value` is empty.
  template <class T>
  Writer& optional_member(std::string_view name, const std::optional<T>& value);

  // Room for `bytes` of text in all, so that writing that much allocates no more.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  [[nodiscard]] const std::string& text() const noexcept { return out_; }
  [[nodiscard]] std::string take() noexcept { return std::move(out_); }

 private:
  // ',' when a value was written last, else nothing ('\0').
  [[nodiscard]] char separator() const noexcept;
  void separate();
  // The separator, `text` as a string literal, then `trail` unless it is '\0'.
  void put_string(std::string_view text, char trail);
  std::string out_;
};

// The JSON string literal of `text`, quotes included.
[[nodiscard]] std::string quote(std::string_view text);

inline void encode(Writer& w, std::string_view v) { w.string(v); }
inline void encode(Writer& w, const std::string& v) { w.string(v); }
inline void encode(Writer& w, const char* v) { w.string(v); }
inline void encode(Writer& w, bool v) { w.boolean(v); }
inline void encode(Writer& w, std::int32_t v) { w.number(static_cast<std::int64_t>(v)); }
inline void encode(Writer& w, std::int64_t v) { w.number(v); }
inline void encode(Writer& w, std::uint32_t v) { w.number(static_cast<std::uint64_t>(v)); }
inline void encode(Writer& w, std::uint64_t v) { w.number(v); }
inline void encode(Writer& w, std::nullptr_t) { w.null(); }

template <class T>
void encode(Writer& w, const std::optional<T>& v);
template <class T>
void encode(Writer& w, const std::vector<T>& v);
template <class T>
void encode(Writer& w, const std::map<std::string, T>& v);

template <class T>
void encode(Writer& w, const std::optional<T>& v) {
  if (v) {
    encode(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void encode(Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const auto& item : v) encode(w, item);
  w.end_array();
}

template <class T>
void encode(Writer& w, const std::map<std::string, T>& v) {
  w.begin_object();
  for (const auto& [name, item] : v) {
    w.key(name);
    encode(w, item);
  }
  w.end_object();
}

template <class T>
Writer& Writer::member(std::string_view name, const T& value) {
  key(name);
  encode(*this, value);
  return *this;
}

template <class T>
Writer& Writer::optional_member(std::string_view name, const std::optional<T>& value) {
  if (value) member(name, *value);
  return *this;
}

// The compact JSON text of one value.
template <class T>
[[nodiscard]] std::string to_json(const T& value) {
  Writer w;
  encode(w, value);
  return w.take();
}

}  // namespace qel::json
