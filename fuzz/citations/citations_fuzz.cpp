// The chunked file scanner against the whole-text scanner: for any bytes, read in chunks and with
// a long-line limit both taken from the input, the file gives exactly the citations of its whole
// text when it is UTF-8, and nothing otherwise.
//
// Input: one byte for the chunk size, one for the long-line limit, then the file's bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/parse/source.hpp"
#include "platform/base/utf8.hpp"

namespace {

const std::filesystem::path& scratch_file() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("qel-citations-fuzz-" + std::to_string(::getpid()) + ".rs");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const qel::CitationFileScanner::Limits limits{static_cast<std::size_t>(data[0] % 17) + 1,
                                                static_cast<std::size_t>(data[1] % 65)};
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  const auto& path = scratch_file();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));

  std::vector<qel::Citation> chunked;
  qel::CitationFileScanner scanner(limits);
  const bool read = scanner.scan(path, chunked);

  if (!qel::utf8::is_valid(text)) {
    if (read || !chunked.empty()) __builtin_trap();
    return 0;
  }
  std::vector<qel::Citation> whole;
  qel::scan_file_citations(text, path, whole);
  if (!read || chunked.size() != whole.size()) __builtin_trap();
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (chunked[i].spec_id != whole[i].spec_id || chunked[i].line != whole[i].line || chunked[i].kind != whole[i].kind) {
      __builtin_trap();
    }
  }
  return 0;
}
