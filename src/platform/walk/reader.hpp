#pragma once
// Reading the files a walk yields, in chunks.
//
// The walk says what an entry was when it listed the folder; by the time we open it, it may have
// been swapped for a link or a named pipe. So the reader opens without following a final link
// (unless asked to) and never blocks on a special file.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace qel::walk {

class FileReader {
 public:
  enum class Links : std::uint8_t { DontFollow, Follow };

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

 private:
  explicit FileReader(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // a POSIX descriptor, or a std::FILE* elsewhere
};

// The whole file, following links (ignore files and git's own files are read this way).
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace qel::walk
