#pragma once
// Renaming a spec id: the range a rename would replace, and the workspace edit that replaces
// the id in every spec file defining it and every file citing it.
//
// Positions in and out are protocol positions (UTF-16 columns). The caller looks the document up
// and obtains the snapshot (answering null without either) and supplies the texts of the
// affected files through a callback, so that edits are computed on the very text the editor
// will apply them to.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/repo/snapshot.hpp"
#include "server/positions.hpp"

namespace qel::server {

struct TextEdit {
  Range range;
  std::string new_text;
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

// A protocol workspace edit. `changes` is absent only for a rename to the same id (sent as an
// empty object); otherwise it is present, possibly empty, keyed by document URI.
struct WorkspaceEdit {
  std::optional<std::map<std::string, std::vector<TextEdit>>> changes;
  friend bool operator==(const WorkspaceEdit&, const WorkspaceEdit&) = default;
};

// A refused rename: always sent as InvalidParams with this message and no data.
struct RenameError {
  std::string message;
  friend bool operator==(const RenameError&, const RenameError&) = default;
};

// A file to edit: the URI its edits are filed under and its current text.
struct DocumentText {
  std::string uri;
  std::string text;
};

// Gives the URI and current text of a file, or nothing to leave the file out.
using DocumentTextForPath = std::function<std::optional<DocumentText>(const std::filesystem::path&)>;

// The span of the id under the cursor (see spec_span_at), from the document's text alone.
[[nodiscard]] std::optional<Range> prepare_rename(std::string_view text, Position position);

// Renames the id under the cursor of `text` to `new_name`. Which files to edit comes from the
// snapshot; where to edit comes from the texts `document_text_for_path` gives. A file that several
// paths reach (links, hard links) is edited once, under the URI given for the first of them in the
// answer's order (the open document's URI, when it is open, for each of them): no two edits of
// one answer change the same bytes of a file.
[[nodiscard]] std::expected<WorkspaceEdit, RenameError> rename(const RepoSnapshot& snapshot, std::string_view text,
                                                                Position position, std::string_view new_name,
                                                                const DocumentTextForPath& document_text_for_path);

// The usual text source: the file's URL from `url_for_path` (nothing when it forms none, and then
// the disk is not read); the open document that `open_document` finds for the path and that URL,
// with the URI the editor knows it by; else the file read from disk under our URL; nothing when it
// cannot be read or is not valid UTF-8.
[[nodiscard]] std::optional<DocumentText> document_text_for_path(
    const std::filesystem::path& path,
    const std::function<std::optional<std::string>(const std::filesystem::path&)>& url_for_path,
    const std::function<std::optional<DocumentText>(const std::filesystem::path&, std::string_view url)>&
        open_document);

}  // namespace qel::server
