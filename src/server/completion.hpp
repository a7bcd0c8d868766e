#pragma once
// Completion of spec ids after "@spec" and of the reference headings of arrow documents.
//
// Positions in and out are protocol positions (UTF-16 columns). The caller looks the document up,
// obtains the snapshot (answering null without one) and turns the document URI into a file path
// where it can. Everything here is pure.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/records.hpp"
#include "core/repo/snapshot.hpp"
#include "server/positions.hpp"

namespace qel::server {

enum class CompletionItemKind : std::uint8_t { Keyword = 14, Reference = 18 };

// One protocol completion item with exactly the fields we set.
struct CompletionItem {
  std::string label;
  CompletionItemKind kind;
  std::string detail;
  std::string documentation;  // markdown
  // What choosing the item replaces with its label, on the cursor line: the id typed so far.
  // Editors end a word at "-", so left to guess they would keep "AUTH-" before a chosen AUTH-2.
  // Only spec-id items carry it, and only those that completion() answers.
  std::optional<Range> replace = std::nullopt;
  friend bool operator==(const CompletionItem&, const CompletionItem&) = default;
};

// The piece of `text` after its last Unicode White_Space character or ","; empty when `text` is
// empty or ends in one, `text` itself when it holds none.
[[nodiscard]] std::string_view split_last_token(std::string_view text);

// One item per entry whose id starts with `prefix` (bytes, case-sensitive), in spec-file order
// and entry order, duplicates kept.
[[nodiscard]] std::vector<CompletionItem> spec_id_completion_items(std::span<const SpecFile> spec_files,
                                                                   std::string_view prefix);

// The reference headings, in their fixed order.
[[nodiscard]] std::vector<CompletionItem> doc_kind_items();

// True when the cursor starts a level-3 heading in the "References" section of an arrow document:
// `document_path` lies under `root`/docs/arrows (by components, not made canonical) and ends in
// ".md" exactly, `line_prefix` begins with "### ", `line` > 0, and the nearest line above that
// begins with "## " is titled "References" (White_Space trimmed).
[[nodiscard]] bool doc_kind_applies(const std::filesystem::path& root,
                                    const std::optional<std::filesystem::path>& document_path,
                                    std::string_view text, std::uint32_t line, std::string_view line_prefix);

// The answer to a completion request at `position` of `text`. `document_path` is the document's
// file path, or nothing when its URI forms none (which only turns the heading items off). Nothing
// (null) when the line does not exist, no "@spec" stands before the cursor, or what follows the
// last one is not a list of ids being typed; otherwise the list, possibly empty. Each spec-id item
// replaces the typed prefix (the text after the last White_Space or "," that follows the keyword)
// up to the cursor.
//
// A column between the two halves of a surrogate pair cuts the line before that character, and
// the request answers as if the cursor stood there; the replaced range then ends there too. A
// column past the end of the line takes the whole line as the prefix, and the replaced range still
// ends at the column: it runs to the cursor as sent.
[[nodiscard]] std::optional<std::vector<CompletionItem>> completion(
    const RepoSnapshot& snapshot, std::string_view text, const std::optional<std::filesystem::path>& document_path,
    Position position);

}  // namespace qel::server
