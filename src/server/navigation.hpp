#pragma once
// Spec ids under the cursor and the read-only requests about them: hover, go-to-definition,
// references and workspace symbols.
//
// Each request function takes the open document's text and a protocol position (column in
// UTF-16 units) and answers in protocol positions. The caller has already looked the document
// up and obtained the snapshot (answering null without either), and it turns locations into
// `file:` URLs: a location is given as a file path, and
// - goto_definition: a path that forms no URL makes the answer null (no other entry is tried);
// - references and symbol: a location whose path forms no URL is dropped, the rest keep their order.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/ids.hpp"
#include "core/repo/snapshot.hpp"
#include "server/positions.hpp"

namespace qel::server {

// An id on a line with its byte span [start, end).
struct IdSpan {
  SpecId id;
  std::size_t start;
  std::size_t end;
};

// The id under byte column `column` of one line: the first "@spec" citation whose span holds
// it, else the id of the line read as a spec line when its span holds it. Both ends of a span
// count as on the id.
[[nodiscard]] std::optional<IdSpan> spec_span_at(std::string_view line, std::size_t column);

// The id under byte column `column` of the 0-based line `line` of `text` (see spec_span_at).
// A cited id that nothing defines is still returned.
[[nodiscard]] std::optional<SpecId> spec_id_at(std::string_view text, std::uint32_t line, std::size_t column);

struct Hover {
  std::string markdown;
  Range range;  // the id's span on the cursor line
};

// For a citation of a defined id: its definition (the first entry in spec-file order). Otherwise,
// for the id of a spec line: the line's own status and text with the snapshot's citations.
[[nodiscard]] std::optional<Hover> hover(const RepoSnapshot& snapshot, std::string_view text, Position position);

// A place in a file, covering its whole line.
struct Location {
  std::filesystem::path path;
  Range range;
  friend bool operator==(const Location&, const Location&) = default;
};

// The first entry defining the id of the citation under the cursor. Spec lines give nothing here.
[[nodiscard]] std::optional<Location> goto_definition(const RepoSnapshot& snapshot, std::string_view text,
                                                      Position position);

// Every definition (when `include_declaration`) and then every citation of the id under the
// cursor, in snapshot order, unsorted and not deduplicated. Nothing when no id is under the cursor.
[[nodiscard]] std::optional<std::vector<Location>> references(const RepoSnapshot& snapshot, std::string_view text,
                                                              Position position, bool include_declaration);

inline constexpr std::uint32_t SYMBOL_KIND_CONSTANT = 14;

struct SymbolInformation {
  std::string name;
  Location location;
  std::optional<std::string> container_name;  // the spec file's name, when it is valid UTF-8
  friend bool operator==(const SymbolInformation&, const SymbolInformation&) = default;
};

// Every spec entry whose id contains `query` with a-z upper-cased (all entries for an empty
// query), sorted stably by id in byte order; equal ids keep spec-file order.
[[nodiscard]] std::vector<SymbolInformation> symbol(const RepoSnapshot& snapshot, std::string_view query);

// The entries of symbol(), in its order, before each is given a location: for a caller that
// works out what every entry of one spec file shares (its URL, its name) once per file.
struct SymbolMatch {
  const SpecFile* file;    // in the snapshot's spec_files
  const SpecEntry* entry;  // one of file->entries
};
[[nodiscard]] std::vector<SymbolMatch> symbol_matches(const RepoSnapshot& snapshot, std::string_view query);

// The container name of a spec file's symbols: its file name, when that is valid UTF-8.
[[nodiscard]] std::optional<std::string> symbol_container_name(const std::filesystem::path& spec_file);

// `path` without the leading components of `root` when it lies under it, in display form
// (invalid UTF-8 shown as U+FFFD); the whole path otherwise.
[[nodiscard]] std::string relative_display(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace qel::server
