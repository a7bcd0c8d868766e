/*
 * Turns the text of one ignore file into a list of IgnoreRule records, each with a compiled Glob
 * and its flags, and answers queries by scanning those rules from last to first. parse strips a
 * byte order mark, "\r", comments, trailing spaces, a leading "!" and a trailing "/", and notes
 * whether the pattern holds a "/". Every rule points at one path held on the heap, so moving the
 * IgnoreFile keeps those pointers valid. matching_rule tests each rule against the bare name or
 * the whole path; match turns the rule it finds into a Decision.
 */
#include "platform/walk/ignore.hpp"

#include <utility>

namespace qel::walk {
namespace {

// Drops the run of unescaped spaces at the very end; an escaped space ends the run.
std::string_view trim_trailing_spaces(std::string_view s) {
  std::size_t keep = s.size();
  bool in_run = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;  // the escaped byte, whatever it is, is kept
      in_run = false;
    } else if (s[i] == ' ') {
      if (!in_run) keep = i;
      in_run = true;
    } else {
      in_run = false;
    }
  }
  return in_run ? s.substr(0, keep) : s;
}

}  // namespace

IgnoreFile IgnoreFile::parse(std::string_view text, std::filesystem::path file_path) {
  // Rules parsed from text alone point here, so IgnoreRule::file is never null.
  static const std::filesystem::path no_file;
  IgnoreFile file;
  if (!file_path.empty()) file.file_ = std::make_shared<const std::filesystem::path>(std::move(file_path));
  const std::filesystem::path* source = file.file_ ? file.file_.get() : &no_file;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    // A line of spaces only passes this test, but trimming leaves it empty and the check below
    // drops it.
    if (line.empty() || line.front() == '#') continue;
    std::string_view pattern = trim_trailing_spaces(line);
    // Only a bare "!" at the very start is taken off; "\!" stays in the pattern, and the glob
    // reads it as a literal "!".
    const bool include = pattern.starts_with('!');
    if (include) pattern.remove_prefix(1);
    const bool folders_only = pattern.ends_with('/');
    if (folders_only) pattern.remove_suffix(1);
    // This is tested before the leading "/" goes, so "/foo" is matched against the whole path.
    // "foo/" lost its "/" above, so it still matches by name.
    const bool name_only = pattern.find('/') == std::string_view::npos;
    if (pattern.starts_with('/')) pattern.remove_prefix(1);
    // Patterns such as "!", "/" or "!/" end up empty here and give no rule.
    if (pattern.empty()) continue;
    file.rules_.push_back(IgnoreRule{std::string(line), number, source, Glob(pattern, Glob::Mode::Path), include,
                                     folders_only, name_only});
  }
  return file;
}

const IgnoreRule* IgnoreFile::matching_rule(std::string_view path, bool is_dir) const noexcept {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The walk runs in reverse, so the first hit is the last matching rule in the file, and that
  // rule decides.
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->folders_only && !is_dir) continue;
    if (it->glob.matches(it->name_only ? name : path)) return &*it;
  }
  return nullptr;
}

Decision IgnoreFile::match(std::string_view path, bool is_dir) const noexcept {
  const IgnoreRule* rule = matching_rule(path, is_dir);
  if (rule == nullptr) return Decision::None;
  return rule->include ? Decision::Include : Decision::Ignore;
}

}  // namespace qel::walk
