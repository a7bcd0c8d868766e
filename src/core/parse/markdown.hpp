#pragma once
// Readers of the repository's markdown documents: spec files, design documents, arrow
// documents and decision records.
//
// Spec files and decision records are read line by line (qel::Lines) with fixed patterns;
// no markdown structure is parsed, so a spec line counts wherever it stands outside the
// frontmatter, code blocks and tables included. Design and arrow documents go through a
// CommonMark parser and are read from its stream of events in one pass.
//
// Every function here is pure apart from the file read, and safe to call from any thread.
// The `*_file` functions fail with CoreError::Io (the given path, the system's error, or
// "stream did not contain valid UTF-8"); the text parsers never fail, except a spec file
// with an invalid spec id. White space always means Unicode White_Space (white_space.hpp).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/error.hpp"
#include "core/model/records.hpp"

namespace qel {

// ---- spec files ----

// Reads the file whole and hands it to parse_spec_markdown.
[[nodiscard]] std::expected<SpecFile, CoreError> parse_spec_file(const std::filesystem::path& path);

// One pass over the lines of `text`:
//  - line 1 that trims to "---" opens a frontmatter block, closed by the next line that trims to
//    "---" (never closed: it runs to the end). Inside it only "prefix:" at column 0 counts: the
//    rest of the line, trimmed, is the prefix (last one wins; empty rest gives an empty prefix).
//  - "- [M] **ID**: text" (M one of ' ', 'x', 'D') is a spec entry; it closes an artifacts list.
//    An id of the right shape without a digit fails the whole file with CoreError::Markdown
//    at that line, carrying the InvalidSpecId error; nothing read so far is returned.
//  - "**LLD**:" followed by white space and a path sets lld (last wins) and closes the list.
//  - "**Implementing artifacts**:" opens the artifacts list; while it is open "- item" lines
//    add the item (trailing white space dropped, backticks and brackets kept), blank lines
//    keep it open and any other line closes it.
// `path` is only copied into the result or the error.
[[nodiscard]] std::expected<SpecFile, CoreError> parse_spec_markdown(std::string_view text,
                                                                     const std::filesystem::path& path);

// One line (already cut by the line rule) read as a spec line; nothing when it is not one or its
// id lacks a digit. The id always starts at byte 8.
[[nodiscard]] std::optional<SpecLine> parse_spec_line(std::string_view line);

// ---- design documents ----

[[nodiscard]] std::expected<DesignDoc, CoreError> parse_design_file(const std::filesystem::path& path);

// The body rows of every table in the level-2 section "Decisions and Alternatives" (or
// "Decisions & Alternatives"), which runs to the next level-2 heading. Header rows never count.
// Cells are trimmed; cell1..cell4 are the first four (empty where missing); `inferred` is set
// when any cell holds "[inferred]". Tables are the only markdown extension on here, read as GFM
// reads them, except that a table of more than 128 columns is paragraph text.
[[nodiscard]] DesignDoc parse_decisions_table(std::string_view text, const std::filesystem::path& path);

// ---- arrow documents ----

[[nodiscard]] std::expected<ArrowDoc, CoreError> parse_arrow_doc_file(const std::filesystem::path& path);

// The list items of the level-2 section "References", filed by the level-3 heading above them
// ("HLD", "LLD", "EARS", "Tests", "Code"); other level-3 titles in the section are listed in
// unknown_headings and their items dropped. An item is its visible text, trimmed: code spans
// keep their backticks, links give their text, line breaks become one blank; empty items are
// dropped. In nested lists only the innermost items are recorded. No markdown extensions.
[[nodiscard]] ArrowDoc parse_arrow_doc(std::string_view text, const std::filesystem::path& path);

// ---- decision records ----

// Reads the file whole and hands it to parse_decision; on failure `area` is dropped.
[[nodiscard]] std::expected<Decision, CoreError> parse_decision_file(const std::filesystem::path& path,
                                                                     std::optional<std::string> area);

// The title is the first line beginning with "# ", rest trimmed; empty when there is none.
[[nodiscard]] Decision parse_decision(std::string_view text, const std::filesystem::path& path,
                                      std::optional<std::string> area);

}  // namespace qel
