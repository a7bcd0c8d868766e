#pragma once
// What the folder walks of this module share: listing a folder with its failures, reading an
// entry's kind following links, the markdown selection and the link-cycle guard.
// Internal to core/repo.
#include <algorithm>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/model/error.hpp"

namespace qel::repo_detail {

namespace fs = std::filesystem;

[[nodiscard]] inline CoreError io_failure(const fs::path& path, std::error_code ec) {
  return CoreError::Io{path, IoError::from(ec)};
}

// Calls `visit` for each entry of `dir` in listing order. A folder that cannot be listed, or an
// entry the listing reports as failed, is an Io failure naming `dir`; a failure of `visit` ends
// the listing and is handed back.
template <class Visit>
[[nodiscard]] std::expected<void, CoreError> for_each_entry(const fs::path& dir, Visit&& visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(io_failure(dir, ec));
  for (const fs::directory_iterator end; it != end;) {
    if (auto r = visit(*it); !r) return r;
    it.increment(ec);
    if (ec) return std::unexpected(io_failure(dir, ec));
  }
  return {};
}

enum class EntryKind { Folder, File, Other };

// The entry's kind from its metadata, read following links; metadata that cannot be read makes it
// Other. One status call.
[[nodiscard]] EntryKind kind_following_links(const fs::directory_entry& entry) noexcept;

// Whether the listing says the entry itself is a regular file, not a link. Such an entry is no
// folder whatever its metadata says, so a walk that looks for folders need not read it.
[[nodiscard]] bool listed_as_plain_file(const fs::directory_entry& entry) noexcept;

// Whether a name is that of a selected markdown file: extension "md" and not skipped; with a
// suffix, the name must also be valid UTF-8 ending with it.
[[nodiscard]] bool is_selected_md_name(const fs::path& path, std::optional<std::string_view> suffix);

// Whether a folder's entry is a selected markdown file: its name, then its kind.
[[nodiscard]] bool is_selected_md_file(const fs::directory_entry& entry, std::optional<std::string_view> suffix);

// The file name of `p` as UTF-8, or nothing when it has none or it is not valid UTF-8.
[[nodiscard]] std::optional<std::string> utf8_file_name(const fs::path& p);

// Canonical paths of the folders a walk is inside, outermost first. An empty path stands for a
// folder whose canonical path could not be learnt; it never matches.
class Descent {
 public:
  // Canonical path of the sub-folder `entry` of the folder whose canonical path is `here`.
  // Only a link costs a resolution: a plain name below a canonical folder is canonical already.
  // Canonical path of the folder a walk starts in; empty when it cannot be learnt, in which case
  // listing it fails and says why.
  [[nodiscard]] static fs::path canonical_start(const fs::path& dir);
  [[nodiscard]] static fs::path canonical_child(const fs::path& here, const fs::directory_entry& entry);

  [[nodiscard]] bool contains(const fs::path& canonical) const {
    return !canonical.empty() && std::ranges::find(folders_, canonical) != folders_.end();
  }
  void push(fs::path canonical) { folders_.push_back(std::move(canonical)); }
  void pop() { folders_.pop_back(); }

 private:
  std::vector<fs::path> folders_;
};

}  // namespace qel::repo_detail
