// The block half of the reader: lines matched against the stack of open containers (block quotes
// and list items), one leaf block open at a time, and each leaf's events sent as it closes, so
// nothing of a block outlives it but its containers' marks. Inline content goes to InlineParser.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/markdown/block_scan.hpp"
#include "platform/markdown/inlines.hpp"
#include "platform/markdown/markdown.hpp"

namespace qel::markdown {
namespace {

using detail::InlineParser;
using detail::is_space_or_tab;
using detail::LinkLabels;

constexpr std::size_t CODE_INDENT = 4;
constexpr std::string_view NEWLINE = "\n";
constexpr std::string_view TAB_SPACES = "    ";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// An open block quote or list item in one byte: 32 MiB of ">" nests that many quotes.
class Container {
 public:
  static Container quote() noexcept { return Container(0); }
  // `indent`: the columns a line must be indented by to continue the item (at most 17).
  static Container item(std::size_t indent) noexcept { return Container(static_cast<std::uint8_t>(ITEM | indent)); }

  [[nodiscard]] bool is_item() const noexcept { return (bits_ & ITEM) != 0; }
  [[nodiscard]] bool has_content() const noexcept { return (bits_ & CONTENT) != 0; }
  [[nodiscard]] std::size_t indent() const noexcept { return bits_ & INDENT; }
  void set_has_content() noexcept { bits_ |= CONTENT; }

 private:
  static constexpr std::uint8_t ITEM = 0x80;
  static constexpr std::uint8_t CONTENT = 0x40;
  static constexpr std::uint8_t INDENT = 0x3F;
  explicit Container(std::uint8_t bits) noexcept : bits_(bits) {}
  std::uint8_t bits_;
};

enum class Leaf : std::uint8_t { None, Paragraph, Fenced, Indented, Html, Table };

class BlockParser {
 public:
  // Without a sink the pass only collects the link labels that the document defines.
  BlockParser(Extensions extensions, LinkLabels& labels, EventSink sink, void* context)
      : tables_(extensions == Extensions::Tables), labels_(labels), sink_(sink), context_(context), inlines_(labels) {}

  void add_line(std::string_view line);
  void finish();

 private:
  // ---- the current line: where the parse stands in it, in bytes and in columns (tabs stop at 4)
  void start_line(std::string_view line) noexcept;
  void find_next_nonspace() noexcept;
  void advance_offset(std::size_t count, bool columns) noexcept;
  void advance_next_nonspace() noexcept;
  [[nodiscard]] std::string_view rest() const noexcept { return line_.substr(next_nonspace_); }
  [[nodiscard]] char next_char() const noexcept { return blank_ ? '\0' : line_[next_nonspace_]; }

  // ---- matching and opening blocks
  [[nodiscard]] std::size_t match_containers();
  [[nodiscard]] bool match_leaf();  // false: the line is consumed (a closing fence)
  [[nodiscard]] bool maybe_special(char c) const noexcept;
  [[nodiscard]] bool thematic_break() noexcept;
  bool try_starts();  // true when the line is consumed
  [[nodiscard]] bool container_is_paragraph() const noexcept {
    return leaf_ == Leaf::Paragraph && leaf_matched_ && matched_ == containers_.size();
  }
  void close_unmatched();
  void open_container(Container container);
  void open_leaf(Leaf leaf);
  void note_child() noexcept;

  // ---- leaves
  void close_leaf();
  void add_paragraph_line(std::string_view text);
  [[nodiscard]] std::string_view paragraph_content();
  bool try_setext(int level);
  bool try_table();
  void add_code_line();
  void send_row(std::string_view row, Ev start, Ev end);
  [[nodiscard]] std::string_view cell_content(std::string_view raw);

  // ---- events
  [[nodiscard]] bool sending() const noexcept { return sink_ != nullptr; }
  void emit(Ev kind, int level = 0, std::string_view text = {}) {
    if (sink_ != nullptr) sink_(context_, Event{kind, level, text});
  }
  void emit_inlines(std::string_view content) {
    if (sink_ != nullptr && !content.empty()) inlines_.parse(content, sink_, context_);
  }
  void emit_heading(int level, std::string_view content) {
    emit(Ev::HeadingStart, level);
    emit_inlines(detail::trim(content));
    emit(Ev::HeadingEnd, level);
  }

  const bool tables_;
  LinkLabels& labels_;
  EventSink sink_;
  void* context_;
  InlineParser inlines_;

  std::string_view line_;
  std::size_t offset_ = 0;
  std::size_t column_ = 0;
  bool partial_tab_ = false;
  std::size_t next_nonspace_ = 0;
  std::size_t next_nonspace_column_ = 0;
  bool next_nonspace_known_ = false;
  // Where the last look for a thematic break of `break_mark_` met another character: every start
  // before it with that mark fails there too ("- - - - x" nests items, each start a new look).
  char break_mark_ = 0;
  std::size_t break_fails_at_ = 0;
  std::size_t indent_ = 0;
  bool indented_ = false;
  bool blank_ = false;

  std::vector<Container> containers_;
  // Indices of the containers that a blank line does not continue (quotes, items still empty),
  // ascending: a blank line inside many nested items costs a search, not a walk. A deque grows
  // without copying, so ">" nested millions deep never holds two copies at once.
  std::deque<std::uint32_t> blank_stoppers_;
  std::size_t matched_ = 0;  // containers the current line continues
  bool leaf_matched_ = false;
  bool all_closed_ = true;

  Leaf leaf_ = Leaf::None;
  std::string paragraph_;  // lines joined by "\n", leading blanks removed
  bool paragraph_empty_ = true;
  std::size_t paragraph_last_line_ = 0;
  char fence_char_ = 0;
  std::size_t fence_length_ = 0;
  std::size_t fence_offset_ = 0;
  std::string held_blank_lines_;  // an indented block's blank lines, dropped if nothing follows
  int html_kind_ = 0;
  std::size_t table_columns_ = 0;
  std::string cell_;
};

// ---- the current line

void BlockParser::start_line(std::string_view line) noexcept {
  line_ = line;
  offset_ = 0;
  column_ = 0;
  partial_tab_ = false;
  next_nonspace_known_ = false;
  break_mark_ = 0;
}

void BlockParser::find_next_nonspace() noexcept {
  // The first non-blank character and its column stay the same while the offset moves through
  // the blanks before it, so each blank is looked at once however many containers consume it.
  if (!next_nonspace_known_ || offset_ > next_nonspace_) {
    std::size_t i = offset_;
    std::size_t columns = column_;
    while (i < line_.size()) {
      if (line_[i] == ' ') {
        ++columns;
      } else if (line_[i] == '\t') {
        columns += 4 - columns % 4;
      } else {
        break;
      }
      ++i;
    }
    next_nonspace_ = i;
    next_nonspace_column_ = columns;
    next_nonspace_known_ = true;
  }
  blank_ = next_nonspace_ == line_.size();
  indent_ = next_nonspace_column_ - column_;
  indented_ = indent_ >= CODE_INDENT;
}

void BlockParser::advance_offset(std::size_t count, bool columns) noexcept {
  while (count > 0 && offset_ < line_.size()) {
    if (line_[offset_] == '\t') {
      const std::size_t to_tab = 4 - column_ % 4;
      if (columns) {
        partial_tab_ = to_tab > count;
        const std::size_t step = std::min(count, to_tab);
        column_ += step;
        offset_ += partial_tab_ ? 0 : 1;
        count -= step;
      } else {
        partial_tab_ = false;
        column_ += to_tab;
        ++offset_;
        --count;
      }
    } else {
      partial_tab_ = false;
      ++offset_;
      ++column_;
      --count;
    }
  }
}

void BlockParser::advance_next_nonspace() noexcept {
  offset_ = next_nonspace_;
  column_ = next_nonspace_column_;
  partial_tab_ = false;
}

// ---- one line

void BlockParser::add_line(std::string_view line) {
  start_line(line);
  matched_ = match_containers();
  leaf_matched_ = false;
  if (matched_ == containers_.size() && leaf_ != Leaf::None) {
    if (!match_leaf()) return;
  }
  all_closed_ = matched_ == containers_.size() && (leaf_ == Leaf::None || leaf_matched_);

  const bool in_verbatim_leaf =
      leaf_matched_ && (leaf_ == Leaf::Fenced || leaf_ == Leaf::Indented || leaf_ == Leaf::Html);
  if (!in_verbatim_leaf && try_starts()) return;

  if (!all_closed_ && !blank_ && leaf_ == Leaf::Paragraph) {
    add_paragraph_line(line_.substr(offset_));  // a lazy continuation line
    return;
  }
  close_unmatched();
  switch (leaf_) {
    case Leaf::Paragraph:
      add_paragraph_line(line_.substr(offset_));
      break;
    case Leaf::Fenced:
    case Leaf::Indented:
      add_code_line();
      break;
    case Leaf::Html:
      if (html_kind_ <= 5 && detail::html_block_ends(html_kind_, line_.substr(offset_))) close_leaf();
      break;
    case Leaf::Table:
      send_row(line_.substr(offset_), Ev::RowStart, Ev::RowEnd);
      break;
    case Leaf::None:
      if (offset_ < line_.size() && !blank_) {
        open_leaf(Leaf::Paragraph);
        advance_next_nonspace();
        add_paragraph_line(line_.substr(offset_));
      }
      break;
  }
}

std::size_t BlockParser::match_containers() {
  std::size_t matched = 0;
  while (matched < containers_.size()) {
    find_next_nonspace();
    if (blank_) {
      // Every item holding a block continues without a look at the line; a quote or an empty
      // item stops the run.
      const auto stopper = std::lower_bound(blank_stoppers_.begin(), blank_stoppers_.end(), matched);
      const std::size_t stop = stopper == blank_stoppers_.end() ? containers_.size() : *stopper;
      if (stop > matched) advance_next_nonspace();
      return stop;
    }
    const Container c = containers_[matched];
    if (c.is_item()) {
      if (indent_ < c.indent()) break;
      advance_offset(c.indent(), true);
    } else {
      if (indented_ || line_[next_nonspace_] != '>') break;
      advance_next_nonspace();
      advance_offset(1, false);
      if (offset_ < line_.size() && is_space_or_tab(line_[offset_])) advance_offset(1, true);
    }
    ++matched;
  }
  return matched;
}

bool BlockParser::match_leaf() {
  find_next_nonspace();
  switch (leaf_) {
    case Leaf::Paragraph:
    case Leaf::Table:
      leaf_matched_ = !blank_;
      break;
    case Leaf::Fenced:
      if (indent_ < CODE_INDENT && detail::closing_fence(rest(), fence_char_, fence_length_)) {
        close_leaf();
        return false;
      }
      for (std::size_t i = fence_offset_; i > 0 && offset_ < line_.size() && is_space_or_tab(line_[offset_]); --i) {
        advance_offset(1, true);
      }
      leaf_matched_ = true;
      break;
    case Leaf::Indented:
      if (indent_ >= CODE_INDENT) {
        advance_offset(CODE_INDENT, true);
        leaf_matched_ = true;
      } else if (blank_) {
        advance_next_nonspace();
        leaf_matched_ = true;
      }
      break;
    case Leaf::Html:
      leaf_matched_ = !(blank_ && html_kind_ >= 6);
      break;
    case Leaf::None:
      break;
  }
  return true;
}

bool BlockParser::maybe_special(char c) const noexcept {
  switch (c) {
    case '#': case '`': case '~': case '*': case '+': case '_': case '=': case '<': case '>': case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      return true;
    case '|': case ':':
      return tables_;
    default:
      return false;
  }
}

bool BlockParser::thematic_break() noexcept {
  const char mark = next_char();
  if (mark != '*' && mark != '-' && mark != '_') return false;
  if (mark == break_mark_ && next_nonspace_ < break_fails_at_) return false;
  std::size_t marks = 0;
  for (std::size_t i = next_nonspace_; i < line_.size(); ++i) {
    if (line_[i] == mark) {
      ++marks;
    } else if (!is_space_or_tab(line_[i])) {
      break_mark_ = mark;
      break_fails_at_ = i;
      return false;
    }
  }
  return marks >= 3;
}

bool BlockParser::try_starts() {
  for (;;) {
    find_next_nonspace();
    const char c = next_char();
    if (!indented_ && !maybe_special(c)) break;

    if (!indented_ && c == '>') {
      advance_next_nonspace();
      advance_offset(1, false);
      if (offset_ < line_.size() && is_space_or_tab(line_[offset_])) advance_offset(1, true);
      close_unmatched();
      open_container(Container::quote());
      continue;
    }
    if (!indented_) {
      std::string_view content;
      if (const int level = detail::atx_heading(rest(), content); level != 0) {
        close_unmatched();
        open_leaf(Leaf::None);
        emit_heading(level, content);
        return true;
      }
      if (const std::size_t length = detail::opening_fence(rest()); length != 0) {
        close_unmatched();
        open_leaf(Leaf::Fenced);
        fence_char_ = c;
        fence_length_ = length;
        fence_offset_ = indent_;
        return true;  // the info string is no content
      }
      if (c == '<') {
        const int kind = detail::html_block_start(rest());
        const bool maybe_lazy = !all_closed_ && !blank_ && leaf_ == Leaf::Paragraph;
        if (kind != 0 && (kind < 7 || (!container_is_paragraph() && !maybe_lazy))) {
          close_unmatched();
          open_leaf(Leaf::Html);
          html_kind_ = kind;
          return false;  // the line is the block's, and may end it
        }
      }
      if (container_is_paragraph()) {
        if (const int level = detail::setext_underline(rest()); level != 0 && try_setext(level)) return true;
      }
      if (thematic_break()) {
        close_unmatched();
        open_leaf(Leaf::None);
        return true;
      }
      const detail::ListMarker marker = detail::list_marker(rest());
      const bool paragraph = container_is_paragraph();
      if (marker.length != 0 && (!marker.ordered || !paragraph || marker.starts_at_one) &&
          !(paragraph && detail::trim(rest().substr(marker.length)).empty())) {
        const std::size_t marker_offset = indent_;
        advance_next_nonspace();
        advance_offset(marker.length, true);
        const std::size_t spaces_column = column_;
        const std::size_t spaces_offset = offset_;
        do {
          advance_offset(1, true);
        } while (column_ - spaces_column < 5 && offset_ < line_.size() && is_space_or_tab(line_[offset_]));
        const bool blank_item = offset_ == line_.size();
        const std::size_t spaces = column_ - spaces_column;
        std::size_t padding = marker.length + spaces;
        if (spaces >= 5 || spaces < 1 || blank_item) {
          padding = marker.length + 1;
          column_ = spaces_column;
          offset_ = spaces_offset;
          if (offset_ < line_.size() && is_space_or_tab(line_[offset_])) advance_offset(1, true);
        }
        close_unmatched();
        open_container(Container::item(marker_offset + padding));
        emit(Ev::ItemStart);
        continue;
      }
      // A delimiter row that could open a list item is one; "- | -" is an item.
      if (tables_ && container_is_paragraph() && try_table()) return true;
    }
    if (indented_ && leaf_ != Leaf::Paragraph && !blank_) {
      advance_offset(CODE_INDENT, true);
      close_unmatched();
      open_leaf(Leaf::Indented);
      return false;  // the line is the block's first
    }
    break;
  }
  advance_next_nonspace();
  return false;
}

void BlockParser::close_unmatched() {
  if (all_closed_) return;
  if (leaf_ != Leaf::None && !(matched_ == containers_.size() && leaf_matched_)) close_leaf();
  while (containers_.size() > matched_) {
    if (containers_.back().is_item()) emit(Ev::ItemEnd);
    containers_.pop_back();
  }
  while (!blank_stoppers_.empty() && blank_stoppers_.back() >= containers_.size()) blank_stoppers_.pop_back();
  all_closed_ = true;
}

void BlockParser::note_child() noexcept {
  if (containers_.empty()) return;
  Container& parent = containers_.back();
  if (parent.is_item() && !parent.has_content()) {
    parent.set_has_content();
    blank_stoppers_.pop_back();  // the parent, innermost of all, is the last stopper
  }
}

void BlockParser::open_container(Container container) {
  close_leaf();
  note_child();
  blank_stoppers_.push_back(static_cast<std::uint32_t>(containers_.size()));
  containers_.push_back(container);
  matched_ = containers_.size();
}

void BlockParser::open_leaf(Leaf leaf) {
  close_leaf();
  note_child();
  leaf_ = leaf;
  leaf_matched_ = true;
}

// ---- leaves

void BlockParser::close_leaf() {
  switch (leaf_) {
    case Leaf::Paragraph:
      emit_inlines(detail::trim_end(paragraph_content()));
      break;
    case Leaf::Table:
      emit(Ev::TableEnd);
      break;
    default:
      break;
  }
  leaf_ = Leaf::None;
  paragraph_.clear();
  paragraph_empty_ = true;
  held_blank_lines_.clear();
}

void BlockParser::add_paragraph_line(std::string_view text) {
  if (!paragraph_empty_) paragraph_ += '\n';
  paragraph_last_line_ = paragraph_.size();
  paragraph_ += text;
  paragraph_empty_ = false;
}

// The paragraph's text after the link reference definitions that open it.
std::string_view BlockParser::paragraph_content() {
  std::string_view content = paragraph_;
  while (!content.empty() && content.front() == '[') {
    const std::size_t length = detail::parse_reference_definition(content, labels_);
    if (length == 0) break;
    content.remove_prefix(length);
  }
  return content;
}

bool BlockParser::try_setext(int level) {
  const std::string_view content = detail::trim_end(paragraph_content());
  // Definitions alone make no heading: the paragraph stays, emptied, and the underline is read as
  // what else it may be.
  const bool heading = !content.empty();
  if (heading) emit_heading(level, content);
  paragraph_.clear();
  paragraph_empty_ = true;
  if (heading) leaf_ = Leaf::None;
  return heading;
}

bool BlockParser::try_table() {
  const std::size_t columns = detail::delimiter_row_cells(rest());
  if (columns == 0) return false;
  const std::string_view header = std::string_view(paragraph_).substr(paragraph_last_line_);
  if (detail::row_cells(header) != columns) return false;
  // The lines above the header stay a paragraph of their own.
  const std::string header_line(header);
  paragraph_.resize(paragraph_last_line_ == 0 ? 0 : paragraph_last_line_ - 1);
  if (paragraph_.empty()) leaf_ = Leaf::None;
  open_leaf(Leaf::Table);
  table_columns_ = columns;
  emit(Ev::TableStart);
  send_row(header_line, Ev::HeadStart, Ev::HeadEnd);
  return true;
}

void BlockParser::send_row(std::string_view row, Ev start, Ev end) {
  if (!sending()) return;
  emit(start);
  std::size_t cells = 0;
  detail::for_each_cell(row, [&](std::string_view raw) {
    if (cells++ >= table_columns_) return;  // cells past the header's are cut
    emit(Ev::CellStart);
    emit_inlines(cell_content(raw));
    emit(Ev::CellEnd);
  });
  emit(end);
}

// A cell trimmed, with "\|" read as a pipe that no longer escapes anything, code spans included.
std::string_view BlockParser::cell_content(std::string_view raw) {
  raw = detail::trim(raw);
  if (raw.find("\\|") == std::string_view::npos) return raw;
  cell_.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      if (raw[i + 1] != '|') cell_ += '\\';
      cell_ += raw[++i];
    } else {
      cell_ += raw[i];
    }
  }
  return cell_;
}

void BlockParser::add_code_line() {
  if (!sending()) return;
  std::size_t spaces = 0;
  if (partial_tab_) {
    ++offset_;
    spaces = 4 - column_ % 4;
  }
  const std::string_view text = line_.substr(offset_);
  if (leaf_ == Leaf::Indented) {
    // Blank lines at the end of an indented block are not its content: held until text follows.
    if (text.find_first_not_of(' ') == std::string_view::npos) {
      held_blank_lines_.append(spaces, ' ');
      held_blank_lines_ += text;
      held_blank_lines_ += '\n';
      return;
    }
    if (!held_blank_lines_.empty()) {
      emit(Ev::Text, 0, held_blank_lines_);
      held_blank_lines_.clear();
    }
  }
  if (spaces != 0) emit(Ev::Text, 0, TAB_SPACES.substr(0, spaces));
  if (!text.empty()) emit(Ev::Text, 0, text);
  emit(Ev::Text, 0, NEWLINE);
}

void BlockParser::finish() {
  matched_ = 0;
  all_closed_ = false;
  leaf_matched_ = false;
  close_unmatched();
}

// ---- the text

// Feeds `text` to `parser` line by line; "\n", "\r\n" and "\r" all end a line.
void read_lines(std::string_view text, BlockParser& parser) {
  const bool has_cr = std::memchr(text.data(), '\r', text.size()) != nullptr;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end;
    if (has_cr) {
      end = text.find_first_of("\r\n", start);
    } else {
      const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
      end = nl == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
    }
    if (end == std::string_view::npos) end = text.size();
    parser.add_line(text.substr(start, end - start));
    start = end + 1;
    if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++start;
  }
  parser.finish();
}

}  // namespace

std::string_view readable(std::string_view text) noexcept {
  if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
  if (text.size() <= MAX_BYTES) return text;
  const auto cut = text.substr(0, MAX_BYTES).find_last_of("\r\n");
  if (cut != std::string_view::npos) return text.substr(0, cut + 1);
  std::size_t end = MAX_BYTES;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void for_each_event(std::string_view text, Extensions extensions, EventSink sink, void* context) {
  text = readable(text);
  std::string without_nul;
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    without_nul.reserve(text.size() + text.size() / 8);
    for (char c : text) {
      if (c == '\0') {
        without_nul += REPLACEMENT_CHARACTER;
      } else {
        without_nul += c;
      }
    }
    text = without_nul;
  }
  LinkLabels labels;
  // A definition holds "]:", and applies to links above it too: when the text may hold one, a
  // first pass collects the labels.
  if (text.find("]:") != std::string_view::npos) {
    BlockParser collect(extensions, labels, nullptr, nullptr);
    read_lines(text, collect);
  }
  BlockParser parser(extensions, labels, sink, context);
  read_lines(text, parser);
}

}  // namespace qel::markdown
