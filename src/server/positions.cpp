#include "server/positions.hpp"

#include "core/parse/lines.hpp"
#include "platform/base/utf8.hpp"

namespace qel::server {
namespace {

struct Step {
  std::size_t bytes;   // length of the character at the offset
  std::uint32_t units;  // its UTF-16 length
};

// The character starting at `i` (i < line.size()). An ill-formed sequence yields its first byte
// alone as one unit, like the replacement character a decoder puts in its place.
Step step_at(std::string_view line, std::size_t i) noexcept {
  const auto c = utf8::decode(line, i);
  if (!c) return {1, 1};
  return {c->length, c->length == 4 ? 2U : 1U};
}

}  // namespace

std::size_t utf16_to_byte(std::string_view line, std::uint32_t units) noexcept {
  std::size_t i = 0;
  std::uint64_t seen = 0;
  while (i < line.size()) {
    if (seen == units) return i;
    const Step s = step_at(line, i);
    // A column between the two halves of a surrogate pair settles on the pair's character.
    if (seen + s.units > units) return i;
    seen += s.units;
    i += s.bytes;
  }
  return line.size() + static_cast<std::size_t>(units - seen);
}

std::uint32_t Utf16Columns::operator()(std::size_t byte) noexcept {
  if (byte < byte_) {
    byte_ = 0;
    units_ = 0;
  }
  while (byte_ < line_.size() && byte_ < byte) {
    const Step s = step_at(line_, byte_);
    if (byte_ + s.bytes > byte) break;  // inside a character: settle on its start
    byte_ += s.bytes;
    units_ += s.units;
  }
  std::uint64_t units = units_;
  if (byte > line_.size()) units += byte - line_.size();
  return units > POSITION_MAX ? POSITION_MAX : static_cast<std::uint32_t>(units);
}

std::uint32_t byte_to_utf16(std::string_view line, std::size_t byte) noexcept {
  return Utf16Columns(line)(byte);
}

std::size_t byte_column(std::string_view text, Position position) noexcept {
  const auto line = line_at_index(text, position.line);
  return line ? utf16_to_byte(*line, position.character) : position.character;
}

Range span_range(std::size_t line_index, std::string_view line, std::size_t start,
                 std::size_t end) noexcept {
  Utf16Columns columns(line);
  return span_range(line_index, columns, start, end);
}

Range span_range(std::size_t line_index, Utf16Columns& columns, std::size_t start, std::size_t end) noexcept {
  const std::uint32_t l = cap_u32(line_index);
  const std::uint32_t s = columns(start);
  return Range{{l, s}, {l, columns(end)}};
}

Range whole_line_range(std::size_t line) noexcept {
  const std::size_t before = line == 0 ? 0 : line - 1;
  const std::uint32_t start = before > POSITION_MAX ? 0 : static_cast<std::uint32_t>(before);
  const std::uint32_t end = start == POSITION_MAX ? POSITION_MAX : start + 1;
  return Range{{start, 0}, {end, 0}};
}

}  // namespace qel::server
