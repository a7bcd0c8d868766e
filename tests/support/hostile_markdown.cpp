/*
 * Builds the hostile Markdown inputs by repeating short units. Each helper returns the whole
 * document as one string, so `arrow_doc_of_images` holds 350 000 copies of a 6-byte unit, 2.1 MB
 * in all.
 */
#include "support/hostile_markdown.hpp"

namespace qel::testing {

std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  // Reserving `unit.size() * times` up front lets the loop append without regrowing; for the
  // images document that is one 2.1 MB buffer.
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

std::string arrow_doc_of_images() { return "## References\n### HLD\n- " + repeated("![[]()", 350'000) + "\n"; }

std::string nested_items_then_brackets() { return repeated("- ", 160'000) + "deep" + repeated("[", 160'000) + "\n"; }

std::string design_doc_of_code_pipes() {
  return "## Decisions and Alternatives\n\n| Decision | Why |\n|---|---|\n| " + repeated("`| ", 80'000) + "\n";
}

std::string design_doc_of_wide_table(std::size_t rows) {
  return "## Decisions and Alternatives\n\n" + repeated("|a", 2000) + "|\n" + repeated("|-", 2000) + "|\n" +
         repeated("x\n", rows);
}

}  // namespace qel::testing
