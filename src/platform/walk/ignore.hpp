#pragma once
// One ignore file (".ignore", ".gitignore", a git exclude file) read the way git reads it.
//
// Lines end at "\n" (a "\r" at the end of a line is dropped); a leading UTF-8 byte order mark is skipped.
// Blank lines and lines starting with "#" are nothing. Unescaped trailing spaces are dropped
// ("\ " keeps its space). "!" first re-includes; "\!" and "\#" start a pattern with that byte.
// A trailing "/" limits the rule to folders. A pattern without any other "/" matches an entry's
// name at any depth; one with a "/" (a leading one included, which is then dropped) matches the
// entry's whole path below the folder that holds the file. Patterns are globs in Glob::Mode::Path.
// The last rule of the file that matches decides.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/walk/glob.hpp"

namespace qel::walk {

enum class Decision : std::uint8_t { None, Ignore, Include };

struct IgnoreRule {
  std::string line;          // as written, line end removed
  std::size_t line_number;   // 1-based
  Glob glob;
  bool include;              // a "!" rule
  bool folders_only;         // pattern ended in "/"
  bool name_only;            // no "/" in the pattern: matched against the entry's name
};

class IgnoreFile {
 public:
  IgnoreFile() = default;

  // Never fails: git gives every line a meaning, malformed globs simply match nothing.
  [[nodiscard]] static IgnoreFile parse(std::string_view text);

  // `path` is the entry's path below the folder that holds the file, "/"-separated, without a
  // leading "./"; `is_dir` tells whether the entry itself (not a link's target) is a folder.
  [[nodiscard]] Decision match(std::string_view path, bool is_dir) const noexcept;

  [[nodiscard]] bool empty() const noexcept { return rules_.empty(); }
  [[nodiscard]] const std::vector<IgnoreRule>& rules() const noexcept { return rules_; }

 private:
  std::vector<IgnoreRule> rules_;
};

}  // namespace qel::walk
