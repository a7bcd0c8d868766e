#include "core/model/read_file.hpp"

#include <algorithm>

#include "platform/base/utf8.hpp"
#include "platform/walk/reader.hpp"

namespace qel {
namespace {

// Read and checked a piece at a time, so a large binary file fails at its first bad piece
// instead of after being read whole.
constexpr std::size_t CHUNK = std::size_t{1} << 20;
// Reserve no more than this up front: the size a file claims is no promise that it holds text.
constexpr std::uint64_t MAX_RESERVE = std::uint64_t{64} << 20;
// Read past the claimed size, to find the end (or what the file has grown by meanwhile).
constexpr std::size_t PROBE = 4096;

}  // namespace

std::expected<std::string, IoError> read_utf8_file(const std::filesystem::path& path) {
  // Only a regular file: a link to a device or a pipe would be read without end.
  auto file = walk::FileReader::open(path, walk::FileReader::Links::Follow);
  if (!file) return std::unexpected(IoError::from(file.error()));
  const std::size_t claimed = static_cast<std::size_t>(std::min(file->size(), MAX_RESERVE));
  std::string text;
  text.reserve(claimed + PROBE);
  utf8::StreamValidator utf8;
  while (true) {
    const std::size_t at = text.size();
    const std::size_t piece = at < claimed ? std::min(CHUNK, claimed - at) : std::clamp(at, PROBE, CHUNK);
    text.resize(at + piece);
    auto n = file->read(text.data() + at, piece);  // straight into the string, one call a piece
    if (!n) return std::unexpected(IoError::from(n.error()));
    text.resize(at + *n);
    if (*n == 0) break;
    if (!utf8.feed(std::string_view(text).substr(at))) return std::unexpected(IoError::invalid_utf8());
  }
  if (!utf8.finish()) return std::unexpected(IoError::invalid_utf8());
  return text;
}

}  // namespace qel
