/*
 * Re-serializes parsed simdjson values and decodes them into plain fields, reporting the first
 * failure together with where it sits. Each decode overload checks the element's type and writes
 * `out` only on success. On a mismatch it records a message through Context::fail, which keeps
 * only the first one and always returns false. Path links are built on the stack as decoding
 * descends, so to_string walks the parent pointers only when a message is actually made.
 * ObjectReader keeps the object and its path so that later member lookups can name where a failure
 * sits.
 */
#include "platform/json/read.hpp"

#include <utility>

#include "platform/json/write.hpp"

namespace qel::json {
namespace {

// Walks the element recursively and rebuilds it through Writer, so to_json yields compact text;
// the recursion is as deep as the value's nesting.
void write_value(Writer& w, Value v) {
  using simdjson::dom::element_type;
  switch (v.type()) {
    case element_type::ARRAY:
      w.begin_array();
      for (Value item : simdjson::dom::array(v)) write_value(w, item);
      w.end_array();
      break;
    case element_type::OBJECT:
      w.begin_object();
      for (auto field : simdjson::dom::object(v)) {
        w.key(field.key);
        write_value(w, field.value);
      }
      w.end_object();
      break;
    case element_type::INT64: w.number(std::int64_t(v)); break;
    case element_type::UINT64: w.number(std::uint64_t(v)); break;
    case element_type::DOUBLE: w.number(double(v)); break;
    case element_type::STRING: w.string(std::string_view(v)); break;
    case element_type::BOOL: w.boolean(bool(v)); break;
    case element_type::NULL_VALUE: w.null(); break;
  }
}

// Returns cx.fail's false so that callers can `return wrong_type(...)`, e.g. "invalid type:
// expected string, found integer".
bool wrong_type(Value v, const Path& path, Context& cx, std::string_view expected) {
  return cx.fail(path, "invalid type: expected " + std::string(expected) + ", found " +
                           std::string(type_name(v)));
}

// Integers of any JSON spelling that simdjson read as a whole number, range-checked.
template <class T>
bool decode_integer(Value v, const Path& path, Context& cx, T& out, std::string_view expected) {
  using simdjson::dom::element_type;
  bool in_range = false;
  // A DOUBLE such as 3.0 is a wrong type here, not out of range. With T = int32_t, the UINT64
  // value 5000000000 fails in_range and gives "invalid value: 5000000000 is out of range for a
  // 32-bit integer"; -1 read as INT64 fails the same way for uint32_t.
  if (v.type() == element_type::INT64) {
    in_range = std::in_range<T>(std::int64_t(v));
    if (in_range) out = static_cast<T>(std::int64_t(v));
  } else if (v.type() == element_type::UINT64) {
    in_range = std::in_range<T>(std::uint64_t(v));
    if (in_range) out = static_cast<T>(std::uint64_t(v));
  } else {
    return wrong_type(v, path, cx, expected);
  }
  if (in_range) return true;
  return cx.fail(path, "invalid value: " + to_json(v) + " is out of range for " +
                           std::string(expected));
}

}  // namespace

std::expected<Value, std::string> Parser::parse(std::string_view text) {
  Value value;
  // This overload lets simdjson copy the text into its own padded buffer; the result borrows the
  // parser's memory.
  const auto error = parser_.parse(text.data(), text.size()).get(value);
  if (error != simdjson::SUCCESS) return std::unexpected(std::string(simdjson::error_message(error)));
  return value;
}

std::expected<Value, std::string> Parser::parse_padded(std::string_view text) {
  Value value;
  // The false argument tells simdjson not to copy, so it reads up to PADDING bytes past the end of
  // `text`.
  const auto error = parser_.parse(text.data(), text.size(), false).get(value);
  if (error != simdjson::SUCCESS) return std::unexpected(std::string(simdjson::error_message(error)));
  return value;
}

std::string Path::to_string() const {
  // Recurses to the root first. Members join with '.', indices append "[n]", and the first member
  // after an empty root gets no dot: "params", "changes", 2, "uri" gives "params.changes[2].uri".
  std::string out = parent_ ? parent_->to_string() : std::string();
  if (is_index_) {
    out += '[';
    out += std::to_string(index_);
    out += ']';
  } else {
    if (!out.empty()) out += '.';
    out += name_;
  }
  return out;
}

bool Context::fail(const Path& path, std::string_view what) {
  // Only the first failure is kept; later calls still return false.
  if (!error_) error_ = std::string(what) + " at `" + path.to_string() + "`";
  return false;
}

std::string_view type_name(Value value) noexcept {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::ARRAY: return "array";
    case element_type::OBJECT: return "object";
    case element_type::INT64:
    case element_type::UINT64: return "integer";
    case element_type::DOUBLE: return "number";
    case element_type::STRING: return "string";
    case element_type::BOOL: return "boolean";
    case element_type::NULL_VALUE: return "null";
  }
  // Reached only for a type value outside the listed enumerators.
  return "value";
}

std::string to_json(Value value) {
  Writer w;
  write_value(w, value);
  return w.take();
}

bool decode(Value v, const Path& path, Context& cx, std::string& out) {
  std::string_view text;
  if (v.get_string().get(text) != simdjson::SUCCESS) return wrong_type(v, path, cx, "string");
  // The text is copied because the view points into the parser's memory; `out` is left untouched
  // on a type mismatch.
  out.assign(text);
  return true;
}

bool decode(Value v, const Path& path, Context& cx, bool& out) {
  if (v.get_bool().get(out) != simdjson::SUCCESS) return wrong_type(v, path, cx, "boolean");
  return true;
}

bool decode(Value v, const Path& path, Context& cx, std::int32_t& out) {
  return decode_integer(v, path, cx, out, "a 32-bit integer");
}

bool decode(Value v, const Path& path, Context& cx, std::int64_t& out) {
  return decode_integer(v, path, cx, out, "a 64-bit integer");
}

bool decode(Value v, const Path& path, Context& cx, std::uint32_t& out) {
  return decode_integer(v, path, cx, out, "an unsigned 32-bit integer");
}

// Accepts any type and never fails, so the path and context go unused.
bool decode(Value v, const Path&, Context&, Raw& out) {
  out.json = to_json(v);
  return true;
}

bool decode(Value v, const Path& path, Context& cx, std::nullptr_t& out) {
  if (!v.is_null()) return wrong_type(v, path, cx, "null");
  out = nullptr;
  return true;
}

// On a non-object, ok_ stays false and the failure is recorded; required() and optional() then
// return false without looking anything up.
ObjectReader::ObjectReader(Value v, const Path& path, Context& cx) : path_(path), cx_(cx) {
  if (v.get_object().get(object_) == simdjson::SUCCESS) {
    ok_ = true;
  } else {
    wrong_type(v, path, cx, "object");
  }
}

std::optional<Value> ObjectReader::find(std::string_view name) const {
  Value value;
  // A key that is absent gives nullopt, which required() reports as a missing field and optional()
  // treats as an empty value.
  if (object_.at_key(name).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

}  // namespace qel::json
