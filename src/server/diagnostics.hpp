#pragma once
// The two diagnostic rules of an open document: pure functions of its text and the snapshot's
// lists. Which rule applies to a document is the caller's choice.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/model/records.hpp"
#include "server/positions.hpp"

namespace qel::server {

enum class DiagnosticSeverity : std::uint8_t { Error = 1, Warning = 2 };

inline constexpr std::string_view DIAGNOSTIC_SOURCE = "qel-lsp";

// One protocol diagnostic with exactly the fields we send. The range is in UTF-16 columns of the
// document's line and held at POSITION_MAX.
struct Diagnostic {
  Range range;
  DiagnosticSeverity severity;
  std::string_view code;  // "reverse-orphan", "coverage" or "spec-status"
  std::string_view source = DIAGNOSTIC_SOURCE;
  std::string message;
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// Every "@spec" citation in `text` of an id that no entry of `spec_files` defines, by line and
// then by position.
[[nodiscard]] std::vector<Diagnostic> source_file_diagnostics(std::string_view text,
                                                              std::span<const SpecFile> spec_files);

// The ids some spec file defines, gathered once for the many documents and keystrokes checked
// against one snapshot. Holds views into `spec_files`, which must outlive it.
class DefinedIds {
 public:
  explicit DefinedIds(std::span<const SpecFile> spec_files);
  [[nodiscard]] bool contains(std::string_view id) const { return ids_.contains(id); }

 private:
  std::unordered_set<std::string_view> ids_;
};

// The same diagnostics as above, with the defined ids gathered already.
[[nodiscard]] std::vector<Diagnostic> source_file_diagnostics(std::string_view text, const DefinedIds& defined);

// The diagnostics of one source document from one version to the next, always equal to
// source_file_diagnostics(text, defined). Typing changes a few lines of a document at a time, so
// only the lines around the changed bytes are scanned again; every other line keeps what was
// found on it, moved by the lines added or removed before it. Bound to one `defined`, which must
// outlive it.
class SourceDiagnostics {
 public:
  explicit SourceDiagnostics(const DefinedIds& defined) noexcept : defined_(&defined) {}

  // The diagnostics of `text`, which is kept to compare the next version with.
  [[nodiscard]] std::vector<Diagnostic> update(std::shared_ptr<const std::string> text);

 private:
  struct CitingLine {
    std::size_t start;              // byte offset of the line in the text
    std::size_t index;              // 0-based, by the line rule
    std::vector<Diagnostic> found;  // the orphans on the line, often none
  };

  // Appends the citing lines of `text`[from, to) (whole lines, `from` starting line `index`).
  void scan(std::string_view text, std::size_t from, std::size_t to, std::size_t index,
            std::vector<CitingLine>& out) const;

  const DefinedIds* defined_;
  std::shared_ptr<const std::string> text_;
  std::vector<CitingLine> lines_;    // in text order
  std::vector<CitingLine> scratch_;  // the next lines_, kept for its capacity
};

// Every spec line of `text` whose marker disagrees with the number of `citations` of its id:
// implemented without citations, or open/deferred with some. At most one per line, in line order.
[[nodiscard]] std::vector<Diagnostic> spec_file_diagnostics(std::string_view text,
                                                            std::span<const Citation> citations);

}  // namespace qel::server
