/*
 * Decides what a YAML scalar's text stands for under YAML 1.2 plain-scalar rules: null words,
 * booleans, integers in bases 2, 8, 10 and 16, and floats. It also builds the text that error
 * messages show for them. describe() tries these in a fixed order (null, boolean, integer, float,
 * then string) for scalars typed by content. An integer keeps an exact 64-bit magnitude when it
 * fits; its decimal display is built separately so that even huge values can be named exactly.
 */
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
  // 99 is not below any base, so the `digit_value(c) >= base` test rejects every non-digit.
  return 99;
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Leading zeros followed by more digits make a string in YAML 1.2, not a number.
bool digits_but_not_number(std::string_view text) noexcept {
  // "007" and "-01" return true; "0", "0.5" and "10" return false.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.size() < 2 || text.front() != '0') return false;
  for (char c : text.substr(1)) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// How many digits of `base` one step of the conversion below takes: the most whose value, times
// a limb below 10^9, still fits in 64 bits.
std::size_t digits_per_step(int base) noexcept { return base == 16 ? 8 : base == 8 ? 10 : 32; }

// Significant digits of `base` in decimal, by schoolbook conversion into limbs of 10^9 several
// digits at a time.
std::string to_decimal(std::string_view digits, int base) {
  // Limbs hold base-10^9 digits, least significant first.
  std::vector<std::uint32_t> limbs{0};
  const std::size_t per_step = digits_per_step(base);
  // The first chunk takes the remainder so that all later chunks are full: 20 hex digits with 8
  // per step go in chunks of 4, 8 and 8.
  std::size_t step = digits.size() % per_step == 0 ? per_step : digits.size() % per_step;
  for (std::size_t i = 0; i < digits.size(); i += step, step = per_step) {
    std::uint64_t carry = 0;
    std::uint64_t factor = 1;
    for (char c : digits.substr(i, step)) {
      // `carry` starts as the chunk's value and `factor` becomes base^step. With a limb below 10^9
      // and a factor of at most 2^32, the product stays within 64 bits.
      carry = carry * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit_value(c));
      factor *= static_cast<std::uint64_t>(base);
    }
    for (auto& limb : limbs) {
      const std::uint64_t v = static_cast<std::uint64_t>(limb) * factor + carry;
      limb = static_cast<std::uint32_t>(v % 1000000000U);
      carry = v / 1000000000U;
    }
    for (; carry != 0; carry /= 1000000000U) limbs.push_back(static_cast<std::uint32_t>(carry % 1000000000U));
  }
  // The top limb is printed as is and the rest are padded to nine digits: limbs {5, 1} give
  // "1000000005".
  std::string out = std::to_string(limbs.back());
  for (auto it = limbs.rbegin() + 1; it != limbs.rend(); ++it) {
    const std::string part = std::to_string(*it);
    out.append(9 - part.size(), '0');
    out += part;
  }
  return out;
}

// The conversion takes time quadratic in the digits, so a value too large to convert keeps its
// base: the digits with their prefix still name it exactly.
std::string integer_display(std::string_view digits, int base) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Leading zeros are dropped, keeping one digit, so "000" shows as "0". A decimal value is
  // already in display form.
  if (base == 10) return std::string(digits);
  const int bits_per_digit = base == 16 ? 4 : base == 8 ? 3 : 1;
  // A value wider than MAX_CONVERTED_BITS keeps its base: hex digits count 4 bits each and binary
  // 1.
  if (digits.size() * static_cast<std::size_t>(bits_per_digit) > PlainInteger::MAX_CONVERTED_BITS) {
    return (base == 16 ? "0x" : base == 8 ? "0o" : "0b") + std::string(digits);
  }
  return to_decimal(digits, base);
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

// Parses an optional sign, an optional 0x/0o/0b prefix, then at least one digit of that base; the
// leading-zero rule applies only to decimals. "0x" alone is rejected, and "0x1F" gives magnitude
// 31 and display "31".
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
    // Stops before `magnitude * b + d` would pass UINT64_MAX. The magnitude is then left empty,
    // but the display is still exact.
    if (*magnitude > (UINT64_MAX - d) / b) {
      magnitude.reset();
      break;
    }
    *magnitude = *magnitude * b + d;
  }
  std::string display = integer_display(s, base);
  if (negative) display.insert(0, 1, '-');
  return PlainInteger{negative, magnitude, std::move(display)};
}

std::optional<double> parse_float(std::string_view text) {
  if (digits_but_not_number(text)) return std::nullopt;
  std::string_view s = text;
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    // Rejects a doubled sign such as "++1" or "+-1".
    if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;
  }
  if (s == ".inf" || s == ".Inf" || s == ".INF") return HUGE_VAL;
  // Negative infinity and NaN are matched on the unsigned-off text, so "+.nan" and "+-.inf" are
  // rejected while "+.inf" is accepted.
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
  // At least one mantissa digit is required: ".", "-." and "e5" are rejected.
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
  // Too large for a double, it is still a floating point number: infinity, as strtod gives it.
  return std::strtod(copy.c_str(), nullptr);
}

std::string float_display(double value) {
  // Examples: 0.0015 is "1.5e-03", giving digits "15" and exponent -3, hence "0.0015"; 123.45
  // gives digits "12345" split after three as "123.45"; 1e20 gives "1" padded with twenty zeros
  // and ".0".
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
  // The order decides overlaps: "true" is a boolean before a string, "1" is an integer before a
  // float, and only text that none of these accept is described as a string.
  if (node.resolved_by_content()) {
    if (node.is_null()) return "unit value";
    if (auto b = parse_bool(node.value)) return *b ? "boolean `true`" : "boolean `false`";
    if (auto i = parse_integer(node.value)) return "integer `" + i->display + "`";
    if (auto f = parse_float(node.value)) return "floating point `" + float_display(*f) + "`";
  }
  return "string " + utf8::quoted(node.value);
}

// Empty text counts as null only for a scalar typed by its content; a quoted "" stays a string.
bool Node::is_null() const noexcept { return resolved_by_content() && (value.empty() || is_null_word(value)); }

}  // namespace qel::yaml
