#include "platform/walk/walk.hpp"

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/walk/reader.hpp"

namespace qel::walk {
namespace fs = std::filesystem;

namespace {

constexpr char SEP = static_cast<char>(fs::path::preferred_separator);
constexpr std::string_view LOG_TARGET = "qel_lsp::walk";

// ---- ignore state of one folder ----

// The rules of the folders above are reached through pointers that skip the folders without any,
// so deciding on an entry costs the same at any depth.
struct Node {
  const Node* parent = nullptr;
  std::size_t base = 0;  // an entry's path below this folder is its absolute path from here on
  IgnoreFile dot_ignore;
  IgnoreFile gitignore;
  IgnoreFile exclude;
  bool repo_root = false;  // holds ".git" or ".jj"
  bool in_repo = false;    // this folder or one above it holds one
  const Node* with_dot_ignore = nullptr;  // the nearest at or above with ".ignore" rules
  const Node* with_gitignore = nullptr;   // the same for ".gitignore", up to the repository's top
  const Node* repo = nullptr;             // the nearest repository top at or above

  // Sets the pointers from the folder's own rules and its parent's pointers.
  void link(const Node* above) {
    parent = above;
    in_repo = repo_root || (above != nullptr && above->in_repo);
    with_dot_ignore = !dot_ignore.empty() ? this : above != nullptr ? above->with_dot_ignore : nullptr;
    with_gitignore = !gitignore.empty() ? this : (above != nullptr && !repo_root) ? above->with_gitignore : nullptr;
    repo = repo_root ? this : above != nullptr ? above->repo : nullptr;
  }
  // The next folder above this one with rules of that kind.
  [[nodiscard]] const Node* next_dot_ignore() const { return parent != nullptr ? parent->with_dot_ignore : nullptr; }
  [[nodiscard]] const Node* next_gitignore() const {
    return (parent != nullptr && !repo_root) ? parent->with_gitignore : nullptr;
  }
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
    std::string out;  // the folder's path as yielded, ending in a separator
    std::size_t depth = 0;
  };

  fs::path root;
  std::string root_abs;
  std::vector<std::unique_ptr<Node>> above;  // the root's ancestors, top of the file system first
  std::vector<std::unique_ptr<Frame>> stack;
  FolderStack folders;  // the folders of `stack`, opened; its paths are the absolute ones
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
      QEL_LOG(Warn, LOG_TARGET, "ignore file over 100 MiB passed over", log::text("path", bytes_of(file)));
    }
    pending.push_back(WalkError{file, text.error()});
  }

  // Builds a folder's node from the names it holds. Only a folder that holds ignore files or a
  // ".git" pays for a path of its own.
  void fill_node(Node& node, const Node* parent, std::string_view abs, const Listing& listing) {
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
    const bool in_repo = node.repo_root || (parent != nullptr && parent->in_repo);
    if (has_ignore || (in_repo && has_gitignore) || has_git) {
      const fs::path folder = path_of(abs);
      if (has_ignore) load(folder / ".ignore", node.dot_ignore);
      if (in_repo && has_gitignore) load(folder / ".gitignore", node.gitignore);
      if (has_git) {
        if (auto file = exclude_file(folder, git_is_file)) load(*file, node.exclude);
      }
    }
    node.link(parent);
  }

  // The ancestors of the root can hold ignore files too; they are read once, up front.
  void load_ancestors() {
    const fs::path abs = path_of(root_abs).parent_path();  // root_abs ends in a separator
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
      fill_node(*node, parent, with_separator(bytes_of(*it)), names);
      parent = node.get();
      above.push_back(std::move(node));
    }
  }

  // Opens and lists the folder `name` of the innermost one (the root when `name` is empty) and
  // makes it the innermost; a folder that cannot be opened or listed at all is an error item.
  void enter(std::string_view name, std::string out, std::size_t depth, const Node* parent) {
    auto frame = std::make_unique<Frame>();
    std::error_code ec = name.empty() ? folders.start(path_of(root_abs)) : folders.enter(name, Links::DontFollow);
    const bool opened = !ec;
    if (opened) ec = folders.list(frame->listing);
    if (ec) {
      pending.push_back(WalkError{path_of(out.size() > 1 ? out.substr(0, out.size() - 1) : out), ec});
      if (frame->listing.items.empty()) {
        if (opened) folders.leave();
        return;
      }
    }
    frame->out = std::move(out);
    frame->depth = depth;
    fill_node(frame->node, parent, folders.path(), frame->listing);
    stack.push_back(std::move(frame));
  }

  // The one place where the filters are ranked, in the order walk.hpp lists them: the first
  // source of ignore rules that has a matching rule decides, and the hidden test comes last.
  [[nodiscard]] Match decide(const Node& folder, std::string_view abs, std::string_view name, bool is_dir) const {
    const auto rule_of = [&](const IgnoreFile& file, std::size_t base) {
      return file.empty() ? nullptr : file.matching_rule(abs.substr(base), is_dir);
    };
    for (const Node* n = folder.with_dot_ignore; n != nullptr; n = n->next_dot_ignore()) {
      if (const IgnoreRule* rule = rule_of(n->dot_ignore, n->base)) return Match{rule};
    }
    if (folder.in_repo) {
      for (const Node* n = folder.with_gitignore; n != nullptr; n = n->next_gitignore()) {
        if (const IgnoreRule* rule = rule_of(n->gitignore, n->base)) return Match{rule};
      }
      if (folder.repo != nullptr) {
        if (const IgnoreRule* rule = rule_of(folder.repo->exclude, folder.repo->base)) return Match{rule};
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
    root_abs = with_separator(bytes_of(abs));

    const fs::file_status st = fs::status(root, ec);
    if (ec) return Item(std::unexpected(WalkError{root, ec}));
    const fs::file_status lst = fs::symlink_status(root, ec);
    const FileType type = fs::is_directory(st)      ? FileType::Dir
                          : fs::is_regular_file(st) ? FileType::File
                          : fs::is_symlink(lst)     ? FileType::Symlink
                                                    : FileType::Other;
    if (type == FileType::Dir) {
      if (auto here = fs::current_path(ec); !ec) {
        cwd = with_separator(bytes_of(here.lexically_normal()));
        if (auto file = global_ignore_file()) load(fs::absolute(*file, ec), global);
      }
      load_ancestors();
      enter({}, with_separator(bytes_of(root)), 1, above.empty() ? nullptr : above.back().get());
    }
    return Item(Entry{bytes_of(root), type, 0});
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
        folders.leave();
        continue;
      }
      const Listing::Item& item = top.listing.items[top.next++];
      const std::string_view name = top.listing.name(item);
      // Most entries are decided on and passed over, so the absolute path is built in a buffer
      // kept from one entry to the next; only the path an entry is yielded with is its own.
      entry_abs.assign(folders.path());
      entry_abs += name;
      const auto yielded = [&top, name] {
        std::string out;
        out.reserve(top.out.size() + name.size() + 1);
        out += top.out;
        out += name;
        return out;
      };
      if (item.error != 0) {
        return Item(std::unexpected(WalkError{path_of(yielded()), {item.error, std::generic_category()}}));
      }

      const bool is_dir = item.type == FileType::Dir;
      const Match match = decide(top.node, entry_abs, name, is_dir);
      if (trace && (match.rule != nullptr || match.hidden)) trace(path_of(yielded()), match);
      if (match.skips()) continue;

      std::string out = yielded();
      const std::size_t depth = top.depth;
      if (is_dir) enter(name, out + SEP, depth + 1, &top.node);
      return Item(Entry{std::move(out), item.type, depth});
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
