#pragma once
// Reading JSON with simdjson's DOM parser, and decoding values into plain records.
//
// A record decodes through a free function `bool decode(Value, const Path&, Context&, T&)`, found
// by argument-dependent lookup; this header provides it for strings, booleans, integers,
// optionals, vectors and raw values. ObjectReader maps an object's members onto a record's fields:
// unknown members are ignored, a missing required member or a value of the wrong type fails with
// a message that names where it sits ("missing field `uri` at `params.textDocument`").
#include <simdjson.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/write.hpp"

namespace qel::json {

using Value = simdjson::dom::element;

// One reusable parser. A parsed value borrows the parser's memory: it is valid until the next
// call of parse() and must not outlive the parser.
class Parser {
 public:
  // The parsed value, or simdjson's reason why the text is no JSON.
  [[nodiscard]] std::expected<Value, std::string> parse(std::string_view text);

  // How many readable bytes must follow a text given to parse_padded().
  static constexpr std::size_t PADDING = simdjson::SIMDJSON_PADDING;
  // The same for a text followed by at least PADDING readable bytes, read where it lies rather
  // than copied into the parser's own padded buffer first.
  [[nodiscard]] std::expected<Value, std::string> parse_padded(std::string_view text);

 private:
  simdjson::dom::parser parser_;
};

// Where a value sits, as a chain of links that live on the decoding stack.
class Path {
 public:
  explicit Path(std::string_view root) : name_(root) {}
  Path(const Path& parent, std::string_view member) : parent_(&parent), name_(member) {}
  Path(const Path& parent, std::size_t index) : parent_(&parent), index_(index), is_index_(true) {}
  Path(const Path&) = delete;
  Path& operator=(const Path&) = delete;

  // "params.changes[2].uri"
  [[nodiscard]] std::string to_string() const;

 private:
  const Path* parent_ = nullptr;
  std::string_view name_;
  std::size_t index_ = 0;
  bool is_index_ = false;
};

// Collects the first failure of one decoding run.
class Context {
 public:
  // Records "{what} at `{path}`" unless a failure is already recorded; always returns false.
  bool fail(const Path& path, std::string_view what);
  [[nodiscard]] const std::optional<std::string>& error() const noexcept { return error_; }

 private:
  std::optional<std::string> error_;
};

// A value's type as the messages name it: "null", "boolean", "integer", "number", "string",
// "array", "object".
[[nodiscard]] std::string_view type_name(Value value) noexcept;

// The compact JSON text of a parsed value.
[[nodiscard]] std::string to_json(Value value);

// A parsed value kept as its JSON text (parameters or results that are passed on unread).
struct Raw {
  std::string json;
};
inline void encode(Writer& w, const Raw& value) { w.raw(value.json); }

bool decode(Value v, const Path& path, Context& cx, std::string& out);
bool decode(Value v, const Path& path, Context& cx, bool& out);
bool decode(Value v, const Path& path, Context& cx, std::int32_t& out);
bool decode(Value v, const Path& path, Context& cx, std::int64_t& out);
bool decode(Value v, const Path& path, Context& cx, std::uint32_t& out);
bool decode(Value v, const Path& path, Context& cx, Raw& out);
// The JSON null and nothing else (the result of a request that answers with no value).
bool decode(Value v, const Path& path, Context& cx, std::nullptr_t& out);

// null decodes to an empty optional.
template <class T>
bool decode(Value v, const Path& path, Context& cx, std::optional<T>& out);
template <class T>
bool decode(Value v, const Path& path, Context& cx, std::vector<T>& out);

// Maps an object's members onto fields. Construct it, test it, then read members in any order.
class ObjectReader {
 public:
  ObjectReader(Value v, const Path& path, Context& cx);
  explicit operator bool() const noexcept { return ok_; }

  // A member that must be present (null counts as present: the field's decoder decides).
  template <class T>
  bool required(std::string_view name, T& out);
  // A member that may be absent or null.
  template <class T>
  bool optional(std::string_view name, std::optional<T>& out);

 private:
  [[nodiscard]] std::optional<Value> find(std::string_view name) const;

  simdjson::dom::object object_;
  const Path& path_;
  Context& cx_;
  bool ok_ = false;
};

template <class T>
bool decode(Value v, const Path& path, Context& cx, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  T value{};
  if (!decode(v, path, cx, value)) return false;
  out = std::move(value);
  return true;
}

template <class T>
bool decode(Value v, const Path& path, Context& cx, std::vector<T>& out) {
  simdjson::dom::array array;
  if (v.get_array().get(array) != simdjson::SUCCESS) {
    return cx.fail(path, std::string("invalid type: expected array, found ") +
                             std::string(type_name(v)));
  }
  out.clear();
  out.reserve(array.size());
  std::size_t index = 0;
  for (Value item : array) {
    const Path item_path(path, index++);
    T value{};
    if (!decode(item, item_path, cx, value)) return false;
    out.push_back(std::move(value));
  }
  return true;
}

template <class T>
bool ObjectReader::required(std::string_view name, T& out) {
  if (!ok_) return false;
  const auto value = find(name);
  if (!value) {
    ok_ = false;
    return cx_.fail(path_, "missing field `" + std::string(name) + "`");
  }
  const Path member_path(path_, name);
  ok_ = decode(*value, member_path, cx_, out);
  return ok_;
}

template <class T>
bool ObjectReader::optional(std::string_view name, std::optional<T>& out) {
  if (!ok_) return false;
  const auto value = find(name);
  if (!value) {
    out.reset();
    return true;
  }
  const Path member_path(path_, name);
  ok_ = decode(*value, member_path, cx_, out);
  return ok_;
}

// Decodes a whole value into `out`; the error is the first failure's message.
template <class T>
[[nodiscard]] std::expected<void, std::string> decode_value(Value v, std::string_view root, T& out) {
  Context cx;
  const Path path(root);
  if (decode(v, path, cx, out)) return {};
  return std::unexpected(cx.error().value_or("invalid value"));
}

}  // namespace qel::json
