#include "core/parse/gfm_tables.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/parse/md4c_parse.hpp"

namespace qel::markdown {
namespace {

using md4c::is_line_end;

constexpr std::size_t NONE = std::string_view::npos;
// Each pass can only reveal what the previous one's changes opened up (a table that a heading no
// longer swallows, say); a few are plenty for any document written by hand.
constexpr int MAX_PASSES = 6;

// White space as md4c means it inside a delimiter row.
bool is_row_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::size_t line_end_from(std::string_view text, std::size_t at) {
  while (at < text.size() && !is_line_end(text[at])) ++at;
  return at;
}

std::size_t line_start_before(std::string_view text, std::size_t at) {
  while (at > 0 && !is_line_end(text[at - 1])) --at;
  return at;
}

// ---- delimiter rows ----

struct DelimiterRow {
  std::size_t cells = 0;
  bool has_short_cell = false;  // one md4c refuses: fewer than three characters
  std::size_t last_cell = 0;    // offset of the last cell's first character
};

// `line` (without its line end) read as a GFM delimiter row: cells of ':'? '-'+ ':'? between
// pipes, blanks around them, outer pipes optional, at least one pipe.
std::optional<DelimiterRow> read_delimiter_row(std::string_view line) {
  DelimiterRow row;
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < line.size() && is_row_space(line[i])) ++i;
  };
  bool pipe = false;
  skip_space();
  if (i < line.size() && line[i] == '|') {
    pipe = true;
    ++i;
    skip_space();
  }
  while (true) {
    const std::size_t begin = i;
    if (i < line.size() && line[i] == ':') ++i;
    const std::size_t dashes = i;
    while (i < line.size() && line[i] == '-') ++i;
    if (i == dashes) return std::nullopt;
    if (i < line.size() && line[i] == ':') ++i;
    ++row.cells;
    row.last_cell = begin;
    if (i - begin < 3) row.has_short_cell = true;
    skip_space();
    bool delimited = false;
    if (i < line.size() && line[i] == '|') {
      delimited = pipe = true;
      ++i;
      skip_space();
    }
    if (i == line.size()) break;
    if (!delimited) return std::nullopt;
  }
  if (!pipe) return std::nullopt;
  return row;
}

// The row as md4c accepts it: every cell padded with dashes to three characters.
void append_widened(std::string& out, std::string_view row) {
  std::size_t i = 0;
  while (i < row.size()) {
    if (row[i] != ':' && row[i] != '-') {
      out += row[i++];
      continue;
    }
    const bool leading = row[i] == ':';
    if (leading) ++i;
    std::size_t dashes = 0;
    while (i < row.size() && row[i] == '-') ++dashes, ++i;
    const bool trailing = i < row.size() && row[i] == ':';
    if (trailing) ++i;
    if (leading) out += ':';
    out.append(std::max(dashes, 3 - std::size_t{leading} - std::size_t{trailing}), '-');
    if (trailing) out += ':';
  }
}

struct Scan {
  std::vector<std::size_t> too_wide;  // where a backslash goes
  bool may_hold_tables = false;       // some line may be a delimiter row
};

// Every line whose end may be a delimiter row, found without md4c: it is read from the longest
// run at its end that a delimiter row can be made of, less the blanks and list bullets ("- ")
// before it (the containers around a line are md4c's to know). A bullet taken for a cell would
// count one column too many at most.
Scan scan_delimiter_rows(std::string_view text) {
  Scan scan;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = line_end_from(text, start);
    std::size_t from = end;
    while (from > start && (text[from - 1] == '|' || text[from - 1] == ':' || text[from - 1] == '-' ||
                            is_row_space(text[from - 1]))) {
      --from;
    }
    while (true) {
      while (from < end && is_row_space(text[from])) ++from;
      if (from + 1 >= end || text[from] != '-' || !is_row_space(text[from + 1])) break;
      from += 2;
    }
    if (text.substr(from, end - from).find('|') != std::string_view::npos) {
      if (const auto row = read_delimiter_row(text.substr(from, end - from))) {
        if (row->cells > MAX_TABLE_COLUMNS) {
          scan.too_wide.push_back(from + row->last_cell);
        } else {
          scan.may_hold_tables = true;
        }
      }
    }
    start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
  }
  return scan;
}

// ---- blocks that end a table ----

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool ends_tag_name(std::string_view rest) {
  return rest.empty() || rest.front() == ' ' || rest.front() == '\t' || rest.front() == '>' ||
         rest.starts_with("/>");
}

// The start conditions of HTML blocks 1 to 6 (CommonMark), which may interrupt a paragraph.
bool starts_html_block(std::string_view line) {
  static constexpr std::string_view RAW[] = {"script", "pre", "style"};
  static constexpr std::string_view BLOCK_TAGS[] = {
      "address", "article", "aside", "base", "basefont", "blockquote", "body", "caption", "center",
      "col", "colgroup", "dd", "details", "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption",
      "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head",
      "header", "hr", "html", "iframe", "legend", "li", "link", "main", "menu", "menuitem", "nav",
      "noframes", "ol", "optgroup", "option", "p", "param", "section", "source", "summary", "table",
      "tbody", "td", "tfoot", "th", "thead", "title", "tr", "track", "ul"};
  if (!line.starts_with('<')) return false;
  const std::string_view after = line.substr(1);
  if (after.starts_with("!--") || after.starts_with('?') || after.starts_with("![CDATA[")) return true;
  if (after.size() >= 2 && after[0] == '!' && ((after[1] | 0x20) >= 'a' && (after[1] | 0x20) <= 'z')) return true;
  for (std::string_view tag : RAW) {
    if (starts_with_ascii_nocase(after, tag) && ends_tag_name(after.substr(tag.size()))) return true;
  }
  const std::string_view name = after.starts_with('/') ? after.substr(1) : after;
  return std::ranges::any_of(BLOCK_TAGS, [&](std::string_view tag) {
    return starts_with_ascii_nocase(name, tag) && ends_tag_name(name.substr(tag.size()));
  });
}

enum class Block : std::uint8_t { None, Heading, FenceOrHtml };

// The block that the line whose first text is at `at` opens, of those GFM lets end a table: an
// ATX heading, a code fence or an HTML block. Only blockquote marks and at most three blanks may
// stand before it on its line; a row that begins with a pipe is a row. (A list item or a
// blockquote that begins there ends the table in md4c already.)
Block starts_block(std::string_view text, std::size_t at) {
  std::size_t indent = 0;
  for (std::size_t i = line_start_before(text, at); i < at; ++i) {
    if (text[i] == '>') {
      indent = 0;
    } else if (text[i] == ' ') {
      ++indent;
    } else if (text[i] == '\t') {
      indent += 4;
    } else {
      return Block::None;
    }
  }
  if (indent > 3) return Block::None;
  const std::string_view line = text.substr(at, line_end_from(text, at) - at);
  const std::size_t hashes = std::min(line.find_first_not_of('#'), line.size());
  if (hashes >= 1 && hashes <= 6) {
    return hashes == line.size() || line[hashes] == ' ' || line[hashes] == '\t' ? Block::Heading : Block::None;
  }
  for (char fence : {'`', '~'}) {
    const std::size_t run = std::min(line.find_first_not_of(fence), line.size());
    if (run >= 3) {
      return fence == '~' || line.find('`', run) == std::string_view::npos ? Block::FenceOrHtml : Block::None;
    }
  }
  return starts_html_block(line) ? Block::FenceOrHtml : Block::None;
}

// ---- lines as md4c sees them ----

// Where a line's content starts: after blockquote marks, blanks and list markers, which are the
// containers' (a list marker in a paragraph's continuation line would have opened an item).
std::size_t content_start(std::string_view text, std::size_t line_start) {
  const std::size_t end = line_end_from(text, line_start);
  std::size_t i = line_start;
  while (true) {
    while (i < end && (text[i] == ' ' || text[i] == '\t' || text[i] == '>')) ++i;
    std::size_t marker = i;
    if (marker < end && (text[marker] == '-' || text[marker] == '+' || text[marker] == '*')) {
      ++marker;
    } else {
      while (marker < end && marker - i < 9 && text[marker] >= '0' && text[marker] <= '9') ++marker;
      if (marker == i || marker == end || (text[marker] != '.' && text[marker] != ')')) return i;
      ++marker;
    }
    if (marker < end && text[marker] != ' ' && text[marker] != '\t') return i;
    i = marker;
  }
}

// What stands before a line's content: its columns (tabs to the next multiple of four) and its
// blockquote marks. Lines of one container share it; a lazy line (one that continues a paragraph
// without its container's marks) has fewer.
std::pair<std::size_t, std::size_t> prefix_shape(std::string_view text, std::size_t line_start) {
  std::size_t width = 0, quotes = 0;
  for (std::size_t i = line_start, end = content_start(text, line_start); i < end; ++i) {
    width = text[i] == '\t' ? (width / 4 + 1) * 4 : width + 1;
    if (text[i] == '>') ++quotes;
  }
  return {width, quotes};
}

// The cells of a table row as GFM counts them: split at pipes not escaped by a backslash, an
// outer pipe at either end opening or closing no cell.
std::size_t row_cells(std::string_view text, std::size_t line_start) {
  std::size_t begin = content_start(text, line_start);
  std::size_t end = line_end_from(text, line_start);
  while (end > begin && is_row_space(text[end - 1])) --end;
  std::size_t pipes = 0, backslashes = 0;
  bool last_was_pipe = false;
  for (std::size_t i = begin; i < end; ++i) {
    last_was_pipe = text[i] == '|' && backslashes % 2 == 0;
    if (last_was_pipe) ++pipes;
    backslashes = text[i] == '\\' ? backslashes + 1 : 0;
  }
  std::size_t cells = pipes + 1;
  if (begin < end && text[begin] == '|') --cells;
  if (last_was_pipe && end - begin > 1) --cells;
  return cells;
}

// ---- asking md4c ----

// In the order they apply at one place: a line's start may take a blank line and lose its
// indentation, and then its row a backslash or its widening.
enum class EditKind : std::uint8_t { BlankLine, Dedent, Backslash, Widen };

struct Edit {
  std::size_t at;
  EditKind kind;
  std::size_t end = 0;  // Dedent: the blanks [at, end) go
  friend auto operator<=>(const Edit&, const Edit&) = default;
};

// One pass: where md4c reads the text otherwise than GFM, the edits that even it out.
//
// An edit changes how md4c reads what follows it: a table made from a paragraph runs on over the
// lines after it up to a blank line, the rows after a heading that ends a table are read anew,
// and a code fence or an HTML block that no longer sits in a table takes in lines of its own.
// What the pass saw there no longer holds, so it edits nothing more until a blank line, or the
// table's end, or (after a fence or an HTML block) at all, and leaves the rest to the next pass.
class TableAnalysis {
 public:
  explicit TableAnalysis(std::string_view text) : text_(text) {}

  [[nodiscard]] std::vector<Edit> take() && {
    std::ranges::sort(edits_);
    const auto [first, last] = std::ranges::unique(edits_);
    edits_.erase(first, last);
    return std::move(edits_);
  }

  // Paragraph text is what a P or heading block holds, or an item of a tight list directly; any
  // other block starting or ending inside ends the run of its lines.
  void on_enter_block(MD_BLOCKTYPE type, void*) { on_block(type, true); }
  void on_leave_block(MD_BLOCKTYPE type, void*) { on_block(type, false); }
  void on_enter_span(MD_SPANTYPE) {}
  void on_leave_span(MD_SPANTYPE) {}

  void on_text(MD_TEXTTYPE, std::string_view piece) {
    // Line breaks and literal replacements (for a NUL, for a line end in a code span) are not in
    // the text; lines are counted by the line ends between the pieces that are.
    if (piece.empty() || piece.data() < text_.data() || piece.data() >= text_.data() + text_.size()) return;
    const auto at = static_cast<std::size_t>(piece.data() - text_.data());
    if (header_pending_) {
      header_pending_ = false;
      check_header(line_start_before(text_, at));
    }
    if (row_pending_) {
      row_pending_ = false;
      check_row(at);
    }
    if (in_paragraph_) paragraph_text(at, at + piece.size());
  }

 private:
  // A paragraph (or setext heading, or tight item) being read: where its first line starts, and
  // the first text of its current line and of the line before.
  struct Paragraph {
    std::size_t line = 0;
    std::size_t first_line_start = NONE;
    std::size_t first = NONE, last_end = NONE;
    std::size_t previous_first = NONE;
    bool settled = false;      // a delimiter row was met: md4c reads the rest as its table's rows
    bool makes_table = false;  // this pass's edits turn it into a table
  };

  void on_block(MD_BLOCKTYPE type, bool enter) {
    end_paragraph();
    if (enter && (type == MD_BLOCK_P || type == MD_BLOCK_H || type == MD_BLOCK_LI)) {
      in_paragraph_ = true;
      paragraph_ = Paragraph{};
    }
    switch (type) {
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
      case MD_BLOCK_QUOTE:
        containers_ += enter ? 1 : -1;
        break;
      case MD_BLOCK_TABLE:
        if (!enter) unsure_in_table_ = false;
        break;
      case MD_BLOCK_THEAD:
        header_pending_ = enter;
        break;
      case MD_BLOCK_TBODY:
        in_body_ = enter;
        break;
      case MD_BLOCK_TR:
        row_pending_ = enter && in_body_;
        break;
      default:
        break;
    }
  }

  void end_paragraph() {
    if (in_paragraph_ && paragraph_.makes_table) unsure_from_ = paragraph_.last_end;
    in_paragraph_ = false;
  }

  // Whether the pass may still edit at `at` (see the class comment).
  bool may_edit(std::size_t at) {
    if (frozen_ || unsure_in_table_) return false;
    if (unsure_from_ == NONE) return true;
    if (has_blank_line(unsure_from_, at)) {
      unsure_from_ = NONE;
      return true;
    }
    unsure_from_ = std::max(unsure_from_, at);  // the lines up to here are not blank
    return false;
  }

  void paragraph_text(std::size_t at, std::size_t end) {
    Paragraph& p = paragraph_;
    if (p.last_end == NONE) {
      p.first_line_start = line_start_before(text_, at);
      p.first = at;
    } else if (const std::size_t ends = line_ends(p.last_end, at); ends > 0) {
      p.line += ends;
      p.previous_first = ends == 1 ? p.first : NONE;
      p.first = at;
      if (!p.settled) read_line_as_delimiter_row(at);
    }
    p.last_end = end;
    // A piece that spans lines (raw HTML) leaves its last line without a first text of ours.
    if (const std::size_t inside = line_ends(at, end); inside > 0) {
      p.line += inside;
      p.previous_first = NONE;
      p.first = NONE;
    }
  }

  // The paragraph line whose first text is at `at`, read as a delimiter row under the line before.
  void read_line_as_delimiter_row(std::size_t at) {
    const auto row = read_delimiter_row(text_.substr(at, line_end_from(text_, at) - at));
    Paragraph& p = paragraph_;
    if (!row || row->cells > MAX_TABLE_COLUMNS || p.previous_first == NONE) return;
    const std::size_t header = line_start_before(text_, p.previous_first);
    // GFM reads on when the counts differ: a later line may still be the delimiter row.
    if (row_cells(text_, header) != row->cells) return;
    // The header goes to the top of a paragraph of its own, unless it is there already. At the top
    // level that costs nothing even then (lines that md4c holds back as link reference definitions
    // may stand above it). Inside a container a lazy line (one without the container's marks)
    // would leave it: there the three lines must stand at one indentation, or GFM reads on.
    const bool top_level = containers_ == 0;
    const bool blank_line = top_level ? header > 0 && !is_blank_line(previous_line_start(header)) : p.line >= 2;
    if (!top_level && (prefix_shape(text_, header) != prefix_shape(text_, p.first_line_start) ||
                       prefix_shape(text_, line_start_before(text_, at)) != prefix_shape(text_, header))) {
      return;
    }
    p.settled = true;
    if ((!blank_line && !row->has_short_cell) || !may_edit(header)) return;
    if (blank_line) {
      edits_.push_back({header, EditKind::BlankLine});
      if (top_level) edits_.push_back({header, EditKind::Dedent, text_.find_first_not_of(" \t", header)});
    }
    if (row->has_short_cell) edits_.push_back({at, EditKind::Widen});
    p.makes_table = true;
  }

  // A table md4c took although its header has another number of cells than its delimiter row:
  // its delimiter row gets a backslash, and its rows become the paragraph text they are in GFM.
  void check_header(std::size_t header) {
    const std::size_t header_end = line_end_from(text_, header);
    if (header_end == text_.size()) return;
    const bool crlf = text_[header_end] == '\r' && header_end + 1 < text_.size() && text_[header_end + 1] == '\n';
    const std::size_t begin = content_start(text_, header_end + (crlf ? 2 : 1));
    const auto row = read_delimiter_row(text_.substr(begin, line_end_from(text_, begin) - begin));
    if (row && row->cells != row_cells(text_, header) && may_edit(header)) {
      edits_.push_back({begin + row->last_cell, EditKind::Backslash});
      unsure_from_ = begin;
    }
  }

  // A body row that GFM reads as the block it starts, which ends the table. After a heading the
  // table's further rows are read anew; after a fence or an HTML block everything is.
  void check_row(std::size_t at) {
    const std::size_t line = line_start_before(text_, at);
    const Block block = starts_block(text_, at);
    // Indented code too, where no container's indentation can be mistaken for it.
    const bool indented_code = containers_ == 0 && prefix_shape(text_, line).first >= 4;
    if ((block == Block::None && !indented_code) || !may_edit(line)) return;
    edits_.push_back({line, EditKind::BlankLine});
    if (block == Block::Heading) {
      unsure_in_table_ = true;
    } else {
      frozen_ = true;
    }
  }

  // Whether a line that starts after `from` and ends before `to` holds nothing but blanks and
  // blockquote marks.
  [[nodiscard]] bool has_blank_line(std::size_t from, std::size_t to) const {
    bool blank = false;  // so far on the current line, which starts after a line end
    for (std::size_t i = from; i < to; ++i) {
      if (is_line_end(text_[i])) {
        if (blank) return true;
        blank = !(text_[i] == '\r' && i + 1 < to && text_[i + 1] == '\n');
      } else if (text_[i] != ' ' && text_[i] != '\t' && text_[i] != '>') {
        blank = false;
      }
    }
    return false;
  }

  // The start of the line before the one that starts at `line_start` (> 0).
  [[nodiscard]] std::size_t previous_line_start(std::size_t line_start) const {
    std::size_t end = line_start - 1;
    if (end > 0 && text_[end] == '\n' && text_[end - 1] == '\r') --end;
    return line_start_before(text_, end);
  }

  [[nodiscard]] bool is_blank_line(std::size_t line_start) const {
    for (std::size_t i = line_start; i < text_.size() && !is_line_end(text_[i]); ++i) {
      if (!is_row_space(text_[i])) return false;
    }
    return true;
  }

  [[nodiscard]] std::size_t line_ends(std::size_t from, std::size_t to) const {
    std::size_t ends = 0;
    for (std::size_t i = from; i < to; ++i) {
      if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 == text_.size() || text_[i + 1] != '\n'))) ++ends;
    }
    return ends;
  }

  std::string_view text_;
  std::vector<Edit> edits_;
  Paragraph paragraph_;
  bool in_paragraph_ = false;
  int containers_ = 0;           // lists and blockquotes around
  bool header_pending_ = false;  // a table head whose first text has not come yet
  bool in_body_ = false;
  bool row_pending_ = false;  // a body row whose first text has not come yet
  std::size_t unsure_from_ = NONE;
  bool unsure_in_table_ = false;
  bool frozen_ = false;
};

std::string with_edits(std::string_view text, const std::vector<Edit>& edits) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + edits.size());
  std::size_t done = 0;
  for (const Edit& edit : edits) {
    if (edit.at < done) continue;  // inside a row widened already
    out.append(text, done, edit.at - done);
    done = edit.at;
    switch (edit.kind) {
      case EditKind::BlankLine:
        out += '\n';
        break;
      case EditKind::Dedent:
        done = edit.end;
        break;
      case EditKind::Backslash:
        out += '\\';
        break;
      case EditKind::Widen:
        done = line_end_from(text, edit.at);
        append_widened(out, text.substr(edit.at, done - edit.at));
        break;
    }
  }
  out.append(text, done);
  return out;
}

}  // namespace

std::string_view gfm_tables(std::string_view text, std::string& storage) {
  const Scan scan = scan_delimiter_rows(text);
  std::string_view current = text;
  if (!scan.too_wide.empty()) {
    std::vector<Edit> backslashes;
    for (const std::size_t at : scan.too_wide) backslashes.push_back({at, EditKind::Backslash});
    storage = with_edits(text, backslashes);
    current = storage;
  }
  if (!scan.may_hold_tables) return current;
  for (int pass = 0; pass < MAX_PASSES; ++pass) {
    TableAnalysis analysis(current);
    md4c::parse(current, MD_FLAG_TABLES, analysis);
    const std::vector<Edit> edits = std::move(analysis).take();
    if (edits.empty()) break;
    storage = with_edits(current, edits);
    current = storage;
  }
  return current;
}

}  // namespace qel::markdown
