/*
 * Answers the read-only spec-id requests against one snapshot. Each request takes its line by the
 * line rule, turns the UTF-16 column into bytes, and finds the id under it as a citation or as the
 * id of a spec line. Definitions come from a walk over every spec file in order, so the first
 * defining entry wins; citations come from a walk over the snapshot's list. Only hover ranges are
 * cut to the id's span; other locations cover whole lines.
 */
#include "server/navigation.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/model/error.hpp"
#include "core/parse/lines.hpp"
#include "core/parse/markdown.hpp"
#include "core/parse/source.hpp"
#include "core/repo/path_order.hpp"
#include "platform/base/utf8.hpp"

namespace qel::server {
namespace {

// Both ends are inclusive, so a cursor just after an id's last character still counts. For
// example, span [5, 9) holds columns 5 through 9.
bool holds(std::size_t start, std::size_t end, std::size_t column) noexcept {
  return start <= column && column <= end;
}

std::optional<IdSpan> citation_at(std::string_view line, std::size_t column) {
  // The first citation returned whose span holds the column wins; where two spans touch, the
  // shared column goes to the earlier one returned.
  for (const auto& [id, start, end] : find_spec_ids_in_line(line)) {
    if (holds(start, end, column)) return IdSpan{id, start, end};
  }
  return std::nullopt;
}

std::optional<SpecLine> spec_line_at(std::string_view line, std::size_t column) {
  auto spec = parse_spec_line(line);
  if (spec && holds(spec->id_start, spec->id_end, column)) return spec;
  return std::nullopt;
}

// `file`, when given, receives the file holding the entry, and is left untouched when nothing
// matches.
const SpecEntry* find_entry(const RepoSnapshot& snapshot, const SpecId& id, const SpecFile** file = nullptr) {
  for (const SpecFile& f : snapshot.spec_files) {
    for (const SpecEntry& entry : f.entries) {
      if (entry.id == id) {
        if (file) *file = &f;
        return &entry;
      }
    }
  }
  return nullptr;
}

std::string_view status_word(SpecStatus status) noexcept {
  switch (status) {
    case SpecStatus::Implemented: return "`[x]` implemented";
    case SpecStatus::Open: return "`[ ]` open";
    case SpecStatus::Deferred: return "`[D]` deferred";
  }
  return "";
}

// On Windows a failed conversion to UTF-8 throws and is taken as no name. Elsewhere the native
// bytes are returned unchanged, and only when they already form valid UTF-8.
std::optional<std::string> utf8_file_name(const std::filesystem::path& p) {
  const std::filesystem::path name = p.filename();
  if (name.empty()) return std::nullopt;
#ifdef _WIN32
  try {
    const auto u8 = name.u8string();
    return std::string(u8.begin(), u8.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
#else
  if (!utf8::is_valid(name.native())) return std::nullopt;
  return name.native();
#endif
}

}  // namespace

std::optional<IdSpan> spec_span_at(std::string_view line, std::size_t column) {
  if (auto cited = citation_at(line, column)) return cited;
  if (auto spec = spec_line_at(line, column)) return IdSpan{std::move(spec->id), spec->id_start, spec->id_end};
  return std::nullopt;
}

std::optional<SpecId> spec_id_at(std::string_view text, std::uint32_t line, std::size_t column) {
  const auto l = line_at_index(text, line);
  if (!l) return std::nullopt;
  auto span = spec_span_at(*l, column);
  if (!span) return std::nullopt;
  return std::move(span->id);
}

std::string relative_display(const std::filesystem::path& root, const std::filesystem::path& path) {
#ifndef _WIN32
  // A hover can list a thousand paths under the root. When the path's text is the root's, one
  // separator and a rest without empty components, that rest is what the walk over components
  // below gives, and no path is built per component.
  const std::string_view root_text = root.native();
  const std::string_view text = path.native();
  // For example, root /repo and path /repo/a/b.md give a/b.md directly. Paths /repox, /repo//x and
  // /repo/ fail this test and take the general walk.
  if (!root_text.empty() && !root_text.ends_with('/') && text.size() > root_text.size() + 1 &&
      text.starts_with(root_text) && text[root_text.size()] == '/') {
    const std::string_view rest = text.substr(root_text.size() + 1);
    if (!rest.starts_with('/') && !rest.ends_with('/') && rest.find("//") == std::string_view::npos) {
      return utf8::lossy(rest);
    }
  }
#endif
  // path_under yields nothing when path is not under root, and then the whole path is displayed.
  const auto rest = path_under(root, path);
  return path_display(rest ? *rest : path);
}

std::optional<Hover> hover(const RepoSnapshot& snapshot, std::string_view text, Position position) {
  const auto line = line_at_index(text, position.line);
  if (!line) return std::nullopt;
  const std::size_t column = utf16_to_byte(*line, position.character);

  // Only the first citation under the cursor is tried; an undefined one falls through.
  if (auto cited = citation_at(*line, column)) {
    const SpecFile* file = nullptr;
    if (const SpecEntry* entry = find_entry(snapshot, cited->id, &file)) {
      // entry->line is the 1-based line of the definition. The range still covers only the
      // citation's span on the cursor line.
      return Hover{fmt::format("**`{}`** \u2014 {}\n\n> {}\n\nDefined at `{}:{}`", cited->id, status_word(entry->status),
                               entry->text, relative_display(snapshot.root, file->path), entry->line),
                   span_range(position.line, *line, cited->start, cited->end)};
    }
  }

  // The spec line's status and text are read from the open document, so unsaved edits show; its
  // citations come from the snapshot.
  const auto spec = spec_line_at(*line, column);
  if (!spec) return std::nullopt;
  std::vector<const Citation*> cited_by;
  for (const Citation& c : snapshot.citations) {
    if (c.spec_id == spec->id) cited_by.push_back(&c);
  }
  std::string markdown = fmt::format("**`{}`** \u2014 {}\n\n> {}", spec->id, status_word(spec->status), spec->text);
  if (cited_by.empty()) {
    markdown += "\n\nNo `@spec` citations found in source.";
  } else {
    // For example, two citations give "Cited in 2 places:" and one gives "Cited in 1 place:".
    fmt::format_to(std::back_inserter(markdown), "\n\nCited in {} place{}:", cited_by.size(),
                   cited_by.size() == 1 ? "" : "s");
    for (const Citation* c : cited_by) {
      fmt::format_to(std::back_inserter(markdown), "\n- `{}:{}`", relative_display(snapshot.root, *c->path), c->line);
    }
  }
  return Hover{std::move(markdown), span_range(position.line, *line, spec->id_start, spec->id_end)};
}

std::optional<Location> goto_definition(const RepoSnapshot& snapshot, std::string_view text, Position position) {
  const auto line = line_at_index(text, position.line);
  if (!line) return std::nullopt;
  // Only a citation leads to a definition; the cursor on a spec line's own id yields nothing.
  const auto cited = citation_at(*line, utf16_to_byte(*line, position.character));
  if (!cited) return std::nullopt;
  const SpecFile* file = nullptr;
  const SpecEntry* entry = find_entry(snapshot, cited->id, &file);
  if (!entry) return std::nullopt;
  return Location{file->path, whole_line_range(entry->line)};
}

std::optional<std::vector<Location>> references(const RepoSnapshot& snapshot, std::string_view text,
                                                Position position, bool include_declaration) {
  const auto id = spec_id_at(text, position.line, byte_column(text, position));
  if (!id) return std::nullopt;
  std::vector<Location> out;
  // Definitions precede citations, and an id defined in several entries yields one location per
  // entry.
  if (include_declaration) {
    for (const SpecFile& file : snapshot.spec_files) {
      for (const SpecEntry& entry : file.entries) {
        if (entry.id == *id) out.push_back(Location{file.path, whole_line_range(entry.line)});
      }
    }
  }
  for (const Citation& c : snapshot.citations) {
    if (c.spec_id == *id) out.push_back(Location{*c.path, whole_line_range(c.line)});
  }
  return out;
}

std::vector<SymbolMatch> symbol_matches(const RepoSnapshot& snapshot, std::string_view query) {
  std::string needle(query);
  // Only ASCII a-z is upper-cased, and the ids are searched as raw bytes.
  for (char& ch : needle) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  std::vector<SymbolMatch> out;
  for (const SpecFile& file : snapshot.spec_files) {
    for (const SpecEntry& entry : file.entries) {
      if (entry.id.text().find(needle) != std::string_view::npos) out.push_back(SymbolMatch{&file, &entry});
    }
  }
  // The projection compares ids as text, byte by byte. A stable sort keeps spec-file order among
  // equal ids.
  std::ranges::stable_sort(out, {}, [](const SymbolMatch& m) { return m.entry->id.text(); });
  return out;
}

std::optional<std::string> symbol_container_name(const std::filesystem::path& spec_file) {
  return utf8_file_name(spec_file);
}

std::vector<SymbolInformation> symbol(const RepoSnapshot& snapshot, std::string_view query) {
  std::vector<SymbolInformation> out;
  for (const auto& [file, entry] : symbol_matches(snapshot, query)) {
    // Here the container name is built again for every entry; symbol_container_name lets a caller
    // work it out once per file.
    out.push_back(SymbolInformation{entry->id.str(), Location{file->path, whole_line_range(entry->line)},
                                    utf8_file_name(file->path)});
  }
  return out;
}

}  // namespace qel::server
