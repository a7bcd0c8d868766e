// find_spec_ids_in_line on valid UTF-8 text: spans in bounds, in order, not overlapping, each
// holding its id; nothing without the keyword; the very ids and spans the two defining patterns
// find; and a whole text scanned at once agrees with scanning it line by line.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/parse/citation_patterns.hpp"
#include "core/parse/lines.hpp"
#include "core/parse/source.hpp"
#include "platform/base/utf8.hpp"

namespace {

// What the patterns themselves find on a line: the spans of the id-shaped words with a digit.
std::vector<qel::regex::Span> by_the_patterns(std::string_view line) {
  std::vector<qel::regex::Span> out;
  if (!qel::AT_SPEC_KEYWORD_RE().is_match(line)) return out;
  for (std::size_t pos = 0; auto m = qel::SPEC_ID_IN_TEXT_RE().find(line, pos);) {
    pos = m->whole().end;
    if (m->whole().in(line).find_first_of("0123456789") != std::string_view::npos) out.push_back(m->whole());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!qel::utf8::is_valid(text)) return 0;

  std::vector<qel::Citation> whole;
  qel::scan_file_citations(text, "/fuzz/a.rs", whole);
  std::size_t next = 0;
  std::size_t number = 0;
  for (std::string_view line : qel::Lines(text)) {
    ++number;
    const auto ids = qel::find_spec_ids_in_line(line);
    if (!ids.empty() && line.find("@spec") == std::string_view::npos) __builtin_trap();
    const auto spans = by_the_patterns(line);
    if (spans.size() != ids.size()) __builtin_trap();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (spans[i].start != ids[i].start || spans[i].end != ids[i].end) __builtin_trap();
    }
    std::size_t end = 0;
    for (const auto& c : ids) {
      if (c.start < end || c.end <= c.start || c.end > line.size()) __builtin_trap();
      if (line.substr(c.start, c.end - c.start) != c.id.text()) __builtin_trap();
      end = c.end;
      if (next >= whole.size() || whole[next].spec_id != c.id || whole[next].line != number) __builtin_trap();
      ++next;
    }
  }
  if (next != whole.size()) __builtin_trap();
  return 0;
}
