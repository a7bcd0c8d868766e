#include "platform/walk/reader.hpp"

#include <cerrno>
#include <utility>

#if __has_include(<unistd.h>)
#include <fcntl.h>
#include <unistd.h>
#define QEL_WALK_POSIX 1
#else
#include <cstdio>
#define QEL_WALK_POSIX 0
#endif

namespace qel::walk {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

#if QEL_WALK_POSIX

std::expected<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path, Links links) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (links == Links::DontFollow) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return FileReader(fd);
}

FileReader::~FileReader() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<std::size_t, std::error_code> FileReader::read(char* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<std::size_t, std::error_code> FileReader::read_at(std::uint64_t offset, char* buffer,
                                                                std::size_t size) {
  while (true) {
    const ssize_t n = ::pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

#else

// Without POSIX there is no portable way to refuse a final link; the walk has already left links
// out, so only a link swapped in meanwhile would be followed.
std::expected<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path, Links) {
  errno = 0;
  std::FILE* f = _wfopen(path.c_str(), L"rb");
  if (f == nullptr) return std::unexpected(errno ? last_error() : std::make_error_code(std::errc::io_error));
  std::setvbuf(f, nullptr, _IONBF, 0);
  return FileReader(reinterpret_cast<std::intptr_t>(f));
}

FileReader::~FileReader() {
  if (handle_ != -1) std::fclose(reinterpret_cast<std::FILE*>(handle_));
}

std::expected<std::size_t, std::error_code> FileReader::read(char* buffer, std::size_t size) {
  auto* f = reinterpret_cast<std::FILE*>(handle_);
  const std::size_t n = std::fread(buffer, 1, size, f);
  if (n == 0 && std::ferror(f)) return std::unexpected(std::make_error_code(std::errc::io_error));
  return n;
}

std::expected<std::size_t, std::error_code> FileReader::read_at(std::uint64_t offset, char* buffer,
                                                                std::size_t size) {
  auto* f = reinterpret_cast<std::FILE*>(handle_);
  const long long here = _ftelli64(f);
  if (here < 0 || _fseeki64(f, static_cast<long long>(offset), SEEK_SET) != 0) {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  }
  auto n = read(buffer, size);
  _fseeki64(f, here, SEEK_SET);
  return n;
}

#endif

FileReader::FileReader(FileReader&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    FileReader old(std::move(*this));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  auto file = FileReader::open(path, FileReader::Links::Follow);
  if (!file) return std::unexpected(file.error());
  std::string text;
  char buf[16384];
  while (true) {
    auto n = file->read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return text;
    text.append(buf, *n);
  }
}

}  // namespace qel::walk
