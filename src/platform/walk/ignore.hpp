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
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/walk/glob.hpp"

namespace qel::walk {

enum class Decision : std::uint8_t { None, Ignore, Include };

struct IgnoreRule {
  std::string line;          // as written, line end removed
  std::size_t line_number;   // 1-based
  // The file the rule was read from, shared by all rules of that file and valid while the
  // IgnoreFile (or a copy of it) lives; an empty path when the rules were parsed from text alone.
  const std::filesystem::path* file;
  Glob glob;
  bool include;              // a "!" rule
  bool folders_only;         // pattern ended in "/"
  bool name_only;            // no "/" in the pattern: matched against the entry's name
};

class IgnoreFile {
 public:
  IgnoreFile() = default;

  // Never fails: git gives every line a meaning, malformed globs simply match nothing.
  // `file` is where the text was read, for the rules to tell.
  [[nodiscard]] static IgnoreFile parse(std::string_view text, std::filesystem::path file = {});

  // `path` is the entry's path below the folder that holds the file, "/"-separated, without a
  // leading "./"; `is_dir` tells whether the entry itself (not a link's target) is a folder.
  [[nodiscard]] Decision match(std::string_view path, bool is_dir) const noexcept;
  // The same match, naming the rule that decides it: the last one that matches, or nullptr.
  [[nodiscard]] const IgnoreRule* matching_rule(std::string_view path, bool is_dir) const noexcept;

  [[nodiscard]] bool empty() const noexcept { return rules_.empty(); }
  [[nodiscard]] const std::vector<IgnoreRule>& rules() const noexcept { return rules_; }

 private:
  std::vector<IgnoreRule> rules_;
  std::shared_ptr<const std::filesystem::path> file_;  // on the heap, so moves keep IgnoreRule::file
};

}  // namespace qel::walk
