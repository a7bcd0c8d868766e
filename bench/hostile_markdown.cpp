/*
 * Builds hostile and ordinary markdown texts by appending to a string until it reaches the
 * requested size. Most builders write a fixed prefix, often the DECISIONS headings, and then call
 * repeat_until to repeat one unit. The result ends at or just past `bytes`, plus any closing
 * newline. lines_nesting builds one 5,000-deep line once and then repeats that whole line.
 */
#include "hostile_markdown.hpp"

#include <string_view>

namespace qel::bench {
namespace {

void repeat_until(std::string& out, std::string_view unit, std::size_t bytes) {
  // Reserving one unit past the target covers the last append, which may cross `bytes`. For
  // example, bytes 10 and the unit "[x](y)\n" (7 bytes) stop at 14.
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
}

// Lines of `opener` 5,000 times then "a".
std::string lines_nesting(std::string_view opener, std::size_t bytes) {
  std::string line;
  // The deep line is built once, so each repetition costs a single append of 5,000 openers and
  // "a\n".
  for (int i = 0; i < 5000; ++i) line += opener;
  line += "a\n";
  std::string out;
  repeat_until(out, line, bytes);
  return out;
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
  // Half the budget goes to markers. For example, bytes 1,000 gives 250 `- ` on one line, then
  // "deep", then `[` up to 1,000 bytes.
  repeat_until(out, "- ", bytes / 2);
  out += "deep";
  repeat_until(out, "[", bytes);
  return out + "\n";
}

std::string design_doc_of_code_pipes(std::size_t bytes) {
  std::string out(DECISIONS);
  out += "| Decision | Why |\n|---|---|\n| ";
  // The row opens with `| ` and is never closed before the final newline, so every unit adds one
  // backtick and one pipe to that same body row.
  repeat_until(out, "`| ", bytes);
  return out + "\n";
}

std::string design_doc_of_wide_table(std::size_t bytes) {
  std::string out(DECISIONS);
  // The header and delimiter rows are fixed at 2,000 columns, about 8,000 bytes each, whatever
  // `bytes` is. Only the one-cell body rows grow with the size.
  for (int i = 0; i < 2000; ++i) out += "| h ";
  out += "|\n";
  for (int i = 0; i < 2000; ++i) out += "|---";
  out += "|\n";
  repeat_until(out, "| x |\n", bytes);
  return out;
}

std::string design_doc_of_tables_and_fences(std::size_t bytes) {
  std::string out(DECISIONS);
  // The size is checked only between sections, so each section's six tables are written whole and
  // the text can pass `bytes` by up to one section.
  for (std::size_t section = 0; out.size() < bytes; ++section) {
    out += "### Part " + std::to_string(section) + "\n\n";
    for (int table = 0; table < 6; ++table) {
      out += "| Decision | Why |\n|---|---|\n| `a` | *b* |\n| c | d |\n\n```\ncode\n```\n\n";
    }
  }
  return out;
}

std::string uses_of_one_long_definition(std::size_t bytes) {
  std::string out = "[a]: <";
  // The destination alone takes half the budget: bytes 1,000 gives 500 `u`s, and the `[a] ` uses
  // fill the rest.
  out.append(bytes / 2, 'u');
  out += ">\n\n";
  repeat_until(out, "[a] ", bytes);
  return out + "\n";
}

std::string lines_of_links(std::size_t bytes) {
  std::string out;
  repeat_until(out, "[x](y)\n", bytes);
  return out;
}

std::string lines_of_closers_and_openers(std::size_t bytes) {
  std::string out;
  repeat_until(out, "](\n[\n", bytes);
  return out;
}

std::string one_line_of(std::string_view unit, std::size_t bytes) {
  std::string out;
  repeat_until(out, unit, bytes);
  return out + "\n";
}

std::string growing_backtick_runs(std::size_t bytes) {
  // A round of lengths 1..k takes about k * k / 2 bytes.
  std::size_t longest = 1;
  while (longest * longest / 2 < bytes / 4) ++longest;
  std::string out;
  // The loop can overshoot by at most one run of `longest` backticks, plus its letter and the
  // final newline.
  out.reserve(bytes + longest + 2);
  // Run lengths cycle 1, 2, ..., longest, 1, .... With bytes 800, longest is the first k where
  // k*k/2 is at least 200, which is 20. One round is then 210 backticks and 20 letters.
  for (std::size_t length = 1; out.size() < bytes; length = length % longest + 1) {
    out.append(length, '`');
    out += 'a';
  }
  return out + "\n";
}

std::string deep_quote_lines(std::size_t bytes) { return lines_nesting(">", bytes); }

std::string deep_item_lines(std::size_t bytes) { return lines_nesting("- ", bytes); }

std::string staircase_items(std::size_t bytes) {
  std::string out;
  out.reserve(bytes);
  // Line n costs 2n + 4 bytes, so the number of lines grows only as the square root of `bytes`.
  for (std::size_t indent = 0; out.size() < bytes; indent += 2) {
    out.append(indent, ' ');
    out += "- a\n";
  }
  return out;
}

std::string definitions_of_one_label(std::size_t bytes) {
  std::string out;
  repeat_until(out, "[a]: /u\n", bytes);
  // The single use comes after every definition of the same label.
  return out + "[a]\n";
}

std::string ordinary_design_doc(std::size_t bytes) {
  std::string out = "# Design of the store\n\n";
  // Prose sections fill the first half and the decisions table fills the rest. Each bound is
  // checked only after a whole section or row, so either may pass its bound by that length.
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
    // Every seventh row, starting at row 0, carries an extra " [inferred]" in its Why cell.
    out += "| Segment size " + r + " | `64 MiB` | *unbounded* | compaction stays short" +
           (row % 7 == 0 ? " [inferred]" : "") + " |\n";
  }
  return out;
}

}  // namespace qel::bench
