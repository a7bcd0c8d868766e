#pragma once
// The two diagnostic rules of an open document: pure functions of its text and the snapshot's
// lists. Which rule applies to a document is the caller's choice.
#include <cstdint>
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
// document's line and held at 4294967295.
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

// Every spec line of `text` whose marker disagrees with the number of `citations` of its id:
// implemented without citations, or open/deferred with some. At most one per line, in line order.
[[nodiscard]] std::vector<Diagnostic> spec_file_diagnostics(std::string_view text,
                                                            std::span<const Citation> citations);

}  // namespace qel::server
