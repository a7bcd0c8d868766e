// Lines that hold very many ids, as generated files and hostile documents do: the citation
// scanner must stay linear in the length of the line (time per id flat as the line grows).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/parse/source.hpp"
#include "server/rename.hpp"

namespace {

// Non-ASCII text between the ids takes the line through the regular-expression engine.
std::string line_of_ids(std::int64_t count) {
  std::string line = "// @spec";
  for (std::int64_t i = 0; i < count; ++i) line += " \xC3\xA9 AUTH-" + std::to_string(i % 1000) + ",";
  return line;
}

void BM_FindSpecIdsInLongLine(benchmark::State& state) {
  const std::string line = line_of_ids(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(qel::find_spec_ids_in_line(line));
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindSpecIdsInLongLine)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN);

// Renaming an id that one line cites many times, behind non-ASCII text: every edit's columns.
void BM_RenameInLongLine(benchmark::State& state) {
  std::string line = "// @spec";
  for (std::int64_t i = 0; i < state.range(0); ++i) line += " \xC3\xA9 AUTH-1";
  qel::RepoSnapshot snapshot;
  snapshot.root = "/repo";
  qel::SpecFile spec;
  spec.path = "/repo/docs/intent/a-specs.md";
  spec.entries.push_back(qel::SpecEntry{*qel::spec_id_new("AUTH-1"), "x", 1, qel::SpecStatus::Open});
  snapshot.spec_files.push_back(spec);
  snapshot.citations.push_back(qel::Citation{*qel::spec_id_new("AUTH-1"), std::make_shared<const std::filesystem::path>("/repo/src/a.rs"), 1,
                                             qel::CitationKind::Source});
  const auto texts = [&](const std::filesystem::path& path) -> std::optional<qel::server::DocumentText> {
    if (path != "/repo/src/a.rs") return std::nullopt;
    return qel::server::DocumentText{"file:///repo/src/a.rs", line};
  };
  for (auto _ : state) benchmark::DoNotOptimize(qel::server::rename(snapshot, line, {0, 12}, "AUTH-2", texts));
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RenameInLongLine)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
