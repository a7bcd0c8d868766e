#pragma once
// What a plain scalar is under YAML 1.2's core schema, and how a node is named in
// "invalid type" messages.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/yaml/yaml.hpp"

namespace qel::yaml {

// "~", "null", "Null" or "NULL".
[[nodiscard]] bool is_null_word(std::string_view text) noexcept;

// "true", "True", "TRUE", "false", "False" or "FALSE".
[[nodiscard]] std::optional<bool> parse_bool(std::string_view text) noexcept;

// An optional sign ("+" or "-"), then decimal digits without a leading zero (unless the digit is
// alone), or "0x", "0o" or "0b" and hexadecimal, octal or binary digits. Any size.
struct PlainInteger {
  // A hexadecimal, octal or binary value written with more significant digits than fit in this
  // many bits (16,384 hexadecimal, 21,845 octal or 65,536 binary ones) is not converted to decimal.
  static constexpr std::size_t MAX_CONVERTED_BITS = 65536;

  bool negative = false;                   // written with "-", "-0" included
  std::optional<std::uint64_t> magnitude;  // none beyond 64 bits
  // How messages name the value: in decimal, with "-" when written with it; a value too long to
  // convert keeps its prefix and digits instead. Leading zeros and "+" are dropped either way.
  std::string display;
};
[[nodiscard]] std::optional<PlainInteger> parse_integer(std::string_view text);

// A number with a fraction or an exponent (decimal digits with a leading zero excluded), infinite
// when too large for a double, or one of the words ".inf", "-.inf", ".nan" in their three
// spellings. Only meaningful for a text that parse_integer rejected.
[[nodiscard]] std::optional<double> parse_float(std::string_view text);

// The shortest text that reads back as `value`, never in exponent form, and with ".0" added
// when it has no fraction: 2.0, 100000.0, 0.001, inf, -inf, NaN.
[[nodiscard]] std::string float_display(double value);

// How "invalid type" names what it found: "unit value", "boolean `true`", "integer `2`",
// "floating point `2.0`", "string \"x\"", "map" or "sequence".
[[nodiscard]] std::string describe(const Node& node);

}  // namespace qel::yaml
