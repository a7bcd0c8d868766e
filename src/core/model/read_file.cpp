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
  // Unbuffered: the text is read in one call straight into its string.
  std::ifstream in;
  in.rdbuf()->pubsetbuf(nullptr, 0);
  in.open(path, std::ios::binary);
  if (!in) return std::unexpected(IoError::from(std::error_code(errno, std::generic_category())));
  // One read of the size the file had a moment ago; whatever it has grown by since is taken too.
  const auto size = std::filesystem::file_size(path, ec);
  std::string text(ec ? 0 : static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (in) text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(IoError::from(std::error_code(errno, std::generic_category())));
  if (!utf8::is_valid(text)) return std::unexpected(IoError::invalid_utf8());
  return text;
}

}  // namespace qel
