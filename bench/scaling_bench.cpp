// Hostile inputs at two sizes: each row says whether one reader stays linear on one shape of
// input that a repository nobody here wrote may hold (scaling_row in bench_util.hpp).
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.hpp"
#include "core/parse/markdown.hpp"
#include "core/parse/source.hpp"
#include "hostile_markdown.hpp"

namespace {

struct Case {
  const char* figure;
  std::function<std::string(std::size_t)> make;
  std::function<void(std::string_view)> work;
};

// `unit` repeated up to `bytes`, after `head`.
std::string repeated(std::string_view head, std::string_view unit, std::size_t bytes) {
  std::string out(head);
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

void scan_line(std::string_view line) {
  const auto ids = qel::find_spec_ids_in_line(line);
  if (ids.empty()) std::abort();  // the case must exercise the scan, not fall through it
}

// A spec file of LLD lines, each a path with a run of blanks inside it: the path must come back
// whole, trimmed.
constexpr std::string_view PADDED_PATH_START = "a";
constexpr std::string_view PADDED_PATH_END = "b";
constexpr std::size_t PADDING = 5000;

std::string padded_lld_lines(std::size_t bytes) {
  const std::string line =
      "**LLD**: " + std::string(PADDED_PATH_START) + std::string(PADDING, ' ') + std::string(PADDED_PATH_END) + "  \n";
  return repeated("", line, bytes);
}

void read_lld_lines(std::string_view text) {
  const auto file = qel::parse_spec_markdown(text, "bench-specs.md");
  if (!file || !file->lld || file->lld->native().size() != PADDING + 2) std::abort();
}

// One spec line whose id is the whole input.
std::string long_spec_line(std::size_t bytes) { return repeated("- [ ] **A", "-1", bytes) + "**: long\n"; }

void read_spec_line(std::string_view text) {
  const auto file = qel::parse_spec_markdown(text, "bench-specs.md");
  if (!file || file->entries.size() != 1) std::abort();
}

void read_arrow_doc(std::string_view text) {
  const auto doc = qel::parse_arrow_doc(text, "docs/arrows/hostile.md");
  if (doc.hld_refs.size() != 1) std::abort();  // the one item must come through whole
}

void read_design_doc(std::string_view text) { (void)qel::parse_decisions_table(text, "docs/intent/hostile-design.md"); }

void read_design_doc_with_one_row(std::string_view text) {
  if (qel::parse_decisions_table(text, "docs/intent/hostile-design.md").rows.size() != 1) std::abort();
}

// An ordinary document, for what the hostile rows cost next to it.
void ordinary_design_doc_row() {
  const std::string text = qel::bench::ordinary_design_doc(std::size_t{1} << 20);
  double best = 0;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = qel::bench::Clock::now();
    const auto doc = qel::parse_decisions_table(text, "docs/intent/ordinary-design.md");
    const double s = qel::bench::seconds_since(t0);
    if (doc.rows.empty()) std::abort();
    if (i == 0 || s < best) best = s;
  }
  qel::bench::row("1 MB ordinary design document, parse_decisions_table (best of 5)", qel::bench::ms(best));
}

}  // namespace

int main() {
  qel::bench::keep_freed_blocks();
  const std::vector<Case> cases = {
      {"ids on one line, ASCII", [](std::size_t n) { return repeated("", "@spec AUTH-1 ", n); }, scan_line},
      {"ids on one line after a non-ASCII letter", [](std::size_t n) { return repeated("\xc3\xa9 ", "@spec AUTH-1 ", n); },
       scan_line},
      {"one id of hyphen-joined groups, ASCII", [](std::size_t n) { return repeated("@spec A", "-1", n); }, scan_line},
      {"one id of hyphen-joined groups after a non-ASCII letter",
       [](std::size_t n) { return repeated("\xc3\xa9 @spec A", "-1", n) + "\xc3\xa9 B-2"; }, scan_line},
      {"spec file of LLD lines padded with 5 000 blanks", padded_lld_lines, read_lld_lines},
      {"spec line defining one id of hyphen-joined groups", long_spec_line, read_spec_line},
      {"arrow document, one item of `![[]()` repeated", qel::bench::arrow_doc_of_images, read_arrow_doc},
      {"design document, `- ` nested half deep then `[` repeated", qel::bench::design_doc_of_nested_items,
       read_design_doc},
      {"design document, decisions row of \"`| \" repeated", qel::bench::design_doc_of_code_pipes,
       read_design_doc_with_one_row},
      {"design document, decisions table of 2,000 columns, one-cell rows", qel::bench::design_doc_of_wide_table,
       read_design_doc},
  };
  for (const Case& c : cases) qel::bench::scaling_row(c.figure, c.make, c.work);
  ordinary_design_doc_row();
}
