#include "platform/walk/folders.hpp"

#include <cerrno>
#include <climits>
#include <functional>
#include <utility>

#if __has_include(<dirent.h>)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define QEL_WALK_DIRENT 1
#else
#define QEL_WALK_DIRENT 0
#endif

namespace qel::walk {
namespace fs = std::filesystem;

namespace {

constexpr char SEP = static_cast<char>(fs::path::preferred_separator);

}  // namespace

void Listing::add(std::string_view name, FileType type, int error) {
  items.push_back(Item{static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(name.size()), type, error});
  names.append(name);
}

fs::path path_of(std::string_view bytes) {
#if defined(_WIN32)
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(bytes.data()), bytes.size()));
#else
  return fs::path(std::string(bytes));
#endif
}

std::string bytes_of(const fs::path& path) {
#if defined(_WIN32)
  const std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
#else
  return path.native();
#endif
}

std::size_t FileIdHash::operator()(const FileId& id) const noexcept {
#if defined(_WIN32)
  return std::hash<std::string>{}(id.canonical);
#else
  return std::hash<std::uint64_t>{}(id.file ^ (id.device * 0x9E3779B97F4A7C15u));
#endif
}

FolderStack::FolderStack(FolderStack&& other) noexcept
    : path_(std::move(other.path_)),
      frames_(std::exchange(other.frames_, {})),
      first_held_(std::exchange(other.first_held_, 0)) {}

FolderStack& FolderStack::operator=(FolderStack&& other) noexcept {
  if (this != &other) {
    close_all();
    path_ = std::move(other.path_);
    frames_ = std::exchange(other.frames_, {});
    first_held_ = std::exchange(other.first_held_, 0);
  }
  return *this;
}

FolderStack::~FolderStack() { close_all(); }

void FolderStack::push(std::intptr_t handle) {
  Frame frame;
  frame.end = path_.size();
  frame.handle = handle;
  frames_.push_back(std::move(frame));
}

const char* FolderStack::terminated(std::string_view name) const {
  name_.assign(name);
  return name_.c_str();
}

#if QEL_WALK_DIRENT

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

FileType type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return FileType::Dir;
  if (S_ISREG(mode)) return FileType::File;
  if (S_ISLNK(mode)) return FileType::Symlink;
  return FileType::Other;
}

FileId id_of(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

int open_folder(int at, const char* name, Links links) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
  if (links == Links::DontFollow) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::openat(at, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The system resolves no path of PATH_MAX bytes or more, whatever folder it is read from.
bool too_long(std::size_t bytes) { return bytes >= PATH_MAX; }

// Why a folder that holds no descriptor cannot be read: the failure that lost it.
std::error_code lost_because(const std::error_code& why) {
  return why ? why : std::make_error_code(std::errc::bad_file_descriptor);
}

}  // namespace

void FolderStack::close_all() noexcept {
  for (const Frame& f : frames_) {
    if (f.handle >= 0) ::close(static_cast<int>(f.handle));
  }
  frames_.clear();
  first_held_ = 0;
}

std::error_code FolderStack::start(const fs::path& path) {
  close_all();
  const int fd = open_folder(AT_FDCWD, path.c_str(), Links::Follow);
  if (fd < 0) return last_error();
  path_ = path.native();
  if (path_.empty() || path_.back() != SEP) path_ += SEP;
  push(fd);
  return {};
}

std::error_code FolderStack::enter(std::string_view name, Links links) {
  const Frame& top = frames_.back();
  if (top.handle < 0) return lost_because(top.lost);
  if (too_long(top.end + name.size())) return std::make_error_code(std::errc::filename_too_long);
  const int fd = open_folder(static_cast<int>(top.handle), terminated(name), links);
  if (fd < 0) return last_error();
  path_.resize(top.end);
  path_ += name;
  path_ += SEP;
  push(fd);
  if (frames_.size() - first_held_ > HELD_FOLDERS) give_up(frames_[first_held_++]);
  return {};
}

// The folder's identity is learnt before its descriptor goes: it is what tells whether ".." of a
// folder inside it leads back to it.
void FolderStack::give_up(Frame& frame) const {
  if (frame.handle < 0) return;
  (void)id_of_frame(frame);
  ::close(static_cast<int>(frame.handle));
  frame.handle = -1;
}

void FolderStack::leave() {
  Frame& top = frames_.back();
  if (frames_.size() >= 2) {
    Frame& outer = frames_[frames_.size() - 2];
    if (outer.handle < 0 && !outer.lost) {
      int fd = -1;
      if (outer.id_known && top.handle >= 0) {
        fd = open_folder(static_cast<int>(top.handle), "..", Links::Follow);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || id_of(st) != outer.id)) {
          ::close(fd);
          fd = -1;
        }
      }
      if (fd < 0) {
        // Not the same folder (the walk came in through a link, or the tree changed): its path
        // still names what the walk means.
        const std::string path(path_.data(), outer.end);
        fd = open_folder(AT_FDCWD, path.c_str(), Links::Follow);
        if (fd < 0) outer.lost = last_error();
      }
      outer.handle = fd;
    }
  }
  if (top.handle >= 0) ::close(static_cast<int>(top.handle));
  frames_.pop_back();
  if (frames_.empty()) {
    path_.clear();
    first_held_ = 0;
    return;
  }
  first_held_ = std::min(first_held_, frames_.size() - 1);
  path_.resize(frames_.back().end);
}

std::error_code FolderStack::list(Listing& out) const {
  out.clear();
  const Frame& top = frames_.back();
  if (top.handle < 0) return lost_because(top.lost);
  // A copy of the descriptor for the listing to own and close; not a fresh open of ".", which a
  // folder that may be listed but not searched refuses. The copy shares the position, which an
  // earlier listing may have moved.
  const int fd = ::fcntl(static_cast<int>(top.handle), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return last_error();
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const auto ec = last_error();
    ::close(fd);
    return ec;
  }
  ::rewinddir(dir);
  std::error_code ec;
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) ec = last_error();
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    FileType type = FileType::Other;
    int error = 0;
    // The type comes from the listing itself; only file systems that do not report it cost a stat.
    switch (e->d_type) {
      case DT_DIR: type = FileType::Dir; break;
      case DT_REG: type = FileType::File; break;
      case DT_LNK: type = FileType::Symlink; break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = type_of_mode(st.st_mode);
        } else {
          error = errno;
        }
        break;
      }
      default: break;
    }
    out.add(name, type, error);
  }
  ::closedir(dir);
  return ec;
}

Status FolderStack::status(std::string_view name) const {
  Status s;
  const Frame& top = frames_.back();
  if (top.handle < 0) {
    s.error = lost_because(top.lost);
  } else if (too_long(top.end + name.size())) {
    s.error = std::make_error_code(std::errc::filename_too_long);
  } else {
    struct stat st {};
    if (::fstatat(static_cast<int>(top.handle), terminated(name), &st, 0) != 0) {
      s.error = last_error();
    } else {
      s.type = type_of_mode(st.st_mode);
      s.id = id_of(st);
    }
  }
  return s;
}

std::optional<FileId> FolderStack::id() const { return id_of_frame(frames_.back()); }

std::optional<FileId> FolderStack::id_of_frame(const Frame& frame) const {
  if (!frame.id_known && frame.handle >= 0) {
    struct stat st {};
    if (::fstat(static_cast<int>(frame.handle), &st) == 0) {
      frame.id = id_of(st);
      frame.id_known = true;
    }
  }
  return frame.id_known ? std::optional(frame.id) : std::nullopt;
}

#else

// Without descriptors every folder is reached by its path, which std::filesystem resolves; names
// and paths are UTF-8, and a folder's identity is its canonical path.
namespace {

// The bytes of a path the system gave, or nothing for a name with no UTF-8 form (a lone
// surrogate), which no path of ours can name.
std::optional<std::string> utf8_of(const fs::path& path) {
  try {
    return bytes_of(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

FileType type_of(const fs::file_status& st) {
  if (fs::is_directory(st)) return FileType::Dir;
  if (fs::is_regular_file(st)) return FileType::File;
  if (fs::is_symlink(st)) return FileType::Symlink;
  return FileType::Other;
}

}  // namespace

void FolderStack::close_all() noexcept {
  frames_.clear();
  first_held_ = 0;
}

std::error_code FolderStack::start(const fs::path& path) {
  close_all();
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec) return ec;
  if (!fs::is_directory(st)) return std::make_error_code(std::errc::not_a_directory);
  auto bytes = utf8_of(path);
  if (!bytes) return std::make_error_code(std::errc::illegal_byte_sequence);
  path_ = std::move(*bytes);
  if (path_.empty() || (path_.back() != SEP && path_.back() != '/')) path_ += SEP;
  push(-1);
  return {};
}

std::error_code FolderStack::enter(std::string_view name, Links links) {
  const Frame& top = frames_.back();
  const fs::path p = path_of(std::string(path_.data(), top.end) + std::string(name));
  std::error_code ec;
  if (links == Links::DontFollow && fs::is_symlink(fs::symlink_status(p, ec))) {
    return std::make_error_code(std::errc::not_a_directory);  // as O_NOFOLLOW | O_DIRECTORY refuses it
  }
  const auto st = fs::status(p, ec);
  if (ec) return ec;
  if (!fs::is_directory(st)) return std::make_error_code(std::errc::not_a_directory);
  path_.resize(top.end);
  path_ += name;
  path_ += SEP;
  push(-1);
  return {};
}

void FolderStack::give_up(Frame&) const {}

void FolderStack::leave() {
  frames_.pop_back();
  path_.resize(frames_.empty() ? 0 : frames_.back().end);
}

std::error_code FolderStack::list(Listing& out) const {
  out.clear();
  std::error_code ec;
  fs::directory_iterator it(path_of(path()), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto name = utf8_of(it->path().filename());
    if (!name) continue;
    std::error_code type_ec;
    const auto st = it->symlink_status(type_ec);
    out.add(*name, type_of(st), type_ec ? type_ec.value() : 0);
  }
  return ec;
}

Status FolderStack::status(std::string_view name) const {
  Status s;
  const fs::path p = path_of(std::string(path()) + std::string(name));
  const auto st = fs::status(p, s.error);
  if (s.error) return s;
  s.type = type_of(st);
  if (s.type == FileType::Dir) {
    // A plain name below a canonical folder is canonical already; only a link costs a resolution.
    std::error_code ec;
    const auto here = id();
    if (here && !fs::is_symlink(fs::symlink_status(p, ec)) && !ec) {
      const bool at_top = here->canonical.ends_with(SEP);
      s.id = FileId{here->canonical + (at_top ? "" : std::string(1, SEP)) + std::string(name)};
    } else if (auto resolved = fs::canonical(p, ec); !ec) {
      if (auto bytes = utf8_of(resolved)) s.id = FileId{std::move(*bytes)};
    }
  }
  return s;
}

std::optional<FileId> FolderStack::id() const { return id_of_frame(frames_.back()); }

std::optional<FileId> FolderStack::id_of_frame(const Frame& frame) const {
  if (!frame.id_known) {
    std::error_code ec;
    const auto resolved = fs::canonical(path_of(std::string_view(path_.data(), frame.end)), ec);
    auto bytes = ec ? std::nullopt : utf8_of(resolved);
    if (!bytes) return std::nullopt;
    frame.id.canonical = std::move(*bytes);
    frame.id_known = true;
  }
  return frame.id;
}

#endif

}  // namespace qel::walk
