#pragma once
// Turning a path inside a repository into one complete snapshot of it.
#include <expected>
#include <filesystem>

#include "core/model/error.hpp"
#include "core/repo/snapshot.hpp"

namespace qel {

// The repository root for `start` (a file or folder, relative or absolute): the nearest of the
// canonical start and its ancestors whose docs/arrows/index.yaml is, following links, a regular
// file. Fails with Io naming `start` as passed when it cannot be made canonical, and with
// NotAQelRepo naming the canonical start when no ancestor qualifies.
[[nodiscard]] std::expected<std::filesystem::path, CoreError> find_repo_root(const std::filesystem::path& start);

// Loads the whole repository that `start` lies in: root, index (schema_version must be 2), spec
// files, design documents and arrow documents (each list in path order), the citations of the
// whole tree, and the decision records (path order). All or nothing: the first failure is
// returned, in this order of the steps: start path, root, index, schema version, spec files,
// design documents, arrow documents, decision records. A docs/intent, docs/arrows or
// docs/decisions that is missing, not a folder or unreadable as metadata counts as empty.
// Keeps no state between calls; reads the file system afresh each time. Uses a few threads of
// its own while it runs (the citations are gathered alongside the documents) and joins them all
// before it returns, whichever way it ends.
[[nodiscard]] std::expected<RepoSnapshot, CoreError> load_repository(const std::filesystem::path& start);

}  // namespace qel
