#include "hostile_markdown.hpp"

#include <string_view>

namespace qel::bench {
namespace {

void repeat_until(std::string& out, std::string_view unit, std::size_t bytes) {
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
}

constexpr std::string_view DECISIONS = "# Design\n\n## Decisions and Alternatives\n\n";

}  // namespace

std::string arrow_doc_of_images(std::size_t bytes) {
  std::string out = "# Arrow\n\n## References\n\n### HLD\n\n- ";
  repeat_until(out, "![[]()", bytes);
  return out + "\n";
}

std::string design_doc_of_nested_items(std::size_t bytes) {
  std::string out;
  repeat_until(out, "- ", bytes / 2);
  out += "deep";
  repeat_until(out, "[", bytes);
  return out + "\n";
}

std::string design_doc_of_code_pipes(std::size_t bytes) {
  std::string out(DECISIONS);
  out += "| Decision | Why |\n|---|---|\n| ";
  repeat_until(out, "`| ", bytes);
  return out + "\n";
}

std::string design_doc_of_wide_table(std::size_t bytes) {
  std::string out(DECISIONS);
  for (int i = 0; i < 2000; ++i) out += "| h ";
  out += "|\n";
  for (int i = 0; i < 2000; ++i) out += "|---";
  out += "|\n";
  repeat_until(out, "| x |\n", bytes);
  return out;
}

std::string ordinary_design_doc(std::size_t bytes) {
  std::string out = "# Design of the store\n\n";
  const std::size_t prose_until = bytes / 2;
  for (std::size_t section = 0; out.size() < prose_until; ++section) {
    const std::string s = std::to_string(section);
    out += "## Part " + s + "\n\nThe store keeps *records* in `segment " + s +
           "` files and reads them back through the [index](docs/index-" + s +
           ".md); a record that fails its check is\nskipped &amp; logged, never served.\n\n"
           "- writes go to the newest segment\n- reads try the cache first\n  - then the segment\n\n"
           "```cpp\nauto record = store.read(key);\n```\n\n> Compaction runs when half of a segment is dead.\n\n";
  }
  out += "## Decisions and Alternatives\n\n| Decision | Chosen | Rejected | Why |\n|---|:---:|---|---|\n";
  for (std::size_t row = 0; out.size() < bytes; ++row) {
    const std::string r = std::to_string(row);
    out += "| Segment size " + r + " | `64 MiB` | *unbounded* | compaction stays short" +
           (row % 7 == 0 ? " [inferred]" : "") + " |\n";
  }
  return out;
}

}  // namespace qel::bench
