// The event stream over md4c, which calls back for each block, span and text as it reads.
#include "core/parse/markdown_events.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/parse/gfm_tables.hpp"
#include "platform/markdown/entities.hpp"
#include "core/parse/md4c_parse.hpp"

namespace qel::markdown {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// md4c's callbacks as our events.
//
// One repair on the way: when a code span's content ends with a line end, so that its closing
// backticks begin a line, md4c 0.4.8 reports that line end again after the span and the closing
// backticks as text (and only then the rest of the line). The line end and the backticks are
// dropped again here, which leaves what CommonMark reads: `x `\na\n` y` is "x ", code "a", " y".
class EventAdapter {
 public:
  EventAdapter(std::string_view text, EventSink sink, void* context) : text_(text), sink_(sink), context_(context) {}

  // Sends what is still held back; after the last callback.
  void finish() { release_held_break(); }

  void on_enter_block(MD_BLOCKTYPE type, void* detail) { on_block(type, detail, true); }
  void on_leave_block(MD_BLOCKTYPE type, void* detail) { on_block(type, detail, false); }

  // md4c hands a code span over in pieces (a line end inside one arrives as a blank of its own);
  // the readers get it whole.
  void on_enter_span(MD_SPANTYPE type) {
    release_held_break();
    if (type == MD_SPAN_CODE) {
      in_code_span_ = true;
      code_.clear();
      code_end_ = NONE;
    }
  }
  void on_leave_span(MD_SPANTYPE type) {
    release_held_break();
    if (type == MD_SPAN_CODE) {
      in_code_span_ = false;
      emit(Ev::Code, 0, code_);
      closed_code_end_ = code_end_;
    }
  }

  void on_text(MD_TEXTTYPE type, std::string_view piece) {
    if (closed_code_end_ != NONE) {
      if (!break_held_ && (type == MD_TEXT_BR || type == MD_TEXT_SOFTBR)) {
        break_held_ = true;
        return;
      }
      if (break_held_ && type == MD_TEXT_NORMAL && repeats_closing_backticks(piece)) {
        break_held_ = false;
        closed_code_end_ = NONE;
        piece.remove_prefix(std::min(piece.find_first_not_of('`'), piece.size()));
        if (piece.empty()) return;
      }
      release_held_break();
    }
    if (in_code_span_ && within_text(piece)) code_end_ = offset_of(piece) + piece.size();
    std::string_view text;
    switch (type) {
      case MD_TEXT_NORMAL:
      case MD_TEXT_CODE:  // a code span's content, or a code block's
        text = piece;
        break;
      case MD_TEXT_NULLCHAR:
        text = REPLACEMENT_CHARACTER;
        break;
      case MD_TEXT_ENTITY:  // inside a code span md4c sees none
        text = resolve_character_reference(piece, scratch_);
        break;
      case MD_TEXT_BR:
      case MD_TEXT_SOFTBR:
        emit(Ev::LineBreak);
        return;
      default:  // raw HTML, and math, which is off
        return;
    }
    if (in_code_span_ && in_cell_ && type == MD_TEXT_CODE) {
      append_unescaping_pipes(code_, text);
    } else if (in_code_span_) {
      code_ += text;
    } else {
      emit(Ev::Text, 0, text);
    }
  }

 private:
  static constexpr std::size_t NONE = std::string_view::npos;

  [[nodiscard]] bool within_text(std::string_view piece) const {
    return !piece.empty() && piece.data() >= text_.data() && piece.data() < text_.data() + text_.size();
  }
  [[nodiscard]] std::size_t offset_of(std::string_view piece) const {
    return static_cast<std::size_t>(piece.data() - text_.data());
  }

  // Whether `piece`, after a line end that followed a code span, is that span's closing backticks
  // again: it starts with backticks on the line after the span's last content, with nothing but
  // one line end, blanks and blockquote marks between.
  [[nodiscard]] bool repeats_closing_backticks(std::string_view piece) const {
    if (!within_text(piece) || piece.front() != '`') return false;
    const std::size_t at = offset_of(piece);
    if (at < closed_code_end_) return false;
    int line_ends = 0;
    for (std::size_t i = closed_code_end_; i < at; ++i) {
      const char c = text_[i];
      if (c == '\n' || (c == '\r' && (i + 1 == at || text_[i + 1] != '\n'))) {
        ++line_ends;
      } else if (c != ' ' && c != '\t' && c != '>' && c != '\r') {
        return false;
      }
    }
    return line_ends == 1;
  }

  void release_held_break() {
    if (break_held_) emit(Ev::LineBreak);
    break_held_ = false;
    closed_code_end_ = NONE;
  }

  void on_block(MD_BLOCKTYPE type, void* detail, bool enter) {
    release_held_break();
    auto pick = [enter](Ev start, Ev end) { return enter ? start : end; };
    switch (type) {
      case MD_BLOCK_H:
        emit(pick(Ev::HeadingStart, Ev::HeadingEnd), level_of(detail));
        break;
      case MD_BLOCK_LI:
        emit(pick(Ev::ItemStart, Ev::ItemEnd));
        break;
      case MD_BLOCK_TABLE:
        emit(pick(Ev::TableStart, Ev::TableEnd));
        break;
      case MD_BLOCK_THEAD:
        in_head_ = enter;
        emit(pick(Ev::HeadStart, Ev::HeadEnd));
        break;
      case MD_BLOCK_TR:  // the header row's cells belong to the head directly
        if (!in_head_) emit(pick(Ev::RowStart, Ev::RowEnd));
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        in_cell_ = enter;
        emit(pick(Ev::CellStart, Ev::CellEnd));
        break;
      default:
        break;
    }
  }

  // In a table cell "\|" is a pipe that splits no cell, also inside a code span (GFM), where md4c
  // leaves the backslash.
  static void append_unescaping_pipes(std::string& out, std::string_view code) {
    for (std::size_t i = 0; i < code.size(); ++i) {
      if (code[i] != '\\' || i + 1 == code.size() || code[i + 1] != '|') out += code[i];
    }
  }

  static int level_of(void* heading_detail) {
    return static_cast<int>(static_cast<const MD_BLOCK_H_DETAIL*>(heading_detail)->level);
  }
  void emit(Ev kind, int level = 0, std::string_view text = {}) { sink_(context_, Event{kind, level, text}); }

  std::string_view text_;
  EventSink sink_;
  void* context_;
  bool in_head_ = false;
  bool in_cell_ = false;
  bool in_code_span_ = false;
  std::size_t code_end_ = NONE;         // past the code span's last content read from the text
  std::size_t closed_code_end_ = NONE;  // the same, while the span just closed may come again
  bool break_held_ = false;
  std::string code_;
  std::array<char, 4> scratch_{};
};

}  // namespace

void for_each_event(std::string_view text, Extensions extensions, EventSink sink, void* context) {
  if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
  std::string ended;
  text = md4c::line_ended(md4c::bounded(text), ended);  // every parse below, the table passes too
  std::string rewritten;
  std::string rewritten_ended;
  if (extensions == Extensions::Tables) text = md4c::line_ended(gfm_tables(text, rewritten), rewritten_ended);
  EventAdapter adapter(md4c::bounded(text), sink, context);
  md4c::parse(text, extensions == Extensions::Tables ? MD_FLAG_TABLES : MD_DIALECT_COMMONMARK, adapter);
  adapter.finish();
}

}  // namespace qel::markdown
