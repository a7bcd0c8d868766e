#include "platform/walk/walk.hpp"

#include <cerrno>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/log/log.hpp"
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
constexpr std::string_view LOG_TARGET = "qel_lsp::walk";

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

}  // namespace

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
  Walker::Trace trace;
  bool started = false;

  // Reads an ignore file into `into`; a file that is not there is no error. One past git's bound
  // is passed over as git passes it over, with a warning in the log: its rules are lost, and the
  // user should learn why the files it names count.
  void load(const fs::path& file, IgnoreFile& into) {
    auto text = read_whole_file(file, IGNORE_FILE_LIMIT);
    if (text) {
      into = IgnoreFile::parse(*text, file);
      return;
    }
    if (text.error() == std::errc::no_such_file_or_directory) return;
    if (text.error() == std::errc::file_too_large) {
      QEL_LOG(Warn, LOG_TARGET, "ignore file over 100 MiB passed over", log::text("path", file.string()));
    }
    pending.push_back(WalkError{file, text.error()});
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
    if (has_git) {
      if (auto file = exclude_file(folder, git_is_file)) load(*file, node.exclude);
    }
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

  // The one place where the filters are ranked, in the order walk.hpp lists them: the first
  // source of ignore rules that has a matching rule decides, and the hidden test comes last.
  [[nodiscard]] Match decide(const Node& folder, std::string_view abs, std::string_view name, bool is_dir) const {
    const auto rule_of = [&](const IgnoreFile& file, std::size_t base) {
      return file.empty() ? nullptr : file.matching_rule(abs.substr(base), is_dir);
    };
    for (const Node* n = &folder; n != nullptr; n = n->parent) {
      if (const IgnoreRule* rule = rule_of(n->dot_ignore, n->base)) return Match{rule};
    }
    if (folder.in_repo) {
      const Node* repo = &folder;
      for (; repo != nullptr; repo = repo->parent) {
        if (const IgnoreRule* rule = rule_of(repo->gitignore, repo->base)) return Match{rule};
        if (repo->repo_root) break;
      }
      if (repo != nullptr) {
        if (const IgnoreRule* rule = rule_of(repo->exclude, repo->base)) return Match{rule};
      }
      if (!global.empty() && !cwd.empty()) {
        // Outside the working folder the path is taken from the top of the file system.
        const std::size_t from = abs.starts_with(cwd) ? cwd.size() : abs.find_first_not_of(SEP);
        if (from != std::string_view::npos) {
          if (const IgnoreRule* rule = rule_of(global, from)) return Match{rule};
        }
      }
    }
    return Match{.hidden = name.front() == '.'};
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
      const Match match = decide(top.node, entry_abs, name, is_dir);
      if (trace && (match.rule != nullptr || match.hidden)) trace(fs::path(out), match);
      if (match.skips()) continue;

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
void Walker::trace(Trace trace) { state_->trace = std::move(trace); }

}  // namespace qel::walk
