#pragma once
// A recursive walk of one folder tree with the usual filters, on the calling thread.
//
// Order: the root first, then depth first; a folder's entries in the order the operating system
// lists them (no sorting), everything below a folder right after the folder itself. No depth
// limit, no size limit, links are reported but never followed (the root itself is followed).
// Each folder is opened through the one that holds it (FolderStack in folders.hpp), so an entry
// costs the same at any depth.
//
// Filters, for every entry below the root (the root is never filtered), ranked in this order; the
// first that decides wins (decide() in walk.cpp is where the ranking is written):
//  1. ".ignore" in the entry's folder and every folder above it, up to the top of the file system
//     (folders above the root included), the nearest folder's file first;
//  2. ".gitignore" in the same folders, nearest first, but only up to the nearest folder holding a
//     ".git" or ".jj" entry (a file or a folder);
//  3. that folder's git exclude file (exclude_file() in git.hpp);
//  4. the user's global git ignore file (global_ignore_file() in git.hpp), its patterns relative
//     to the process's working folder;
//  5. hidden entries (name starting with ".") are skipped.
// 1 to 4 are ignore rules (see ignore.hpp), which ignore an entry or re-include it; 2 to 4 apply
// only when such a ".git"/".jj" folder exists at or above the entry. So a rule can re-include a
// hidden entry. An ignored or hidden folder is not entered at all. The filters look at names
// only: no entry is stat'ed to decide on it.
//
// Ignore files are read whole up to IGNORE_FILE_LIMIT (reader.hpp), as git reads them; a larger
// one is passed over, as git passes it over, and says so in the log: a WARN line of target
// "qel_lsp::walk" naming it.
//
// Errors (a folder that cannot be listed, an entry whose type cannot be read, an ignore file that
// cannot be read or is passed over) are yielded as items of their own and the walk goes on.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/walk/folders.hpp"
#include "platform/walk/git.hpp"
#include "platform/walk/ignore.hpp"

namespace qel::walk {

struct Entry {
  // The root joined with the entry's path below it, in the walk's bytes (folders.hpp). A
  // std::filesystem::path of it costs a look at every one of its components, so a walk of deep
  // folders makes none: path() makes one for the entries a caller wants.
  std::string path_bytes;
  FileType type;      // of the entry itself: a link is FileType::Symlink
  std::size_t depth;  // 0 for the root

  [[nodiscard]] std::filesystem::path path() const { return path_of(path_bytes); }
};

struct WalkError {
  std::filesystem::path path;
  std::error_code code;
};

using Item = std::expected<Entry, WalkError>;

// What the filters made of an entry below the root: the ignore rule that decided, else whether
// the hidden test skips it.
struct Match {
  const IgnoreRule* rule = nullptr;  // with its file and line; nullptr when no rule matched
  bool hidden = false;               // no rule matched and the entry is hidden

  [[nodiscard]] bool skips() const noexcept { return rule != nullptr ? !rule->include : hidden; }
};

class Walker {
 public:
  explicit Walker(const std::filesystem::path& root);
  Walker(Walker&&) noexcept;
  Walker& operator=(Walker&&) noexcept;
  ~Walker();

  // The next item in walk order, or nothing once the walk is over.
  [[nodiscard]] std::optional<Item> next();

  // For debugging and tests: called with every entry that a rule matched or the hidden test
  // skipped, as its path would be yielded, before the walk acts on it. The rule it names is valid
  // during the call only. Without a trace the walk does no work for one.
  using Trace = std::function<void(const std::filesystem::path& entry, const Match& match)>;
  void trace(Trace trace);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qel::walk
