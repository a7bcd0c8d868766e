#pragma once
// The folders a walk is inside, each opened through the folder that holds it.
//
// A walk that names every folder by its whole path makes the system resolve that path again at
// every step: a folder 2 000 deep costs 2 000 lookups, and the walk of a deep chain of folders
// grows with the square of its depth. Here a folder is opened by its name in the one around it,
// and its entries are read by their names in it, so a folder costs the same at any depth.
//
// What a walk reaches stays what a path reaches: a folder or entry whose path is PATH_MAX bytes
// or more is refused with std::errc::filename_too_long, as the system refuses such a path, so a
// walk never yields a path that cannot be opened for being too long.
//
// A chain of folders must not exhaust the process's descriptors either, so only the innermost
// HELD_FOLDERS folders keep theirs. When the walk comes back to a folder that gave its descriptor
// up, it is opened again through ".." of the folder being left if that is the same folder
// (device and file number), else by its path.
//
// Names and paths are bytes: the system's own on POSIX; UTF-8 elsewhere, where std::filesystem
// serves in place of descriptors and identities are canonical paths.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/walk/reader.hpp"

namespace qel::walk {

enum class FileType : std::uint8_t { Dir, File, Symlink, Other };

// A folder's entries in the order the system lists them, each with the type the entry itself has
// (a link is FileType::Symlink). The names share one buffer.
struct Listing {
  struct Item {
    std::uint32_t offset;  // into names
    std::uint32_t size;
    FileType type;
    int error;  // errno when the entry's type could not be read
  };
  std::string names;
  std::vector<Item> items;

  [[nodiscard]] std::string_view name(const Item& item) const { return {names.data() + item.offset, item.size}; }
  void add(std::string_view name, FileType type, int error);
  void clear() noexcept {
    names.clear();
    items.clear();
  }
};

// Which file or folder a path reaches; equal for every path that reaches the same one.
struct FileId {
#if defined(_WIN32)
  std::string canonical;  // UTF-8
#else
  std::uint64_t device = 0;
  std::uint64_t file = 0;
#endif
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileIdHash {
  [[nodiscard]] std::size_t operator()(const FileId& id) const noexcept;
};

// An entry's metadata, read following links.
struct Status {
  FileType type = FileType::Other;  // never Symlink
  std::optional<FileId> id;         // nothing when it cannot be learnt
  std::error_code error;            // when the metadata cannot be read; type is then Other
};

// The path a walk's bytes spell (see above for what the bytes are), and the bytes of a path.
[[nodiscard]] std::filesystem::path path_of(std::string_view bytes);
[[nodiscard]] std::string bytes_of(const std::filesystem::path& path);

// How many of the innermost folders keep their descriptors. Deeper than this, a walk pays one
// more open for each folder it comes back to.
inline constexpr std::size_t HELD_FOLDERS = 32;

class FolderStack {
 public:
  FolderStack() = default;
  FolderStack(FolderStack&& other) noexcept;
  FolderStack& operator=(FolderStack&& other) noexcept;
  FolderStack(const FolderStack&) = delete;
  FolderStack& operator=(const FolderStack&) = delete;
  ~FolderStack();

  // Opens the folder a walk starts in by its path, following links, as the only one held.
  [[nodiscard]] std::error_code start(const std::filesystem::path& path);
  // Opens the folder `name` in the innermost one, which it becomes. A final link is followed only
  // with Links::Follow; anything that is no folder (through links, if followed) is refused.
  [[nodiscard]] std::error_code enter(std::string_view name, Links links);
  // Closes the innermost folder: the one around it is the innermost again.
  void leave();

  // Lists the innermost folder into `out` (emptied first). On a failure part-way, `out` holds
  // what was listed before it.
  [[nodiscard]] std::error_code list(Listing& out) const;
  // The metadata of `name` in the innermost folder, following links.
  [[nodiscard]] Status status(std::string_view name) const;
  // Which folder the innermost one is (read once, when first asked); nothing when it cannot be
  // learnt.
  [[nodiscard]] std::optional<FileId> id() const;

  // The innermost folder's path: the start's path as given, then the names entered, each followed
  // by a separator. Valid until the next enter or leave.
  [[nodiscard]] std::string_view path() const noexcept { return {path_.data(), frames_.back().end}; }
  [[nodiscard]] std::size_t depth() const noexcept { return frames_.size(); }

 private:
  struct Frame {
    std::size_t end = 0;        // of the folder's path in path_
    std::intptr_t handle = -1;  // its descriptor on POSIX; -1 once given up, and always elsewhere
    std::error_code lost;       // why a folder given up could not be opened again
    mutable FileId id;
    mutable bool id_known = false;
  };
  [[nodiscard]] std::optional<FileId> id_of_frame(const Frame& frame) const;
  void push(std::intptr_t handle);  // a frame for the folder path_ ends with
  void give_up(Frame& frame) const;
  void close_all() noexcept;
  [[nodiscard]] const char* terminated(std::string_view name) const;

  std::string path_;            // the innermost folder's path; each frame's is a prefix of it
  std::vector<Frame> frames_;   // outermost first
  std::size_t first_held_ = 0;  // the frames from here on hold their descriptors
  mutable std::string name_;    // a name with its terminating zero, for the system's calls
};

}  // namespace qel::walk
