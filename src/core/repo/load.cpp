#include "core/repo/load.hpp"

#include <exception>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/parse/index.hpp"
#include "core/parse/markdown.hpp"
#include "core/parse/source.hpp"
#include "core/repo/collect.hpp"
#include "core/repo/path_order.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t SUPPORTED_SCHEMA_VERSION = 2;

// A fixed folder of the layout feeds its list only when it is, following links, a folder;
// missing, anything else, or metadata that cannot be read all leave the list empty.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec)) && !ec;
}

// Collects the markdown files below `dir` that end with `suffix`, sorts them in path order and
// parses them in that order; the first failure ends it.
template <class Record, class Parse>
std::expected<std::vector<Record>, CoreError> parse_md_list(const fs::path& dir, std::string_view suffix,
                                                            Parse parse) {
  std::vector<Record> records;
  if (!is_folder(dir)) return records;
  std::vector<fs::path> paths;
  if (auto r = collect_md_files_with_suffix(dir, suffix, paths); !r) return std::unexpected(std::move(r.error()));
  sort_in_path_order(paths);
  records.reserve(paths.size());
  for (const auto& p : paths) {
    auto record = parse(p);
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

// The citations take most of a load's time and cannot fail, so they are gathered on a thread of
// their own while the caller reads the documents.
class CitationsInBackground {
 public:
  explicit CitationsInBackground(const fs::path& root) : root_(root) {
    try {
      thread_ = std::jthread([this](std::stop_token stop) {
        try {
          citations_ = collect_citations(root_, std::move(stop));
        } catch (...) {
          failure_ = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: take() gathers them on the caller's.
    }
  }

  // The citations, once; rethrows whatever gathering them threw.
  [[nodiscard]] std::vector<Citation> take() {
    if (!thread_.joinable()) return collect_citations(root_);
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(citations_);
  }

 private:
  const fs::path& root_;
  std::vector<Citation> citations_;
  std::exception_ptr failure_;
  std::jthread thread_;  // last, so a load that fails early stops and joins it before the rest goes
};

}  // namespace

std::expected<RepoSnapshot, CoreError> load_repository(const std::filesystem::path& start) {
  auto root = find_repo_root(start);
  if (!root) return std::unexpected(std::move(root.error()));

  auto index = read_arrow_index(*root / "docs" / "arrows" / "index.yaml");
  if (!index) return std::unexpected(std::move(index.error()));
  if (index->schema_version != SUPPORTED_SCHEMA_VERSION) {
    return std::unexpected(CoreError::UnsupportedSchemaVersion{index->schema_version, {SUPPORTED_SCHEMA_VERSION}});
  }

  const auto intent = *root / "docs" / "intent";
  const auto arrows = *root / "docs" / "arrows";
  const auto decisions_dir = *root / "docs" / "decisions";

  CitationsInBackground citing(*root);

  auto spec_files = parse_md_list<SpecFile>(intent, "-specs.md", [](const fs::path& p) { return parse_spec_file(p); });
  if (!spec_files) return std::unexpected(std::move(spec_files.error()));
  auto design_docs =
      parse_md_list<DesignDoc>(intent, "-design.md", [](const fs::path& p) { return parse_design_file(p); });
  if (!design_docs) return std::unexpected(std::move(design_docs.error()));
  auto arrow_docs =
      parse_md_list<ArrowDoc>(arrows, ".md", [](const fs::path& p) { return parse_arrow_doc_file(p); });
  if (!arrow_docs) return std::unexpected(std::move(arrow_docs.error()));

  // Records are parsed while their folder is listed, so a failure names the first bad record in
  // listing order; only the finished list is sorted.
  std::vector<Decision> decisions;
  auto collected = [&]() -> std::expected<void, CoreError> {
    if (is_folder(decisions_dir)) {
      if (auto r = collect_decisions_in_dir(decisions_dir, std::nullopt, decisions); !r) return r;
    }
    if (is_folder(intent)) return collect_nested_decisions(intent, decisions);
    return {};
  }();
  // Whatever the citations threw comes before a decision record's failure: they are the earlier step.
  auto citations = citing.take();
  if (!collected) return std::unexpected(std::move(collected.error()));
  sort_in_path_order(decisions, [](const Decision& d) -> const fs::path& { return d.path; });

  return RepoSnapshot{
      .root = std::move(*root),
      .index = std::move(*index),
      .spec_files = std::move(*spec_files),
      .design_docs = std::move(*design_docs),
      .arrow_docs = std::move(*arrow_docs),
      .citations = std::move(citations),
      .decisions = std::move(decisions),
  };
}

}  // namespace qel
