// Every markdown reader on arbitrary valid UTF-8: none may crash, the spec-file reader must agree
// with the one-line reader on every entry it returns, the one-line reader with the pattern that
// defines a spec line on every line, and every text the design- and arrow-document readers return
// is valid UTF-8 (character references resolved, cells trimmed, nothing cut inside a character).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/parse/lines.hpp"
#include "core/parse/markdown.hpp"
#include "core/parse/spec_line_patterns.hpp"
#include "platform/base/panic.hpp"
#include "platform/base/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!qel::utf8::is_valid(text)) return -1;  // the readers are only ever given checked text
  const std::filesystem::path path = "fuzz.md";

  if (auto spec = qel::parse_spec_markdown(text, path)) {
    std::vector<std::string_view> lines;
    for (auto line : qel::Lines(text)) lines.push_back(line);
    for (const auto& entry : spec->entries) {
      if (entry.line == 0 || entry.line > lines.size()) throw qel::Panic("entry line out of range");
      auto line = qel::parse_spec_line(lines[entry.line - 1]);
      if (!line || line->id != entry.id || line->text != entry.text || line->status != entry.status) {
        throw qel::Panic("spec entry and spec line disagree");
      }
    }
  }
  for (auto line : qel::Lines(text)) {
    const auto m = qel::SPEC_LINE_RE().find(line);
    const auto spec_line = qel::parse_spec_line(line);
    const bool digit = m && m->group(2, line)->find_first_of("0123456789") != std::string_view::npos;
    if (spec_line.has_value() != digit) throw qel::Panic("spec line and its pattern disagree");
    if (spec_line && (spec_line->id_end != m->groups[2]->end || spec_line->text != *m->group(3, line))) {
      throw qel::Panic("spec line and its pattern disagree on its parts");
    }
  }
  auto check = [](const std::string& s) {
    if (!qel::utf8::is_valid(s)) throw qel::Panic("a reader returned text that is not UTF-8");
  };
  for (const auto& row : qel::parse_decisions_table(text, path).rows) {
    for (const std::string* cell : {&row.cell1, &row.cell2, &row.cell3, &row.cell4}) check(*cell);
  }
  const auto arrow = qel::parse_arrow_doc(text, path);
  for (const auto* list : {&arrow.hld_refs, &arrow.lld_refs, &arrow.ears_refs, &arrow.tests_refs, &arrow.code_refs,
                           &arrow.unknown_headings}) {
    for (const auto& item : *list) check(item);
  }
  (void)qel::parse_decision(text, path, std::nullopt);
  return 0;
}
