#include "core/model/read_file.hpp"

#include <cerrno>
#include <fstream>

#include "platform/base/utf8.hpp"

namespace qel {

std::expected<std::string, IoError> read_utf8_file(const std::filesystem::path& path) {
  std::error_code ec;
  // A stream opens a folder without complaint on some systems; say what the OS would.
  if (std::filesystem::is_directory(path, ec)) {
    return std::unexpected(IoError::from(std::make_error_code(std::errc::is_a_directory)));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(IoError::from(std::error_code(errno, std::generic_category())));
  const auto size = std::filesystem::file_size(path, ec);
  std::string text;
  if (!ec) text.reserve(size);
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(IoError::from(std::error_code(errno, std::generic_category())));
  if (!utf8::is_valid(text)) return std::unexpected(IoError::invalid_utf8());
  return text;
}

}  // namespace qel
