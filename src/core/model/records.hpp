#pragma once
// The records a repository is read into. Plain values, owned by the snapshot that holds them
// and never changed once built.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/ids.hpp"

namespace qel {

// ---- spec files ----

enum class SpecStatus : std::uint8_t { Implemented, Open, Deferred };  // markers "x", " ", "D"

struct SpecEntry {
  SpecId id;
  std::string text;  // as written after ": ", trailing blanks included
  std::size_t line;  // 1-based
  SpecStatus status;
};

struct SpecFile {
  std::filesystem::path path;
  std::optional<std::string> prefix;
  std::vector<SpecEntry> entries;
  std::optional<std::filesystem::path> lld;
  std::vector<std::filesystem::path> artifacts;
};

// One line read as a spec line; the id spans bytes [id_start, id_end) of the line.
struct SpecLine {
  SpecId id;
  std::string text;
  std::size_t id_start;
  std::size_t id_end;
  SpecStatus status;
};

// ---- design documents, arrow documents, decision records ----

struct DecisionRow {
  std::string cell1, cell2, cell3, cell4;
  bool inferred = false;
};

struct DesignDoc {
  std::filesystem::path path;
  std::vector<DecisionRow> rows;
};

struct ArrowDoc {
  std::filesystem::path path;
  std::vector<std::string> hld_refs, lld_refs, ears_refs, tests_refs, code_refs;
  std::vector<std::string> unknown_headings;
};

struct Decision {
  std::filesystem::path path;
  std::string title;
  std::optional<std::string> area;
};

// ---- citations ----

enum class CitationKind : std::uint8_t { Source, Test, Doc, Other };

struct Citation {
  SpecId spec_id;
  // Never null. A repository holds hundreds of thousands of citations in a few thousand files, so
  // the citations of one file share its path rather than each holding a copy.
  std::shared_ptr<const std::filesystem::path> path;
  std::size_t line;  // 1-based
  CitationKind kind;
};

// ---- the index file ----

enum class Status : std::uint8_t { UNMAPPED, MAPPED, AUDITED, OK, PARTIAL, BROKEN, STALE, OBSOLETE, MERGED };

using Date = std::chrono::year_month_day;

struct Segment {
  Status status;
  std::optional<Date> sampled;
  std::optional<Date> audited;
  std::optional<GitSha> audited_sha;
  std::optional<SegmentId> parent;
  std::filesystem::path detail;
  std::vector<SegmentId> blocks;
  std::vector<SegmentId> blockedBy;  // NOLINT: named as the file spells it
  std::vector<SegmentId> children;
  std::optional<std::string> next;
  std::optional<std::string> drift;
  std::optional<SegmentId> merged_into;
};

struct UnmappedDocs {
  std::vector<std::filesystem::path> llds, specs, intent;
};

struct Unmapped {
  UnmappedDocs docs;
};

struct ArrowIndex {
  std::uint32_t schema_version = 0;
  std::optional<Date> last_updated;
  std::map<std::string, std::vector<SegmentId>> taxonomy;
  std::map<SegmentId, Segment> arrows;
  Unmapped unmapped;
};

}  // namespace qel
