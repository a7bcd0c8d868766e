/*
 * Builders that assemble repository snapshot pieces in memory, so server request tests need no
 * files on disk. Each one fills a single core snapshot type, and ids are parsed as they are built,
 * so a malformed id in a test throws at once instead of producing a broken entry.
 */
#pragma once
// In-memory snapshots for the server's request logic.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/repo/snapshot.hpp"

namespace qel::server::testing {

inline SpecId id(std::string_view text) { return spec_id_new(text).value(); }

inline SpecEntry entry(std::string_view spec_id, std::size_t line, std::string_view text = "t",
                       SpecStatus status = SpecStatus::Open) {
  return SpecEntry{id(spec_id), std::string(text), line, status};
}

inline SpecFile spec_file(std::filesystem::path path, std::vector<SpecEntry> entries) {
  SpecFile file;
  file.path = std::move(path);
  file.entries = std::move(entries);
  return file;
}

inline Citation citation(std::string_view spec_id, std::filesystem::path path, std::size_t line) {
  // Every citation gets its own shared pointer to a constant copy of its path.
  return Citation{id(spec_id), std::make_shared<const std::filesystem::path>(std::move(path)), line,
                  CitationKind::Source};
}

}  // namespace qel::server::testing
