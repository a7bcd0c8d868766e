#pragma once
// The inline half of the reader: the content of one paragraph, heading or table cell turned into
// Text, Code, SoftBreak and HardBreak events, and the link reference definitions that open a
// paragraph. Internal to the reader (blocks.cpp calls it).
//
// Content as the block parser hands it over: the block's lines joined by "\n" (whatever line ends
// the text had), each line's leading spaces and tabs removed, the last line's trailing spaces and
// tabs removed, no final "\n". Table cells come trimmed, with "\|" already turned into "|".
// Positions inside the content fit in 32 bits (the text is at most MAX_BYTES).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/markdown/markdown.hpp"

namespace qel::markdown::detail {

// The labels a document defines, normalised as CommonMark matches them (Unicode case fold, runs of
// white space as one blank, trimmed). A definition's destination and title are never kept:
// nothing the reader reports depends on them, so a long destination used many times costs once.
class LinkLabels {
 public:
  // `label` is the text between the brackets, as written. False when it is blank, which no
  // definition may use.
  bool add(std::string_view label);
  [[nodiscard]] bool contains(std::string_view label) const;
  [[nodiscard]] bool empty() const noexcept { return labels_.empty(); }

 private:
  std::unordered_set<std::string> labels_;
};

// The length of the link reference definition at the start of `content` (through the line end
// that closes it, or to the end of the content), adding its label to `labels` unless one is there
// already; 0 when `content` does not start with one.
std::size_t parse_reference_definition(std::string_view content, LinkLabels& labels);

// Parses the inlines of one block. Keeps its working memory between calls, so one parser serves a
// whole document without allocating per block.
class InlineParser {
 public:
  explicit InlineParser(const LinkLabels& labels) : labels_(labels) {}

  // Calls sink(context, event) for each Text, Code, SoftBreak and HardBreak event of `content`.
  void parse(std::string_view content, EventSink sink, void* context);

 private:
  const LinkLabels& labels_;
  // Working memory (marks, delimiter runs, brackets, hidden bytes, backtick runs) lives here;
  // inlines.cpp owns its layout.
  struct Work;
  std::vector<std::uint32_t> work_[7];
  std::string text_;  // a code span's content with its line ends made blanks
};

}  // namespace qel::markdown::detail
