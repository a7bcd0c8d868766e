/*
 * Decision records are found in two ways, both built on Descent. collect_decisions_in_dir parses
 * the selected markdown files of a single folder without descending. collect_nested_decisions
 * walks a tree looking for folders named "decisions", handing each to collect_decisions_in_dir
 * with its parent folder's name as area. Other folders are entered, recursed into and left in
 * pairs, so the descent's stack and cycle guard match the recursion depth. A failure at any level
 * returns straight up through every enclosing for_each_entry.
 */
#include "core/parse/markdown.hpp"
#include "core/repo/collect.hpp"
#include "core/repo/entries.hpp"

namespace qel {
namespace {

using namespace repo_detail;

std::expected<void, CoreError> collect_nested_below(Descent& descent, std::vector<Decision>& out) {
  return descent.for_each_entry([&](const Descent::Entry& entry) -> std::expected<void, CoreError> {
    // The listed type costs no metadata read; a link or an entry of unknown type still falls
    // through to the status read below.
    if (entry.listed == walk::FileType::File) return {};  // a plain file is no folder
    const walk::Status status = descent.status(entry);
    if (kind_of(status) != EntryKind::Folder) return {};
    if (entry.name == "decisions") {
      // The records are read by their paths, so the folder's path must reach it too.
      const fs::path path = descent.path(entry);
      if (kind_following_links(path) != EntryKind::Folder) return {};
      auto area = utf8_file_name(path.parent_path());
      // For intent/team/decisions the area is "team"; the records' own folder is not searched
      // further for more decisions folders.
      return collect_decisions_in_dir(path, area ? std::move(area) : std::string("unknown"), out);
    }
    auto entered = descent.enter(entry, status);
    if (!entered) return std::unexpected(std::move(entered.error()));
    if (!*entered) return {};  // a link back into the walk: seen already
    auto r = collect_nested_below(descent, out);
    // Leaving before returning r, even a failure, puts the descent back at this folder's depth for
    // the enclosing listing.
    descent.leave();
    return r;
  });
}

}  // namespace

std::expected<void, CoreError> collect_decisions_in_dir(const std::filesystem::path& dir,
                                                        const std::optional<std::string>& area,
                                                        std::vector<Decision>& out) {
  auto descent = Descent::start(dir);
  if (!descent) return std::unexpected(std::move(descent.error()));
  return descent->for_each_entry([&](const Descent::Entry& entry) -> std::expected<void, CoreError> {
    if (!is_selected_md_name(entry.name, std::nullopt)) return {};
    auto path = descent->path(entry);
    if (kind_following_links(path) != EntryKind::File) return {};
    auto decision = parse_decision_file(path, area);
    if (!decision) return std::unexpected(std::move(decision.error()));
    out.push_back(std::move(*decision));
    return {};
  });
}

std::expected<void, CoreError> collect_nested_decisions(const std::filesystem::path& dir,
                                                        std::vector<Decision>& out) {
  auto descent = Descent::start(dir);
  if (!descent) return std::unexpected(std::move(descent.error()));
  return collect_nested_below(*descent, out);
}

}  // namespace qel
