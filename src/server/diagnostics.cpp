#include "server/diagnostics.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/parse/lines.hpp"
#include "core/parse/markdown.hpp"
#include "core/parse/source.hpp"

namespace qel::server {

std::vector<Diagnostic> source_file_diagnostics(std::string_view text, std::span<const SpecFile> spec_files) {
  std::set<std::string_view, std::less<>> defined;
  for (const SpecFile& file : spec_files) {
    for (const SpecEntry& entry : file.entries) defined.insert(entry.id.text());
  }
  std::vector<Diagnostic> out;
  std::size_t index = 0;
  for (std::string_view line : Lines(text)) {
    Utf16Columns columns(line);
    for (const auto& [id, start, end] : find_spec_ids_in_line(line)) {
      if (defined.contains(id.text())) continue;
      const std::uint32_t l = cap_u32(index);
      const std::uint32_t s = columns(start);
      out.push_back(Diagnostic{
          .range = {{l, s}, {l, columns(end)}},
          .severity = DiagnosticSeverity::Error,
          .code = "reverse-orphan",
          .message = fmt::format("`@spec {}` references a spec ID that is not defined in any spec file", id),
      });
    }
    ++index;
  }
  return out;
}

std::vector<Diagnostic> spec_file_diagnostics(std::string_view text, std::span<const Citation> citations) {
  struct Found {
    std::size_t index;
    std::string_view line;
    SpecLine spec;
  };
  std::vector<Found> found;
  std::size_t index = 0;
  for (std::string_view line : Lines(text)) {
    if (auto spec = parse_spec_line(line)) found.push_back({index, line, std::move(*spec)});
    ++index;
  }
  if (found.empty()) return {};

  // One pass over the citations counts for every spec line of the document at once.
  std::map<std::string_view, std::size_t, std::less<>> counts;
  for (const Found& f : found) counts.emplace(f.spec.id.text(), 0);
  for (const Citation& c : citations) {
    if (auto it = counts.find(c.spec_id.text()); it != counts.end()) ++it->second;
  }

  std::vector<Diagnostic> out;
  for (const Found& f : found) {
    const std::size_t n = counts.find(f.spec.id.text())->second;
    const bool implemented = f.spec.status == SpecStatus::Implemented;
    if (implemented == (n > 0)) continue;
    Diagnostic d{.range = span_range(f.index, f.line, f.spec.id_start, f.spec.id_end),
                 .severity = DiagnosticSeverity::Error,
                 .code = "coverage",
                 .message = {}};
    if (implemented) {
      d.message = fmt::format(
          "`{}` is marked implemented (`[x]`) but has no `@spec` citations in any source or test file", f.spec.id);
    } else {
      d.severity = DiagnosticSeverity::Warning;
      d.code = "spec-status";
      d.message = fmt::format("`{}` is marked `{}` but has {} `@spec` citation{} \u2014 mark it `[x]` or remove the annotations",
                              f.spec.id, f.spec.status == SpecStatus::Open ? "[ ]" : "[D]", n, n == 1 ? "" : "s");
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace qel::server
