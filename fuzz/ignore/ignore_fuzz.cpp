// Ignore files and globs on arbitrary bytes: no crash, no runaway matching, and the shortcut shapes
// agree with the general matcher.
//
// Input: an ignore file's text, a NUL, then the path to ask about; its first byte picks whether
// the path is a folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/walk/glob.hpp"
#include "platform/walk/ignore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  const std::string_view path = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);
  const bool is_dir = !path.empty() && (static_cast<unsigned char>(path.front()) & 1) != 0;

  const auto file = qel::walk::IgnoreFile::parse(text);
  (void)file.match(path, is_dir);

  // A literal pattern, written with escapes so no byte is special, must match exactly itself.
  for (const auto& rule : file.rules()) {
    std::string escaped;
    for (char c : rule.line) {
      if (c != '/') escaped += '\\';
      escaped += c;
    }
    for (auto mode : {qel::walk::Glob::Mode::Path, qel::walk::Glob::Mode::Plain}) {
      const qel::walk::Glob literal(escaped, mode);
      if (!literal.matches(rule.line)) __builtin_trap();
      if (literal.matches(path) != (path == rule.line)) __builtin_trap();
      (void)qel::walk::Glob(rule.line, mode).matches(path);
    }
  }
  return 0;
}
