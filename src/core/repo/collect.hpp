#pragma once
// The folder walks that find a repository's markdown files and decision records.
//
// Every walk reads metadata following links: a link to a regular file counts as a file and a link
// to a folder is descended into. A folder that is already among the folders being descended,
// whichever path reaches it (a link cycle), is not entered again; a tree without cycles is walked
// in full, and each folder costs the same at any depth.
// Entries come in the operating system's listing order, never sorted here.
//
// A folder entry is a selected markdown file when, read following links, it is a regular file,
// its extension (the text after the last "." of its name, where a name whose only "." is its first
// character has none) is exactly "md", and is_skipped_md_file says no. An entry whose metadata
// cannot be read is neither file nor folder and is passed over. Names beginning with "." are
// taken like any other, folders and files alike.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/error.hpp"
#include "core/model/records.hpp"

namespace qel {

// True when the file name of `p` equals "readme.md" in any ASCII letter case or begins with "_".
// A path without a file name, or whose name is not valid UTF-8, is not skipped.
[[nodiscard]] bool is_skipped_md_file(const std::filesystem::path& p);

// Appends, depth first, the path of every selected markdown file below `dir` whose name is valid
// UTF-8 ending with `suffix`. Paths are `dir` joined with entry names, not canonicalised.
// Fails with Io naming the folder that cannot be listed or whose listing reports a failed entry.
[[nodiscard]] std::expected<void, CoreError> collect_md_files_with_suffix(const std::filesystem::path& dir,
                                                                          std::string_view suffix,
                                                                          std::vector<std::filesystem::path>& out);

// Parses every selected markdown file directly in `dir` (no suffix test, no recursion) into a
// decision with `area`, appending in listing order. Fails with Io naming `dir` when the listing
// fails, or with the first record's parse failure.
[[nodiscard]] std::expected<void, CoreError> collect_decisions_in_dir(const std::filesystem::path& dir,
                                                                      const std::optional<std::string>& area,
                                                                      std::vector<Decision>& out);

// Finds every folder named exactly "decisions" below `dir` and collects its records with the name
// of its parent folder as area ("unknown" when that name is missing or not UTF-8). A decisions
// folder is not searched further; files directly in the searched folders are never records.
[[nodiscard]] std::expected<void, CoreError> collect_nested_decisions(const std::filesystem::path& dir,
                                                                      std::vector<Decision>& out);

}  // namespace qel
