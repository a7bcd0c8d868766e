/*
 * Opens the files a walk yields and reads them. On POSIX the handle is a file descriptor;
 * elsewhere it is an unbuffered std::FILE*, and both are kept in handle_. open refuses anything
 * that is not a regular file and records the size the file had when it was opened. read and
 * read_at retry when interrupted. The move operations hand the handle over and leave -1 behind, so
 * only one destructor closes it. read_whole_file builds on these to load a file under a size
 * limit, checked against the size at open and again as each chunk arrives.
 */
#include "platform/walk/reader.hpp"

#include <cerrno>
#include <string>
#include <utility>

#if __has_include(<unistd.h>)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define QEL_WALK_POSIX 1
#else
#include <cstdio>
#define QEL_WALK_POSIX 0
#endif

namespace qel::walk {
namespace {

// errno has to be read right after the call that failed, before any other call can change it.
std::error_code last_error() { return {errno, std::generic_category()}; }

class ReadCategory : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "qel.walk.read"; }
  [[nodiscard]] std::string message(int) const override { return "not a regular file"; }
};

}  // namespace

// The category is a single static object because std::error_code compares categories by address.
std::error_code not_a_regular_file() {
  static const ReadCategory category;
  return {1, category};
}

#if QEL_WALK_POSIX

std::expected<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path, Links links) {
  // O_NONBLOCK keeps the open of a named pipe with no writer from blocking, and O_CLOEXEC keeps
  // the descriptor out of child processes.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (links == Links::DontFollow) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  std::error_code refused;
  // fstat checks the descriptor that was actually opened, so a name swapped after the folder was
  // listed is still caught.
  if (::fstat(fd, &st) != 0) {
    refused = last_error();
  } else if (!S_ISREG(st.st_mode)) {
    refused = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory) : not_a_regular_file();
  }
  // The descriptor is closed before the error is returned, so a refused file leaks nothing.
  if (refused) {
    ::close(fd);
    return std::unexpected(refused);
  }
  return FileReader(fd, static_cast<std::uint64_t>(st.st_size));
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
    // pread leaves the descriptor's offset alone, so read_at does not disturb calls to read.
    const ssize_t n = ::pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

#else

// Without POSIX there is no portable way to refuse a final link, nor to ask an open file what it
// is; the walk has already left links out, so only a name swapped meanwhile would get through.
std::expected<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path, Links) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return std::unexpected(ec);
  if (std::filesystem::is_directory(status)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!std::filesystem::is_regular_file(status)) return std::unexpected(not_a_regular_file());
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  // errno is cleared so that a failure which does not set it is reported as io_error, not as a
  // stale code.
  errno = 0;
  std::FILE* f = _wfopen(path.c_str(), L"rb");
  if (f == nullptr) return std::unexpected(errno ? last_error() : std::make_error_code(std::errc::io_error));
  std::setvbuf(f, nullptr, _IONBF, 0);
  // When file_size failed, ec is set and the recorded size falls back to 0.
  return FileReader(reinterpret_cast<std::intptr_t>(f), ec ? 0 : size);
}

FileReader::~FileReader() {
  if (handle_ != -1) std::fclose(reinterpret_cast<std::FILE*>(handle_));
}

std::expected<std::size_t, std::error_code> FileReader::read(char* buffer, std::size_t size) {
  auto* f = reinterpret_cast<std::FILE*>(handle_);
  const std::size_t n = std::fread(buffer, 1, size, f);
  // fread also returns a short count at the end of the file, so only a zero count with the error
  // flag set counts as a failure.
  if (n == 0 && std::ferror(f)) return std::unexpected(std::make_error_code(std::errc::io_error));
  return n;
}

std::expected<std::size_t, std::error_code> FileReader::read_at(std::uint64_t offset, char* buffer,
                                                                std::size_t size) {
  auto* f = reinterpret_cast<std::FILE*>(handle_);
  // The position is saved, moved to offset for the read, then restored, so the read leaves the
  // current position unchanged.
  const long long here = _ftelli64(f);
  if (here < 0 || _fseeki64(f, static_cast<long long>(offset), SEEK_SET) != 0) {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  }
  auto n = read(buffer, size);
  _fseeki64(f, here, SEEK_SET);
  return n;
}

#endif

FileReader::FileReader(FileReader&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(other.size_) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    // The old handle moves into a temporary whose destructor closes it when this block ends, after
    // other's handle has been taken over.
    FileReader old(std::move(*this));
    handle_ = std::exchange(other.handle_, -1);
    size_ = other.size_;
  }
  return *this;
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path, std::uint64_t limit) {
  const auto too_large = std::make_error_code(std::errc::file_too_large);
  auto file = FileReader::open(path, FileReader::Links::Follow);
  if (!file) return std::unexpected(file.error());
  // This early check uses the size at open, so an oversized file is refused before any byte is
  // read.
  if (file->size() > limit) return std::unexpected(too_large);
  std::string text;
  text.reserve(static_cast<std::size_t>(file->size()));
  char buf[16384];
  while (true) {
    auto n = file->read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return text;
    // With limit 100, 90 bytes already held and a chunk of 20, the total is 110, so the call fails
    // and the chunk is never appended.
    if (text.size() + *n > limit) return std::unexpected(too_large);  // it grew meanwhile
    text.append(buf, *n);
  }
}

}  // namespace qel::walk
