#include "core/repo/load.hpp"

namespace qel {

std::expected<std::filesystem::path, CoreError> find_repo_root(const std::filesystem::path& start) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto canonical = fs::canonical(start, ec);
  if (ec) return std::unexpected(CoreError::Io{start, IoError::from(ec)});
  for (fs::path dir = canonical;;) {
    // A start that is a file gets a candidate below a file, which simply does not exist.
    if (fs::is_regular_file(fs::status(dir / "docs" / "arrows" / "index.yaml", ec)) && !ec) return dir;
    auto parent = dir.parent_path();
    if (parent.empty() || parent == dir) break;
    dir = std::move(parent);
  }
  return std::unexpected(CoreError::NotAQelRepo{canonical});
}

}  // namespace qel
