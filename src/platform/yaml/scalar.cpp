#include "platform/yaml/scalar.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/base/utf8.hpp"

namespace qel::yaml {
namespace {

int digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Leading zeros followed by more digits make a string in YAML 1.2, not a number.
bool digits_but_not_number(std::string_view text) noexcept {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.size() < 2 || text.front() != '0') return false;
  for (char c : text.substr(1)) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Digits of `base` in decimal. Long runs stay as written: converting them costs quadratic time
// for a message nobody reads that closely.
std::string to_decimal(std::string_view digits, int base) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (base == 10 || digits.size() > 256) return std::string(digits);
  // Little-endian limbs of 10^9.
  std::vector<std::uint32_t> limbs{0};
  for (char c : digits) {
    std::uint64_t carry = static_cast<std::uint64_t>(digit_value(c));
    for (auto& limb : limbs) {
      const std::uint64_t v = static_cast<std::uint64_t>(limb) * static_cast<std::uint64_t>(base) + carry;
      limb = static_cast<std::uint32_t>(v % 1000000000U);
      carry = v / 1000000000U;
    }
    if (carry != 0) limbs.push_back(static_cast<std::uint32_t>(carry));
  }
  std::string out = std::to_string(limbs.back());
  for (auto it = limbs.rbegin() + 1; it != limbs.rend(); ++it) {
    const std::string part = std::to_string(*it);
    out.append(9 - part.size(), '0');
    out += part;
  }
  return out;
}

}  // namespace

bool is_null_word(std::string_view text) noexcept {
  return text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::optional<bool> parse_bool(std::string_view text) noexcept {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

std::optional<PlainInteger> parse_integer(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.starts_with("0x")) {
    base = 16;
  } else if (s.starts_with("0o")) {
    base = 8;
  } else if (s.starts_with("0b")) {
    base = 2;
  }
  if (base != 10) s.remove_prefix(2);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (digit_value(c) >= base) return std::nullopt;
  }
  if (base == 10 && digits_but_not_number(s)) return std::nullopt;

  std::optional<std::uint64_t> magnitude = 0;
  for (char c : s) {
    const auto d = static_cast<std::uint64_t>(digit_value(c));
    const auto b = static_cast<std::uint64_t>(base);
    if (*magnitude > (UINT64_MAX - d) / b) {
      magnitude.reset();
      break;
    }
    *magnitude = *magnitude * b + d;
  }
  std::string decimal = to_decimal(s, base);
  if (decimal == "0") negative = false;
  if (negative) decimal.insert(0, 1, '-');
  return PlainInteger{negative, magnitude, std::move(decimal)};
}

std::optional<double> parse_float(std::string_view text) {
  if (digits_but_not_number(text)) return std::nullopt;
  std::string_view s = text;
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;
  }
  if (s == ".inf" || s == ".Inf" || s == ".INF") return HUGE_VAL;
  if (text == "-.inf" || text == "-.Inf" || text == "-.INF") return -HUGE_VAL;
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::nan("");

  // [-] (digits [. digits?] | . digits) ([eE] [+-]? digits)?
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  std::size_t mantissa_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  // The grammar above is a subset of strtod's, and the process never changes the C locale.
  const std::string copy(s);
  const double value = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::string float_display(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The shortest round-trip digits come in exponent form; lay them out without the exponent.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.starts_with('-')) {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  if (exponent >= 0) {
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, int_len);
      out += '.';
      out += digits.substr(int_len);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case NodeKind::Sequence:
      return "sequence";
    case NodeKind::Mapping:
      return "map";
    default:
      break;
  }
  if (node.resolved_by_content()) {
    if (node.is_null()) return "unit value";
    if (auto b = parse_bool(node.value)) return *b ? "boolean `true`" : "boolean `false`";
    if (auto i = parse_integer(node.value)) return "integer `" + i->decimal + "`";
    if (auto f = parse_float(node.value)) return "floating point `" + float_display(*f) + "`";
  }
  return "string " + utf8::quoted(node.value);
}

bool Node::is_null() const noexcept { return resolved_by_content() && (value.empty() || is_null_word(value)); }

}  // namespace qel::yaml
