// Throughput of the markdown readers on generated documents of about 1 MiB, and of 16 KiB, the
// size real documents have (a small tree stays in cache, so the small figure is the typical one).
#include <benchmark/benchmark.h>

#include <iterator>
#include <string>

#include "core/parse/markdown.hpp"

namespace {

// A spec file as people write them: frontmatter, headings, prose, spec lines of all three
// statuses, LLD lines and artifacts lists.
std::string spec_document(std::size_t target) {
  std::string out = "---\nprefix: BENCH\nowner: someone\n---\n\n# Bench specs\n\n";
  for (std::size_t section = 0; out.size() < target; ++section) {
    const std::string s = std::to_string(section);
    out += "## Area " + s + "\n\nSome prose about the area, long enough to look like a paragraph of text.\n\n";
    for (int i = 0; i < 12; ++i) {
      const char marker = "x D"[i % 3];
      out += "- [";
      out += marker;
      out += "] **BENCH-" + s + "-" + std::to_string(i) + "**: The system shall do thing " + std::to_string(i) +
             " when asked, within limits.\n";
    }
    out += "\n**LLD**: docs/intent/area-" + s + "-lld.md\n\n**Implementing artifacts**:\n";
    out += "- `src/area" + s + "/impl.cpp`\n- [tests](tests/area" + s + ")\n\nClosing remark.\n\n";
  }
  return out;
}

// An arrow document whose References section is most of the text.
std::string arrow_document(std::size_t target) {
  std::string out = "# Arrow\n\n## Summary\n\nA paragraph with *emphasis*, `code` and a [link](x.md).\n\n## References\n\n";
  static const char* const headings[] = {"HLD", "LLD", "EARS", "Tests", "Code", "Notes"};
  for (std::size_t block = 0; out.size() < target; ++block) {
    out += "### ";
    out += headings[block % std::size(headings)];
    out += "\n\n";
    for (int i = 0; i < 8; ++i) {
      out += "- `src/module" + std::to_string(block) + "/file" + std::to_string(i) +
             ".cpp` with a [note](docs/n.md) about it\n";
    }
    out += "  - nested detail\n\n";
  }
  return out;
}

void BM_parse_spec_markdown(benchmark::State& state) {
  const std::string text = spec_document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto file = qel::parse_spec_markdown(text, "docs/intent/bench-specs.md");
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_parse_spec_markdown)->Arg(1 << 20)->Arg(16 << 10)->Unit(benchmark::kMicrosecond);

void BM_parse_arrow_doc(benchmark::State& state) {
  const std::string text = arrow_document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto doc = qel::parse_arrow_doc(text, "docs/arrows/bench.md");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_parse_arrow_doc)->Arg(1 << 20)->Arg(16 << 10)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
