#pragma once
// What the folder walks of this module share: the descent through a folder tree with its
// link-cycle guard, reading an entry's kind following links, and the markdown selection.
// Internal to core/repo.
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/model/error.hpp"
#include "platform/walk/folders.hpp"

namespace qel::repo_detail {

namespace fs = std::filesystem;

[[nodiscard]] inline CoreError io_failure(const fs::path& path, std::error_code ec) {
  return CoreError::Io{path, IoError::from(ec)};
}

enum class EntryKind { Folder, File, Other };

// The kind of what `path` reaches, read following links; metadata that cannot be read (a path too
// long to resolve, a folder that may be listed but not searched) makes it Other. One status call.
[[nodiscard]] EntryKind kind_following_links(const fs::path& path) noexcept;

// The kind a status read following links found.
[[nodiscard]] EntryKind kind_of(const walk::Status& status) noexcept;

// is_skipped_md_file for a name as a folder lists it.
[[nodiscard]] bool is_skipped_md_name(std::string_view name);

// Whether a name, as a folder lists it, is that of a selected markdown file: extension "md" and
// not skipped; with a suffix, the name must also be valid UTF-8 ending with it.
[[nodiscard]] bool is_selected_md_name(std::string_view name, std::optional<std::string_view> suffix);

// The file name of `p` as UTF-8, or nothing when it has none or it is not valid UTF-8.
[[nodiscard]] std::optional<std::string> utf8_file_name(const fs::path& p);

// A walk's way down a folder tree: the folders it is inside, opened one through another
// (walk::FolderStack), so that a folder costs the same at any depth, and known by their
// identities (walk::FileId), so that the link-cycle guard costs the same at any depth too.
class Descent {
 public:
  // One entry of the folder entered last, as listed: valid while that folder is listed.
  struct Entry {
    std::string_view name;
    walk::FileType listed;  // the type of the entry itself: a link is FileType::Symlink
  };

  // Starts inside `dir`. An Io failure naming `dir` when it cannot be opened as a folder.
  [[nodiscard]] static std::expected<Descent, CoreError> start(const fs::path& dir);

  // Calls `visit` with each entry of the folder entered last, in listing order. A listing that
  // fails part-way is an Io failure naming the folder, once the entries listed before the failure
  // have been visited; a failure of `visit` ends the listing and is handed back.
  template <class Visit>
  [[nodiscard]] std::expected<void, CoreError> for_each_entry(Visit&& visit) {
    walk::Listing& listing = listing_here();
    const std::error_code ec = folders_.list(listing);
    for (const auto& item : listing.items) {
      if (auto r = visit(Entry{listing.name(item), item.type}); !r) return r;
    }
    if (ec) return std::unexpected(io_failure(folder(), ec));
    return {};
  }

  // The entry's metadata, read following links.
  [[nodiscard]] walk::Status status(const Entry& entry) const { return folders_.status(entry.name); }

  // Enters `entry`, a folder of the folder entered last whose `status` was read, unless the walk
  // is inside that folder already (a link back into the walk): then false, and nothing changes.
  // An Io failure naming the entry when it cannot be opened.
  [[nodiscard]] std::expected<bool, CoreError> enter(const Entry& entry, const walk::Status& status);
  // Leaves the folder entered last.
  void leave();

  // The entry's path: the start's path joined with the names entered and the entry's.
  [[nodiscard]] fs::path path(const Entry& entry) const;
  // The path of the folder entered last; the start's as it was given.
  [[nodiscard]] fs::path folder() const;

 private:
  explicit Descent(fs::path start) : start_(std::move(start)) {}
  [[nodiscard]] walk::Listing& listing_here();

  fs::path start_;
  walk::FolderStack folders_;
  std::vector<std::optional<walk::FileId>> ids_;  // of the folders entered, outermost first
  std::unordered_set<walk::FileId, walk::FileIdHash> inside_;
  std::deque<walk::Listing> listings_;  // one per depth, kept for the next folder at that depth
};

}  // namespace qel::repo_detail
