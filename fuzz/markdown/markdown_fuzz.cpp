// Every markdown reader on arbitrary valid UTF-8: none may crash, and the spec-file reader must
// agree with the one-line reader on every entry it returns.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/parse/lines.hpp"
#include "core/parse/markdown.hpp"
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
  (void)qel::parse_decisions_table(text, path);
  (void)qel::parse_arrow_doc(text, path);
  (void)qel::parse_decision(text, path, std::nullopt);
  return 0;
}
