/*
 * Finds the two git ignore files kept outside the tree by reading only small pieces of git's own
 * files. global_ignore_file reads up to two configuration files through excludes_file_setting, a
 * small line parser that keeps the last core.excludesFile it meets, and otherwise falls back to
 * the ignore file beside them. exclude_file follows a ".git" file's gitdir line, then a worktree's
 * commondir, to the folder holding info/exclude.
 */
#include "platform/walk/git.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/walk/reader.hpp"

namespace qel::walk {
namespace fs = std::filesystem;

namespace {

// A variable that is set but empty gives nothing, just as an unset one does.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// core.excludesFile from one git configuration file, if it sets it. Only what that one key
// needs is understood: sections, comments, quotes and backslash escapes.
std::optional<std::string> excludes_file_setting(const fs::path& config) {
  auto text = read_whole_file(config);
  if (!text) return std::nullopt;
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  };
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  };
  // Each matching line overwrites found, so the last core.excludesFile in the file wins.
  std::optional<std::string> found;
  bool in_core = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = trim(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    // A header ends at its first "]", and only a bare "core" in any case opens the section, so a
    // subsection such as [core "x"] does not; text after the "]" on the same line is still read as
    // a key line.
    if (line.starts_with('[')) {
      const std::size_t close = line.find(']');
      in_core = close != std::string_view::npos && lower(trim(line.substr(1, close - 1))) == "core";
      line = close == std::string_view::npos ? std::string_view{} : trim(line.substr(close + 1));
    }
    if (!in_core || line.empty()) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || lower(trim(line.substr(0, eq))) != "excludesfile") continue;
    std::string value;
    bool quoted = false;
    // Quotes toggle and are dropped; a backslash keeps the next byte, turning n and t into newline
    // and tab; "#" or ";" outside quotes starts a comment. Example: "~/a b" ; x yields ~/a b once
    // the trailing space is trimmed.
    std::string_view v = trim(line.substr(eq + 1));
    for (std::size_t i = 0; i < v.size(); ++i) {
      const char c = v[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (c == '\\' && i + 1 < v.size()) {
        const char e = v[++i];
        value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else if ((c == '#' || c == ';') && !quoted) {
        break;
      } else {
        value += c;
      }
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    found = value;
  }
  return found;
}

}  // namespace

std::optional<fs::path> global_ignore_file() {
  const auto home = env("HOME");
  const auto xdg = env("XDG_CONFIG_HOME");
  std::optional<std::string> setting;
  // XDG_CONFIG_HOME takes precedence over HOME/.config: with HOME=/h and no XDG_CONFIG_HOME, the
  // fallback is /h/.config/git/ignore.
  const std::optional<fs::path> xdg_git =
      xdg ? std::optional(fs::path(*xdg) / "git") : home ? std::optional(fs::path(*home) / ".config" / "git") : std::nullopt;
  if (xdg_git) {
    if (auto s = excludes_file_setting(*xdg_git / "config")) setting = s;
  }
  if (home) {
    if (auto s = excludes_file_setting(fs::path(*home) / ".gitconfig")) setting = s;
  }
  // An empty setting falls through to the default, and only a leading "~/" is expanded.
  if (setting && !setting->empty()) {
    if (setting->starts_with("~/")) {
      if (!home) return std::nullopt;
      return fs::path(*home) / setting->substr(2);
    }
    return fs::path(*setting);
  }
  if (xdg_git) return *xdg_git / "ignore";
  return std::nullopt;
}

std::optional<fs::path> exclude_file(const fs::path& folder, bool git_is_file) {
  fs::path git_dir = folder / ".git";
  if (git_is_file) {
    auto text = read_whole_file(git_dir);
    if (!text || !text->starts_with("gitdir:")) return std::nullopt;
    std::string_view target = std::string_view(*text).substr(7);
    while (!target.empty() && (target.front() == ' ' || target.front() == '\t')) target.remove_prefix(1);
    while (!target.empty() && (target.back() == '\n' || target.back() == '\r' || target.back() == ' ')) target.remove_suffix(1);
    // The / operator keeps an absolute gitdir as written and resolves a relative one from folder;
    // commondir is joined onto the git folder in the same way.
    git_dir = folder / fs::path(target);
    if (auto common = read_whole_file(git_dir / "commondir")) {
      std::string_view c = *common;
      while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.remove_suffix(1);
      if (!c.empty()) git_dir = git_dir / fs::path(c);
    }
  }
  return git_dir / "info" / "exclude";
}

}  // namespace qel::walk
