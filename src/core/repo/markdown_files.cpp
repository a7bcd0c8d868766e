#include <cstddef>

#include "core/repo/collect.hpp"
#include "core/repo/entries.hpp"

namespace qel {
namespace {

using namespace repo_detail;

// `here` is the canonical path of `dir` (empty when unknown), already pushed on `descent`.
std::expected<void, CoreError> collect_below(const fs::path& dir, const fs::path& here, std::string_view suffix,
                                             std::vector<fs::path>& out, Descent& descent) {
  return for_each_entry(dir, [&](const fs::directory_entry& entry) -> std::expected<void, CoreError> {
    const bool selected_name = is_selected_md_name(entry.path(), suffix);
    if (!selected_name && listed_as_plain_file(entry)) return {};
    const EntryKind kind = kind_following_links(entry);
    if (kind == EntryKind::Folder) {
      auto canonical = Descent::canonical_child(here, entry);
      if (descent.contains(canonical)) return {};  // a link back into the walk: seen already
      descent.push(canonical);
      auto r = collect_below(entry.path(), canonical, suffix, out, descent);
      descent.pop();
      return r;
    }
    if (kind == EntryKind::File && selected_name) out.push_back(entry.path());
    return {};
  });
}

}  // namespace

bool is_skipped_md_file(const std::filesystem::path& p) {
  const auto name = utf8_file_name(p);
  if (!name) return false;
  if (name->starts_with('_')) return true;
  constexpr std::string_view readme = "readme.md";
  if (name->size() != readme.size()) return false;
  for (std::size_t i = 0; i < readme.size(); ++i) {
    char c = (*name)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != readme[i]) return false;
  }
  return true;
}

std::expected<void, CoreError> collect_md_files_with_suffix(const std::filesystem::path& dir,
                                                            std::string_view suffix,
                                                            std::vector<std::filesystem::path>& out) {
  Descent descent;
  const auto here = Descent::canonical_start(dir);
  descent.push(here);
  return collect_below(dir, here, suffix, out, descent);
}

}  // namespace qel
