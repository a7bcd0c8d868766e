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
  const bool dots = !name.empty() && name.size() <= 2 && name.find_first_not_of(Char('.')) == View::npos;
  if (dots) return {};
  return name;
}

// Extension exactly "md": the text after the last ".", where a leading "." starts no extension.
bool has_md_extension(View name) noexcept {
  const auto dot = name.rfind(Char('.'));
  if (dot == View::npos || dot == 0) return false;
  return name.size() - dot == 3 && name[dot + 1] == Char('m') && name[dot + 2] == Char('d');
}

}  // namespace

EntryKind kind_following_links(const fs::directory_entry& entry) noexcept {
  // Asked of the file system every time: the listing's type says what the entry is, not whether
  // its metadata can be read (a path too long to resolve, a folder that may be listed but not
  // searched), and an entry whose metadata cannot be read is neither file nor folder.
  std::error_code ec;
  const auto type = fs::status(entry.path(), ec).type();
  if (ec) return EntryKind::Other;
  if (type == fs::file_type::directory) return EntryKind::Folder;
  return type == fs::file_type::regular ? EntryKind::File : EntryKind::Other;
}

bool listed_as_plain_file(const fs::directory_entry& entry) noexcept {
  std::error_code ec;
  return !entry.is_symlink(ec) && !ec && entry.is_regular_file(ec) && !ec;
}

bool is_selected_md_name(const fs::path& path, std::optional<std::string_view> suffix) {
  if (!has_md_extension(name_view(path)) || is_skipped_md_file(path)) return false;
  if (!suffix) return true;
  const auto name = utf8_file_name(path);
  return name && name->ends_with(*suffix);
}

bool is_selected_md_file(const fs::directory_entry& entry, std::optional<std::string_view> suffix) {
  return is_selected_md_name(entry.path(), suffix) && kind_following_links(entry) == EntryKind::File;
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

fs::path Descent::canonical_start(const fs::path& dir) {
  std::error_code ec;
  auto resolved = fs::canonical(dir, ec);
  return ec ? fs::path{} : resolved;
}

fs::path Descent::canonical_child(const fs::path& here, const fs::directory_entry& entry) {
  std::error_code ec;
  if (!here.empty() && !entry.is_symlink(ec) && !ec) return here / entry.path().filename();
  auto resolved = fs::canonical(entry.path(), ec);
  return ec ? fs::path{} : resolved;
}

}  // namespace qel::repo_detail
