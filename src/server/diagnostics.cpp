#include "server/diagnostics.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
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

Diagnostic orphan(std::size_t index, Utf16Columns& columns, const CitedSpecId& cited) {
  const std::uint32_t l = cap_u32(index);
  const std::uint32_t s = columns(cited.start);
  return Diagnostic{
      .range = {{l, s}, {l, columns(cited.end)}},
      .severity = DiagnosticSeverity::Error,
      .code = "reverse-orphan",
      .message = fmt::format("`@spec {}` references a spec ID that is not defined in any spec file", cited.id),
  };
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
    out.push_back(orphan(c.index, *columns, c.id));
  }
  return out;
}

// How many bytes `a` and `b` have in common at their start. Whole blocks go through memcmp, which
// compares many bytes a step; only the block that differs is looked at byte by byte.
std::size_t common_prefix(std::string_view a, std::string_view b) {
  constexpr std::size_t BLOCK = 4096;
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (n - i >= BLOCK && std::memcmp(a.data() + i, b.data() + i, BLOCK) == 0) i += BLOCK;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// How many bytes `a` and `b` have in common at their end, at most `limit`.
std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t limit) {
  constexpr std::size_t BLOCK = 4096;
  const char* x = a.data() + a.size();
  const char* y = b.data() + b.size();
  std::size_t i = 0;
  while (limit - i >= BLOCK && std::memcmp(x - i - BLOCK, y - i - BLOCK, BLOCK) == 0) i += BLOCK;
  while (i < limit && x[-1 - static_cast<std::ptrdiff_t>(i)] == y[-1 - static_cast<std::ptrdiff_t>(i)]) ++i;
  return i;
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

void SourceDiagnostics::scan(std::string_view text, std::size_t from, std::size_t to, std::size_t index,
                             std::vector<CitingLine>& out) const {
  const std::string_view part = text.substr(from, to - from);
  for_each_citing_line(part, [&](std::size_t at, std::string_view line, std::vector<CitedSpecId>& ids) {
    CitingLine& citing = out.emplace_back(
        CitingLine{static_cast<std::size_t>(line.data() - text.data()), index + at, {}});
    std::optional<Utf16Columns> columns;
    for (const CitedSpecId& cited : ids) {
      if (defined_->contains(cited.id.text())) continue;
      if (!columns) columns.emplace(line);
      citing.found.push_back(orphan(citing.index, *columns, cited));
    }
  });
}

std::vector<Diagnostic> SourceDiagnostics::update(std::shared_ptr<const std::string> text) {
  const std::string_view now = *text;
  scratch_.clear();
  if (!text_) {
    scan(now, 0, now.size(), 0, scratch_);
  } else {
    // Bytes [prefix, to_now) of the new text replace bytes [prefix, to_old) of the old one; the
    // lines after them, which start at to_now and to_old, are the same lines, moved.
    const std::string_view old = *text_;
    const std::size_t prefix = common_prefix(old, now);
    const std::size_t suffix = common_suffix(old, now, std::min(old.size(), now.size()) - prefix);
    const std::size_t nl = now.find('\n', now.size() - suffix);
    const std::size_t to_now = nl == std::string_view::npos ? now.size() : nl + 1;
    const std::size_t to_old = nl == std::string_view::npos ? old.size() : to_now - now.size() + old.size();

    // The scan starts at the last citing line that starts before the change, whose index is
    // known, rather than counting the lines of everything before it. Every citing line before
    // that one ends before it, unchanged.
    auto kept = std::ranges::lower_bound(lines_, prefix, {}, &CitingLine::start);
    std::size_t from = 0, index = 0;
    if (kept != lines_.begin()) {
      --kept;
      from = kept->start;
      index = kept->index;
    }
    const auto moved = std::ranges::lower_bound(lines_, to_old, {}, &CitingLine::start);
    std::move(lines_.begin(), kept, std::back_inserter(scratch_));
    scan(now, from, to_now, index, scratch_);

    const auto newlines = [](std::string_view s) { return static_cast<std::ptrdiff_t>(std::ranges::count(s, '\n')); };
    const std::ptrdiff_t shift =
        newlines(now.substr(prefix, to_now - prefix)) - newlines(old.substr(prefix, to_old - prefix));
    for (auto it = moved; it != lines_.end(); ++it) {
      CitingLine& line = scratch_.emplace_back(std::move(*it));
      line.start = line.start - to_old + to_now;
      if (shift == 0) continue;
      line.index = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(line.index) + shift);
      for (Diagnostic& d : line.found) d.range.start.line = d.range.end.line = cap_u32(line.index);
    }
  }
  std::swap(lines_, scratch_);
  text_ = std::move(text);

  std::vector<Diagnostic> out;
  for (const CitingLine& line : lines_) out.insert(out.end(), line.found.begin(), line.found.end());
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
