#pragma once
// A recursive walk of one folder tree with the usual filters, on the calling thread.
//
// Order: the root first, then depth first; a folder's entries in the order the operating system
// lists them (no sorting), everything below a folder right after the folder itself. No depth
// limit, no size limit, links are reported but never followed (the root itself is followed).
//
// Filters, for every entry below the root (the root is never filtered):
//  - Ignore rules (see ignore.hpp). Sources, in this order of precedence, the first one that
//    decides wins, and within a source the nearest folder's file wins:
//      1. ".ignore" in the entry's folder and every folder above it, up to the top of the file
//         system (folders above the root included);
//      2. ".gitignore" in the same folders, but only up to the nearest folder holding a ".git"
//         or ".jj" entry (a file or a folder);
//      3. that folder's git exclude file (.git/info/exclude, or the common git folder's when
//         ".git" is a "gitdir:" file);
//      4. the user's global git ignore file (global_ignore_file()), its patterns relative to
//         the process's working folder.
//    Sources 2 to 4 apply only when such a ".git"/".jj" folder exists at or above the entry.
//  - Hidden entries (name starting with ".") are skipped unless a rule re-includes them.
//  An ignored or hidden folder is not entered at all.
//
// Errors (a folder that cannot be listed, an entry whose type cannot be read, an ignore file that
// cannot be read) are yielded as items of their own and the walk goes on.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace qel::walk {

enum class FileType : std::uint8_t { Dir, File, Symlink, Other };

struct Entry {
  std::filesystem::path path;  // the root joined with the entry's path below it
  FileType type;               // of the entry itself: a link is FileType::Symlink
  std::size_t depth;           // 0 for the root
};

struct WalkError {
  std::filesystem::path path;
  std::error_code code;
};

using Item = std::expected<Entry, WalkError>;

class Walker {
 public:
  explicit Walker(const std::filesystem::path& root);
  Walker(Walker&&) noexcept;
  Walker& operator=(Walker&&) noexcept;
  ~Walker();

  // The next item in walk order, or nothing once the walk is over.
  [[nodiscard]] std::optional<Item> next();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The user's global git ignore file: core.excludesFile from the user's git configuration
// ($XDG_CONFIG_HOME/git/config or ~/.config/git/config, then ~/.gitconfig, the later winning),
// else $XDG_CONFIG_HOME/git/ignore, else ~/.config/git/ignore. Nothing without a home folder.
// Whether the file exists is not checked.
[[nodiscard]] std::optional<std::filesystem::path> global_ignore_file();

}  // namespace qel::walk
