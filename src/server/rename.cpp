#include "server/rename.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/model/ids.hpp"
#include "core/model/read_file.hpp"
#include "core/parse/lines.hpp"
#include "core/parse/markdown.hpp"
#include "core/parse/source.hpp"
#include "server/file_identity.hpp"
#include "server/navigation.hpp"

namespace qel::server {
namespace {

TextEdit edit_on(std::size_t index, std::string_view line, std::size_t start, std::size_t end,
                 std::string_view new_text) {
  return TextEdit{span_range(index, line, start, end), std::string(new_text)};
}

bool defines(const SpecFile& file, const SpecId& id) {
  return std::ranges::any_of(file.entries, [&](const SpecEntry& e) { return e.id == id; });
}

// Calls each(index, line) for every line of `text` that holds `needle` (which holds no line
// end), once per line and in order: its 0-based index by the line rule and the line without its
// line end. Lines are counted only up to the last one given.
template <class Each>
void for_each_line_holding(std::string_view text, std::string_view needle, Each&& each) {
  std::size_t index = 0;
  std::size_t counted = 0;  // the newlines before this offset are in `index`
  for (std::size_t hit = text.find(needle); hit != std::string_view::npos;) {
    const std::size_t before = text.rfind('\n', hit);
    const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    const std::size_t newline = text.find('\n', hit);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    index += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                 text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
    counted = start;
    std::string_view line = text.substr(start, end - start);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    each(index, line);
    hit = end == text.size() ? std::string_view::npos : text.find(needle, end + 1);
  }
}

// Which file each path of one answer reaches. The snapshot may name one file by several paths
// (a link to a spec file, hard-linked sources), and an open document answers for every path of
// its file; an edit filed once per path would change the same bytes twice, as two overlapping
// edits under one URI (which editors refuse) or under two URIs (which they apply one after the
// other). So a file is edited once per pass, under the URI of its first visit: the open
// document's, else that of its first path in the answer's order.
class AnswerFiles {
 public:
  // Visits the file at `path`, given as `doc`, in pass `pass` (passes count up from 0). Sets
  // doc.uri to the URI the file's edits go under; true when this pass has seen the file already.
  bool seen_in_pass(const std::filesystem::path& path, DocumentText& doc, int pass) {
    if (const FileIdentity identity(path); identity.known()) {
      const auto [first, added] = uri_by_file_.try_emplace(identity, doc.uri);
      if (!added) doc.uri = first->second;
    }
    const auto [last, added] = pass_by_uri_.try_emplace(doc.uri, pass);
    if (added) return false;
    if (last->second == pass) return true;
    last->second = pass;
    return false;
  }

 private:
  std::map<FileIdentity, std::string> uri_by_file_;
  std::map<std::string, int, std::less<>> pass_by_uri_;  // the last pass that visited the file
};

}  // namespace

std::optional<Range> prepare_rename(std::string_view text, Position position) {
  const auto line = line_at_index(text, position.line);
  if (!line) return std::nullopt;
  const auto span = spec_span_at(*line, utf16_to_byte(*line, position.character));
  if (!span) return std::nullopt;
  return span_range(position.line, *line, span->start, span->end);
}

std::expected<WorkspaceEdit, RenameError> rename(const RepoSnapshot& snapshot, std::string_view text,
                                                  Position position, std::string_view new_name,
                                                  const DocumentTextForPath& document_text_for_path) {
  const auto old_id = spec_id_at(text, position.line, byte_column(text, position));
  if (!old_id) return std::unexpected(RenameError{"cursor is not on a spec ID"});
  const auto new_id = spec_id_new(new_name);
  if (!new_id) return std::unexpected(RenameError{fmt::format("`{}` is not a valid spec ID", new_name)});
  if (*new_id == *old_id) return WorkspaceEdit{};
  for (const SpecFile& file : snapshot.spec_files) {
    if (defines(file, *new_id)) {
      return std::unexpected(RenameError{fmt::format("spec ID `{}` is already in use", *new_id)});
    }
  }

  std::map<std::string, std::vector<TextEdit>> changes;
  // How many edits at the head of each URI's list the definition pass made.
  std::map<std::string, std::size_t, std::less<>> definition_edits;

  AnswerFiles files;
  constexpr int DEFINITIONS = 0;
  constexpr int CITATIONS = 1;

  for (const SpecFile& file : snapshot.spec_files) {
    if (!defines(file, *old_id)) continue;
    auto doc = document_text_for_path(file.path);
    if (!doc || files.seen_in_pass(file.path, *doc, DEFINITIONS)) continue;
    std::size_t index = 0;
    for (std::string_view line : Lines(doc->text)) {
      if (auto spec = parse_spec_line(line); spec && spec->id == *old_id) {
        changes[doc->uri].push_back(edit_on(index, line, spec->id_start, spec->id_end, new_name));
        ++definition_edits[doc->uri];
      }
      ++index;
    }
  }

  std::vector<std::filesystem::path> citing;
  for (const Citation& c : snapshot.citations) {
    if (c.spec_id == *old_id) citing.push_back(*c.path);
  }
  std::ranges::sort(citing);  // component by component
  const auto [dup_begin, dup_end] = std::ranges::unique(citing);
  citing.erase(dup_begin, dup_end);

  for (const auto& path : citing) {
    auto doc = document_text_for_path(path);
    if (!doc || files.seen_in_pass(path, *doc, CITATIONS)) continue;
    std::span<const TextEdit> made;
    if (auto it = changes.find(doc->uri); it != changes.end()) {
      made = std::span(it->second).first(definition_edits[doc->uri]);
    }
    std::vector<TextEdit> edits;
    // A line can cite the old id only if its text holds the id: a rename reads every file that
    // cites the id, and only those few lines of each are read as citations.
    for_each_line_holding(doc->text, old_id->text(), [&](std::size_t index, std::string_view line) {
      Utf16Columns columns(line);
      for (const auto& [id, start, end] : find_spec_ids_in_line(line)) {
        if (id != *old_id) continue;
        TextEdit edit{span_range(index, columns, start, end), std::string(new_name)};
        // A spec line that cites its own id was already edited by the definition pass.
        if (std::ranges::any_of(made, [&](const TextEdit& e) { return e.range == edit.range; })) continue;
        edits.push_back(std::move(edit));
      }
    });
    if (edits.empty()) continue;
    auto& list = changes[doc->uri];
    list.insert(list.end(), std::make_move_iterator(edits.begin()), std::make_move_iterator(edits.end()));
  }
  return WorkspaceEdit{std::move(changes)};
}

std::optional<DocumentText> document_text_for_path(
    const std::filesystem::path& path,
    const std::function<std::optional<std::string>(const std::filesystem::path&)>& url_for_path,
    const std::function<std::optional<DocumentText>(const std::filesystem::path&, std::string_view url)>&
        open_document) {
  auto url = url_for_path(path);
  if (!url) return std::nullopt;
  if (auto open = open_document(path, *url)) return open;
  auto read = read_utf8_file(path);
  if (!read) return std::nullopt;
  return DocumentText{std::move(*url), std::move(*read)};
}

}  // namespace qel::server
