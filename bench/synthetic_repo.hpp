#pragma once
// A synthetic QEL repository for the benchmarks, deterministic for a shape.
//
// Around the QEL documents (index, spec files, design and arrow documents, decision records) it
// holds what a real tree holds: source, test and markdown files citing spec ids (a few ids cited
// very widely, a few citations of ids nothing defines, decoys such as "@specimen"), binary
// blobs, minified one-line bundles, non-ASCII text, CRLF lines, and build output, logs, caches and
// vendored code kept out by ignore files at several depths inside a git working tree.
//
// The tree is written once under a folder of its own (normally below /tmp) and reused while its
// shape stays the same; the facts the benchmarks need about it (where the probe documents are,
// which ids to ask for) sit in a hidden file at its top, which neither walk reads.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace qel::bench {

inline constexpr std::size_t ENTRIES_PER_SPEC_FILE = 10;
inline constexpr std::size_t BIG_DOCUMENT_BYTES = std::size_t{1} << 20;

struct RepoShape {
  std::size_t files = 20'000;          // files the walk admits
  std::size_t bytes = 200'000'000;     // their total size, roughly
  std::size_t spec_files = 2'000;      // of ENTRIES_PER_SPEC_FILE entries each
  std::size_t citations = 200'000;     // roughly
  std::uint64_t seed = 1;

  // The default shape with every count multiplied by `factor`.
  [[nodiscard]] static RepoShape scaled(double factor);
  [[nodiscard]] std::string stamp() const;
};

struct RepoFacts {
  std::filesystem::path root;
  std::size_t files = 0;          // admitted files written
  std::size_t bytes = 0;          // their bytes
  std::size_t hidden_files = 0;   // files written where ignore rules or hiding keep the walk out
  std::size_t spec_files = 0;
  std::size_t entries = 0;
  std::size_t spec_bytes = 0;     // total size of the spec files
  std::size_t citations = 0;      // citations written where the walk reads them

  // A source file of BIG_DOCUMENT_BYTES citing like the rest of the tree, some of its ids undefined.
  std::filesystem::path big_document;
  // A small source file: line 0 cites `hot_id`, line 1 cites `typical_id`, line 2 is "// @spec "
  // (completion at its end), every id starting at byte 9.
  std::filesystem::path probe_document;
  // The spec file defining `hot_id`, and the 0-based line of its definition.
  std::filesystem::path hot_spec_file;
  std::size_t hot_spec_line = 0;
  std::string hot_id;        // cited about a thousand times (at the default shape)
  std::string typical_id;    // cited about ten times
  std::string short_query;   // a workspace-symbol query of a few characters
};

// The tree for `shape` in `dir`: reused when `dir` holds one of the same shape, otherwise
// (re)written from scratch. Progress goes to stderr.
RepoFacts ensure_repo(const std::filesystem::path& dir, const RepoShape& shape);

// The facts of a tree ensure_repo wrote; throws when `dir` holds none.
RepoFacts read_facts(const std::filesystem::path& dir);

// Where ensure_repo puts a shape's tree by default.
std::filesystem::path default_repo_dir(const RepoShape& shape);

}  // namespace qel::bench
