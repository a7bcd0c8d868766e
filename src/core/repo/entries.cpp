/*
 * These are the shared pieces of the repository walks: name tests on listed names, kind reads on
 * paths or walk statuses, and Descent. Descent wraps a walk::FolderStack with a stack of folder
 * identities and a set of the identities currently entered. start pushes the start's identity,
 * each successful enter pushes one and each leave pops one, so ids_ has one slot per depth and
 * inside_ holds the identities on the current path. A folder without an identity is never matched
 * as a cycle.
 */
#include "core/repo/entries.hpp"

#include "core/repo/collect.hpp"
#include "platform/base/utf8.hpp"

namespace qel::repo_detail {
namespace {

using Char = fs::path::value_type;
using View = std::basic_string_view<Char>;

// The last name of a path without building a path for it; "." and ".." are no names.
View name_view(const fs::path& p) noexcept {
  const View all{p.native()};
  std::size_t start = all.size();
  while (start > 0 && all[start - 1] != Char('/') && all[start - 1] != fs::path::preferred_separator) --start;
  const View name = all.substr(start);
  // Only "." and ".." are excluded; "..." is a name.
  const bool dots = !name.empty() && name.size() <= 2 && name.find_first_not_of(Char('.')) == View::npos;
  if (dots) return {};
  return name;
}

// Extension exactly "md": the text after the last ".", where a leading "." starts no extension.
bool has_md_extension(std::string_view name) noexcept {
  const auto dot = name.rfind('.');
  // dot == 0 rejects ".md", which has no extension; "a.md" has dot 1 and size 4, so 4 - 1 == 3
  // passes, while "a.mdx" fails the length test.
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.size() - dot == 3 && name[dot + 1] == 'm' && name[dot + 2] == 'd';
}

}  // namespace

EntryKind kind_following_links(const fs::path& path) noexcept {
  std::error_code ec;
  const auto type = fs::status(path, ec).type();
  if (ec) return EntryKind::Other;
  if (type == fs::file_type::directory) return EntryKind::Folder;
  return type == fs::file_type::regular ? EntryKind::File : EntryKind::Other;
}

EntryKind kind_of(const walk::Status& status) noexcept {
  if (status.error) return EntryKind::Other;
  if (status.type == walk::FileType::Dir) return EntryKind::Folder;
  return status.type == walk::FileType::File ? EntryKind::File : EntryKind::Other;
}

bool is_skipped_md_name(std::string_view name) {
  if (!utf8::is_valid(name)) return false;
  if (name.starts_with('_')) return true;
  constexpr std::string_view readme = "readme.md";
  if (name.size() != readme.size()) return false;
  for (std::size_t i = 0; i < readme.size(); ++i) {
    char c = name[i];
    // ASCII-only folding, so "README.MD" and "ReadMe.md" match while other bytes compare as they
    // are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != readme[i]) return false;
  }
  return true;
}

bool is_selected_md_name(std::string_view name, std::optional<std::string_view> suffix) {
  if (!has_md_extension(name) || is_skipped_md_name(name)) return false;
  // With no suffix, as collect_decisions_in_dir asks, a name need not be valid UTF-8 to be
  // selected.
  return !suffix || (utf8::is_valid(name) && name.ends_with(*suffix));
}

std::optional<std::string> utf8_file_name(const fs::path& p) {
  const View name = name_view(p);
  if (name.empty()) return std::nullopt;
#ifdef _WIN32
  try {
    const auto u8 = fs::path(name).u8string();
    return std::string(u8.begin(), u8.end());
  } catch (const std::exception&) {
    return std::nullopt;  // a lone surrogate has no UTF-8 form
  }
#else
  if (!utf8::is_valid(name)) return std::nullopt;
  return std::string(name);
#endif
}

std::expected<Descent, CoreError> Descent::start(const fs::path& dir) {
  Descent descent(dir);
  if (auto ec = descent.folders_.start(dir)) return std::unexpected(io_failure(dir, ec));
  descent.ids_.push_back(descent.folders_.id());
  // A missing identity is still pushed so that ids_ stays one slot per depth for leave.
  if (descent.ids_.back()) descent.inside_.insert(*descent.ids_.back());
  return descent;
}

std::expected<bool, CoreError> Descent::enter(const Entry& entry, const walk::Status& status) {
  // Checked before opening, so a cycle costs no open and leaves the stack untouched.
  if (status.id && inside_.contains(*status.id)) return false;
  if (auto ec = folders_.enter(entry.name, walk::Links::Follow)) return std::unexpected(io_failure(path(entry), ec));
  ids_.push_back(status.id);
  if (status.id) inside_.insert(*status.id);
  return true;
}

void Descent::leave() {
  // Erasing the popped identity is enough because enter refuses any identity already inside, so no
  // two entered folders share one.
  if (ids_.back()) inside_.erase(*ids_.back());
  ids_.pop_back();
  folders_.leave();
}

fs::path Descent::path(const Entry& entry) const {
  // folders_.path() ends with a separator, as folder() relies on, so appending the name forms the
  // entry's path.
  std::string bytes(folders_.path());
  bytes += entry.name;
  return walk::path_of(bytes);
}

fs::path Descent::folder() const {
  if (folders_.depth() == 1) return start_;
  std::string_view bytes = folders_.path();
  bytes.remove_suffix(1);  // the separator after the last name
  return walk::path_of(bytes);
}

walk::Listing& Descent::listing_here() {
  while (listings_.size() < folders_.depth()) listings_.emplace_back();
  return listings_[folders_.depth() - 1];
}

}  // namespace qel::repo_detail
