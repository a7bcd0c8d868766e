#include "core/repo/collect.hpp"
#include "core/repo/entries.hpp"

namespace qel {
namespace {

using namespace repo_detail;

std::expected<void, CoreError> collect_below(Descent& descent, std::string_view suffix, std::vector<fs::path>& out) {
  return descent.for_each_entry([&](const Descent::Entry& entry) -> std::expected<void, CoreError> {
    const bool selected_name = is_selected_md_name(entry.name, suffix);
    // A plain file is no folder whatever its metadata says, so unless it is selected by its name
    // it need not be read.
    if (!selected_name && entry.listed == walk::FileType::File) return {};
    if (selected_name) {
      // A document is read by its path, so its path decides whether it is one.
      auto path = descent.path(entry);
      const EntryKind by_path = kind_following_links(path);
      if (by_path == EntryKind::File) out.push_back(std::move(path));
      if (by_path != EntryKind::Folder) return {};
    }
    const walk::Status status = descent.status(entry);
    if (kind_of(status) != EntryKind::Folder) return {};
    auto entered = descent.enter(entry, status);
    if (!entered) return std::unexpected(std::move(entered.error()));
    if (!*entered) return {};  // a link back into the walk: seen already
    auto r = collect_below(descent, suffix, out);
    descent.leave();
    return r;
  });
}

}  // namespace

bool is_skipped_md_file(const std::filesystem::path& p) {
  const auto name = utf8_file_name(p);
  return name && is_skipped_md_name(*name);
}

std::expected<void, CoreError> collect_md_files_with_suffix(const std::filesystem::path& dir,
                                                            std::string_view suffix,
                                                            std::vector<std::filesystem::path>& out) {
  auto descent = Descent::start(dir);
  if (!descent) return std::unexpected(std::move(descent.error()));
  return collect_below(*descent, suffix, out);
}

}  // namespace qel
