#include "server/diagnostics.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "core/parse/lines.hpp"
#include "core/parse/markdown.hpp"
#include "core/parse/source.hpp"

namespace qel::server {

namespace {

struct Cited {
  std::size_t index;
  std::string_view line;
  CitedSpecId id;
};

std::vector<Cited> cited_ids(std::string_view text) {
  std::vector<Cited> cited;
  for_each_citing_line(text, [&cited](std::size_t index, std::string_view line, std::vector<CitedSpecId>& ids) {
    for (auto& id : ids) cited.push_back(Cited{index, line, std::move(id)});
  });
  return cited;
}

// The "reverse-orphan" diagnostics of the citations for which `is_defined` says no, in order.
template <class IsDefined>
std::vector<Diagnostic> orphans(const std::vector<Cited>& cited, IsDefined&& is_defined) {
  std::vector<Diagnostic> out;
  std::optional<Utf16Columns> columns;  // of the line of the last orphan
  std::size_t columns_line = 0;
  for (const Cited& c : cited) {
    if (is_defined(c.id.id.text())) continue;
    if (!columns || columns_line != c.index) {
      columns.emplace(c.line);
      columns_line = c.index;
    }
    const std::uint32_t l = cap_u32(c.index);
    const std::uint32_t s = (*columns)(c.id.start);
    out.push_back(Diagnostic{
        .range = {{l, s}, {l, (*columns)(c.id.end)}},
        .severity = DiagnosticSeverity::Error,
        .code = "reverse-orphan",
        .message = fmt::format("`@spec {}` references a spec ID that is not defined in any spec file", c.id.id),
    });
  }
  return out;
}

}  // namespace

std::vector<Diagnostic> source_file_diagnostics(std::string_view text, std::span<const SpecFile> spec_files) {
  // A document cites a few ids and a repository defines tens of thousands, so we ask which of
  // the cited ids are defined, in one pass over the entries, rather than gather every defined id.
  const std::vector<Cited> cited = cited_ids(text);
  if (cited.empty()) return {};
  std::unordered_map<std::string_view, bool> defined;  // cited id -> some entry defines it
  defined.reserve(cited.size());
  for (const Cited& c : cited) defined.emplace(c.id.id.text(), false);
  std::size_t unresolved = defined.size();
  for (const SpecFile& file : spec_files) {
    for (const SpecEntry& entry : file.entries) {
      const auto it = defined.find(entry.id.text());
      if (it == defined.end() || it->second) continue;
      it->second = true;
      if (--unresolved == 0) break;
    }
    if (unresolved == 0) break;
  }
  return orphans(cited, [&defined](std::string_view id) { return defined.find(id)->second; });
}

DefinedIds::DefinedIds(std::span<const SpecFile> spec_files) {
  std::size_t count = 0;
  for (const SpecFile& file : spec_files) count += file.entries.size();
  ids_.reserve(count);
  for (const SpecFile& file : spec_files) {
    for (const SpecEntry& entry : file.entries) ids_.insert(entry.id.text());
  }
}

std::vector<Diagnostic> source_file_diagnostics(std::string_view text, const DefinedIds& defined) {
  return orphans(cited_ids(text), [&defined](std::string_view id) { return defined.contains(id); });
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
