#pragma once
// A synthetic repository for benchmarks: source, test and markdown files citing spec ids, with
// the things a real tree has around them (binary blobs, minified one-line files, non-ASCII text,
// build output behind ignore rules at several depths, hidden folders). Deterministic for a seed.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace qel::bench {

struct TreeShape {
  std::size_t files = 20'000;              // files the walk admits
  std::size_t bytes = 200'000'000;         // their total size, roughly
  std::uint64_t seed = 1;
};

struct TreeStats {
  std::size_t files = 0;          // admitted files written
  std::size_t bytes = 0;          // their bytes
  std::size_t ignored_files = 0;  // files written where ignore rules or hiding keep the walk out
};

// Writes the tree into `root` (created; must not exist yet).
TreeStats generate_tree(const std::filesystem::path& root, const TreeShape& shape);

}  // namespace qel::bench
