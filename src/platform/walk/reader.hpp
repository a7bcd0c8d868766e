#pragma once
// Reading the files a walk yields, in chunks.
//
// The walk says what an entry was when it listed the folder; by the time we open it, it may have
// been swapped for a link or a named pipe. So the reader opens without following a final link
// (unless asked to), never blocks on a special file, and reads regular files only: a device such
// as /dev/zero never ends, and a read of it would never end either.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace qel::walk {

// The error of a file refused for what it is: "not a regular file".
[[nodiscard]] std::error_code not_a_regular_file();

// Whether a final link is followed to what it names, or refused.
enum class Links : std::uint8_t { DontFollow, Follow };

class FileReader {
 public:
  using Links = walk::Links;

  // Opens a regular file. Anything else is refused before a byte is read: a folder with
  // std::errc::is_a_directory, a device, pipe or socket with not_a_regular_file().
  [[nodiscard]] static std::expected<FileReader, std::error_code> open(const std::filesystem::path& path,
                                                                       Links links = Links::DontFollow);
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // Up to `size` bytes from the current position; 0 at the end of the file.
  [[nodiscard]] std::expected<std::size_t, std::error_code> read(char* buffer, std::size_t size);
  // Up to `size` bytes from `offset`, without moving the current position.
  [[nodiscard]] std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset, char* buffer,
                                                                    std::size_t size);
  // The file's size when it was opened; it may grow or shrink while it is read.
  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }

 private:
  FileReader(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}
  std::intptr_t handle_ = -1;  // a POSIX descriptor, or a std::FILE* elsewhere
  std::uint64_t size_ = 0;
};

// The most read_whole_file reads of git's own small files: the ".git" file that names a worktree's
// git folder, its "commondir", the git configuration. Each is a few lines; a larger one is none
// of them.
inline constexpr std::uint64_t SMALL_FILE_LIMIT = std::uint64_t{1} << 20;

// The most read_whole_file reads of an ignore file: git's own bound for a pattern file. Git
// passes over a larger one with a warning, and a walk passes it over the same way; anything up to
// it holds rules the user expects to count, however much else (long comments) it holds.
inline constexpr std::uint64_t IGNORE_FILE_LIMIT = std::uint64_t{100} << 20;

// The whole of a regular file of at most `limit` bytes, following links (ignore files and git's
// own files are read this way). A file that is no regular file is refused as FileReader::open
// refuses it, one of more than `limit` bytes with std::errc::file_too_large, before more than
// `limit` bytes are read.
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                                          std::uint64_t limit = SMALL_FILE_LIMIT);

}  // namespace qel::walk
