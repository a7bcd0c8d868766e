#include "platform/walk/walk.hpp"

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/walk/ignore.hpp"
#include "platform/walk/reader.hpp"

#if __has_include(<dirent.h>)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#define QEL_WALK_DIRENT 1
#else
#define QEL_WALK_DIRENT 0
#endif

namespace qel::walk {
namespace fs = std::filesystem;

namespace {

constexpr char SEP = static_cast<char>(fs::path::preferred_separator);

// ---- folder listings ----

struct Listing {
  struct Item {
    std::uint32_t offset;  // into names
    std::uint32_t size;
    FileType type;
    int error;  // errno when the entry's type could not be read
  };
  std::string names;
  std::vector<Item> items;

  [[nodiscard]] std::string_view name(const Item& item) const { return {names.data() + item.offset, item.size}; }
  void add(std::string_view name, FileType type, int error) {
    items.push_back(Item{static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(name.size()), type, error});
    names.append(name);
  }
};

#if QEL_WALK_DIRENT

FileType type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return FileType::Dir;
  if (S_ISREG(mode)) return FileType::File;
  if (S_ISLNK(mode)) return FileType::Symlink;
  return FileType::Other;
}

// The type comes from the listing itself; only file systems that do not report it cost a stat.
std::error_code list_folder(const std::string& folder, Listing& out) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {errno, std::generic_category()};
  std::error_code ec;
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) ec = {errno, std::generic_category()};
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    FileType type = FileType::Other;
    int error = 0;
    switch (e->d_type) {
      case DT_DIR: type = FileType::Dir; break;
      case DT_REG: type = FileType::File; break;
      case DT_LNK: type = FileType::Symlink; break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = type_of_mode(st.st_mode);
        } else {
          error = errno;
        }
        break;
      }
      default: break;
    }
    out.add(name, type, error);
  }
  ::closedir(dir);
  return ec;
}

#else

std::error_code list_folder(const std::string& folder, Listing& out) {
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    const fs::file_status st = it->symlink_status(type_ec);
    FileType type = fs::is_directory(st) ? FileType::Dir
                    : fs::is_regular_file(st) ? FileType::File
                    : fs::is_symlink(st) ? FileType::Symlink
                    : FileType::Other;
    out.add(it->path().filename().string(), type, type_ec ? type_ec.value() : 0);
  }
  return ec;
}

#endif

// ---- ignore state of one folder ----

struct Node {
  const Node* parent = nullptr;
  std::size_t base = 0;  // an entry's path below this folder is its absolute path from here on
  IgnoreFile dot_ignore;
  IgnoreFile gitignore;
  IgnoreFile exclude;
  bool repo_root = false;  // holds ".git" or ".jj"
  bool in_repo = false;    // this folder or one above it holds one
};

std::string with_separator(std::string s) {
  if (s.empty() || s.back() != SEP) s += SEP;
  return s;
}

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
  std::optional<std::string> found;
  bool in_core = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = trim(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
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
  const std::optional<fs::path> xdg_git =
      xdg ? std::optional(fs::path(*xdg) / "git") : home ? std::optional(fs::path(*home) / ".config" / "git") : std::nullopt;
  if (xdg_git) {
    if (auto s = excludes_file_setting(*xdg_git / "config")) setting = s;
  }
  if (home) {
    if (auto s = excludes_file_setting(fs::path(*home) / ".gitconfig")) setting = s;
  }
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

struct Walker::State {
  struct Frame {
    Node node;
    Listing listing;
    std::size_t next = 0;
    std::string abs;  // the folder's absolute path, ending in a separator
    std::string out;  // the folder's path as yielded, ending in a separator
    std::size_t depth = 0;
  };

  fs::path root;
  std::string root_abs;
  std::vector<std::unique_ptr<Node>> above;  // the root's ancestors, top of the file system first
  std::vector<std::unique_ptr<Frame>> stack;
  std::deque<WalkError> pending;
  IgnoreFile global;
  std::string cwd;  // ends in a separator; empty when unknown
  std::string entry_abs;  // the current entry's absolute path
  bool started = false;

  // Reads an ignore file into `into`; a file that is not there is no error.
  void load(const fs::path& file, IgnoreFile& into) {
    auto text = read_whole_file(file);
    if (text) {
      into = IgnoreFile::parse(*text);
    } else if (text.error() != std::errc::no_such_file_or_directory) {
      pending.push_back(WalkError{file, text.error()});
    }
  }

  // The exclude file of a repository whose top folder is `folder`. A ".git" file points to the
  // real git folder ("gitdir: ..."), and a linked worktree's exclude file lives in the common one.
  void load_exclude(const fs::path& folder, bool git_is_file, Node& node) {
    fs::path git_dir = folder / ".git";
    if (git_is_file) {
      auto text = read_whole_file(git_dir);
      if (!text || !text->starts_with("gitdir:")) return;
      std::string_view target = std::string_view(*text).substr(7);
      while (!target.empty() && (target.front() == ' ' || target.front() == '\t')) target.remove_prefix(1);
      while (!target.empty() && (target.back() == '\n' || target.back() == '\r' || target.back() == ' ')) target.remove_suffix(1);
      git_dir = folder / fs::path(target);
      if (auto common = read_whole_file(git_dir / "commondir")) {
        std::string_view c = *common;
        while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.remove_suffix(1);
        if (!c.empty()) git_dir = git_dir / fs::path(c);
      }
    }
    load(git_dir / "info" / "exclude", node.exclude);
  }

  // Builds a folder's node from the names it holds.
  void fill_node(Node& node, const Node* parent, const std::string& abs, const Listing& listing) {
    node.parent = parent;
    node.base = abs.size();
    bool has_ignore = false, has_gitignore = false, has_git = false, git_is_file = false;
    for (const auto& item : listing.items) {
      const std::string_view name = listing.name(item);
      if (name.size() < 3 || name[0] != '.') continue;
      if (name == ".ignore") has_ignore = true;
      else if (name == ".gitignore") has_gitignore = true;
      else if (name == ".git") has_git = true, git_is_file = item.type == FileType::File, node.repo_root = true;
      else if (name == ".jj") node.repo_root = true;
    }
    node.in_repo = node.repo_root || (parent != nullptr && parent->in_repo);
    const fs::path folder(abs);
    if (has_ignore) load(folder / ".ignore", node.dot_ignore);
    if (node.in_repo && has_gitignore) load(folder / ".gitignore", node.gitignore);
    if (has_git) load_exclude(folder, git_is_file, node);
  }

  // The ancestors of the root can hold ignore files too; they are read once, up front.
  void load_ancestors() {
    const fs::path abs = fs::path(root_abs).parent_path();  // root_abs ends in a separator
    std::vector<fs::path> chain;
    for (fs::path p = abs; p.has_relative_path(); p = p.parent_path()) chain.push_back(p.parent_path());
    const Node* parent = nullptr;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      Listing names;
      for (const char* name : {".ignore", ".gitignore", ".git", ".jj"}) {
        std::error_code ec;
        const auto st = fs::symlink_status(*it / name, ec);
        if (fs::exists(st)) names.add(name, fs::is_regular_file(st) ? FileType::File : FileType::Other, 0);
      }
      auto node = std::make_unique<Node>();
      fill_node(*node, parent, with_separator(it->string()), names);
      parent = node.get();
      above.push_back(std::move(node));
    }
  }

  void enter(const std::string& abs, const std::string& out, std::size_t depth, const Node* parent) {
    auto frame = std::make_unique<Frame>();
    frame->abs = abs;
    frame->out = out;
    frame->depth = depth;
    if (auto ec = list_folder(abs, frame->listing)) {
      pending.push_back(WalkError{fs::path(out.size() > 1 ? out.substr(0, out.size() - 1) : out), ec});
      if (frame->listing.items.empty()) return;
    }
    fill_node(frame->node, parent, abs, frame->listing);
    stack.push_back(std::move(frame));
  }

  // The one place where the sources of ignore rules are ranked.
  [[nodiscard]] Decision decide(const Node& folder, std::string_view abs, bool is_dir) const {
    for (const Node* n = &folder; n != nullptr; n = n->parent) {
      if (n->dot_ignore.empty()) continue;
      if (auto d = n->dot_ignore.match(abs.substr(n->base), is_dir); d != Decision::None) return d;
    }
    if (!folder.in_repo) return Decision::None;
    const Node* repo = &folder;
    for (; repo != nullptr; repo = repo->parent) {
      if (!repo->gitignore.empty()) {
        if (auto d = repo->gitignore.match(abs.substr(repo->base), is_dir); d != Decision::None) return d;
      }
      if (repo->repo_root) break;
    }
    if (repo != nullptr && !repo->exclude.empty()) {
      if (auto d = repo->exclude.match(abs.substr(repo->base), is_dir); d != Decision::None) return d;
    }
    if (!global.empty() && !cwd.empty()) {
      // Outside the working folder the path is taken from the top of the file system.
      const std::size_t from = abs.starts_with(cwd) ? cwd.size() : abs.find_first_not_of(SEP);
      if (from != std::string_view::npos) return global.match(abs.substr(from), is_dir);
    }
    return Decision::None;
  }

  std::optional<Item> start() {
    started = true;
    std::error_code ec;
    fs::path abs = fs::absolute(root, ec);
    if (ec) return Item(std::unexpected(WalkError{root, ec}));
    abs = abs.lexically_normal();
    root_abs = with_separator(abs.string());

    const fs::file_status st = fs::status(root, ec);
    if (ec) return Item(std::unexpected(WalkError{root, ec}));
    const fs::file_status lst = fs::symlink_status(root, ec);
    const FileType type = fs::is_directory(st)      ? FileType::Dir
                          : fs::is_regular_file(st) ? FileType::File
                          : fs::is_symlink(lst)     ? FileType::Symlink
                                                    : FileType::Other;
    if (type == FileType::Dir) {
      if (auto here = fs::current_path(ec); !ec) {
        cwd = with_separator(here.lexically_normal().string());
        if (auto file = global_ignore_file()) load(fs::absolute(*file, ec), global);
      }
      load_ancestors();
      enter(root_abs, with_separator(root.string()), 1, above.empty() ? nullptr : above.back().get());
    }
    return Item(Entry{root, type, 0});
  }

  std::optional<Item> next() {
    if (!started) return start();
    while (true) {
      if (!pending.empty()) {
        WalkError e = std::move(pending.front());
        pending.pop_front();
        return Item(std::unexpected(std::move(e)));
      }
      if (stack.empty()) return std::nullopt;
      Frame& top = *stack.back();
      if (top.next == top.listing.items.size()) {
        stack.pop_back();
        continue;
      }
      const Listing::Item& item = top.listing.items[top.next++];
      const std::string_view name = top.listing.name(item);
      // Most entries are decided on and passed over, so the absolute path is built in a buffer
      // kept from one entry to the next; only the path an entry is yielded with is its own.
      entry_abs.assign(top.abs);
      entry_abs += name;
      std::string out = top.out;
      out += name;
      if (item.error != 0) {
        return Item(std::unexpected(WalkError{fs::path(std::move(out)), {item.error, std::generic_category()}}));
      }

      const bool is_dir = item.type == FileType::Dir;
      const Decision d = decide(top.node, entry_abs, is_dir);
      if (d == Decision::Ignore) continue;
      if (d == Decision::None && name.front() == '.') continue;

      const std::size_t depth = top.depth;
      if (is_dir) enter(entry_abs + SEP, out + SEP, depth + 1, &top.node);
      return Item(Entry{fs::path(std::move(out)), item.type, depth});
    }
  }
};

Walker::Walker(const fs::path& root) : state_(std::make_unique<State>()) { state_->root = root; }
Walker::Walker(Walker&&) noexcept = default;
Walker& Walker::operator=(Walker&&) noexcept = default;
Walker::~Walker() = default;

std::optional<Item> Walker::next() { return state_->next(); }

}  // namespace qel::walk
