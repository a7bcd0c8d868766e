#include "core/model/read_file.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "platform/base/utf8.hpp"

namespace qel {
namespace {

// Read and checked a piece at a time, so a large binary file fails at its first bad piece
// instead of after being read whole.
constexpr std::size_t CHUNK = std::size_t{1} << 20;
// Reserve no more than this up front: the size a file claims is no promise that it holds text.
constexpr std::uintmax_t MAX_RESERVE = std::uintmax_t{64} << 20;
// Read past the claimed size, to find the end (or what the file has grown by meanwhile).
constexpr std::size_t PROBE = 4096;

}  // namespace

std::expected<std::string, IoError> read_utf8_file(const std::filesystem::path& path) {
  std::error_code ec;
  // A stream opens a folder without complaint on some systems; say what the OS would.
  if (std::filesystem::is_directory(path, ec)) {
    return std::unexpected(IoError::from(std::make_error_code(std::errc::is_a_directory)));
  }
  // Unbuffered: each piece is read in one call straight into the string.
  std::ifstream in;
  in.rdbuf()->pubsetbuf(nullptr, 0);
  in.open(path, std::ios::binary);
  if (!in) return std::unexpected(IoError::from(std::error_code(errno, std::generic_category())));
  const auto size = std::filesystem::file_size(path, ec);
  const std::size_t claimed = ec ? 0 : static_cast<std::size_t>(std::min(size, MAX_RESERVE));
  std::string text;
  text.reserve(claimed + PROBE);
  utf8::StreamValidator utf8;
  while (in) {
    const std::size_t at = text.size();
    const std::size_t piece = at < claimed ? std::min(CHUNK, claimed - at) : std::clamp(at, PROBE, CHUNK);
    text.resize(at + piece);
    in.read(text.data() + at, static_cast<std::streamsize>(piece));
    text.resize(at + static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::unexpected(IoError::from(std::error_code(errno, std::generic_category())));
    if (!utf8.feed(std::string_view(text).substr(at))) return std::unexpected(IoError::invalid_utf8());
  }
  if (!utf8.finish()) return std::unexpected(IoError::invalid_utf8());
  return text;
}

}  // namespace qel
