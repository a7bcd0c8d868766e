#include "core/parse/markdown.hpp"
#include "core/repo/collect.hpp"
#include "core/repo/entries.hpp"

namespace qel {
namespace {

using namespace repo_detail;

std::expected<void, CoreError> collect_nested_below(const fs::path& dir, const fs::path& here,
                                                    std::vector<Decision>& out, Descent& descent) {
  return for_each_entry(dir, [&](const fs::directory_entry& entry) -> std::expected<void, CoreError> {
    if (listed_as_plain_file(entry) || kind_following_links(entry) != EntryKind::Folder) return {};
    if (utf8_file_name(entry.path()) == "decisions") {
      auto area = utf8_file_name(entry.path().parent_path());
      return collect_decisions_in_dir(entry.path(), area ? std::move(area) : std::string("unknown"), out);
    }
    auto canonical = Descent::canonical_child(here, entry);
    if (descent.contains(canonical)) return {};  // a link back into the walk: seen already
    descent.push(canonical);
    auto r = collect_nested_below(entry.path(), canonical, out, descent);
    descent.pop();
    return r;
  });
}

}  // namespace

std::expected<void, CoreError> collect_decisions_in_dir(const std::filesystem::path& dir,
                                                        const std::optional<std::string>& area,
                                                        std::vector<Decision>& out) {
  return for_each_entry(dir, [&](const fs::directory_entry& entry) -> std::expected<void, CoreError> {
    if (!is_selected_md_file(entry, std::nullopt)) return {};
    auto decision = parse_decision_file(entry.path(), area);
    if (!decision) return std::unexpected(std::move(decision.error()));
    out.push_back(std::move(*decision));
    return {};
  });
}

std::expected<void, CoreError> collect_nested_decisions(const std::filesystem::path& dir,
                                                        std::vector<Decision>& out) {
  Descent descent;
  const auto here = Descent::canonical_start(dir);
  descent.push(here);
  return collect_nested_below(dir, here, out, descent);
}

}  // namespace qel
