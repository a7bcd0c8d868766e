#pragma once
// A CommonMark 0.31.2 reader, with GFM's tables when asked, that calls back for each event the
// design- and arrow-document readers walk: starts and ends of the blocks they look at, the text in
// document order, and nothing else. It builds no document tree and reads the text once (twice
// when the text may hold link reference definitions, which apply to links above them), so time
// and memory grow with the text alone, whatever its shape.
//
// What the stream promises:
//  - Text is literal: escapes and character references are resolved, U+0000 is U+FFFD, raw HTML,
//    link destinations and titles and reference definitions never arrive, and a code block's
//    content arrives as Text (every line followed by "\n"). One visible text may come as several
//    Text events.
//  - Code is one event per code span: its content without the backticks, line endings turned
//    into blanks and one blank stripped from each end when both ends have one and the content is
//    not all blanks.
//  - Tables (Extensions::Tables only) as GFM has them: TableStart, then HeadStart with the header
//    cells directly in it (no row), HeadEnd, then one RowStart..RowEnd per body row, TableEnd. A
//    body row holds its cells as written up to the header's width: a longer row is cut, and the
//    cells a shorter row lacks are empty and not sent, so a wide header over many short rows costs
//    no more than its text. In a cell "\|" is a pipe that splits nothing, inside code spans too.
//  - Every start has its end, properly nested, also when the text ends inside a block.
//  - What is read of a text is readable(text): a leading byte order mark is skipped, and of a text
//    larger than MAX_BYTES only those are read, up to the last line end inside them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

namespace qel::markdown {

// Positions inside a document fit in 32 bits with room to spare for flags beside them.
inline constexpr std::size_t MAX_BYTES = std::size_t{128} << 20;

// The part of `text` that for_each_event reads: without a leading byte order mark, and at most
// MAX_BYTES, cut after the last line end within them or, when they hold none, before the
// character that straddles the bound.
[[nodiscard]] std::string_view readable(std::string_view text) noexcept;

enum class Ev : std::uint8_t {
  HeadingStart,  // level 1 to 6, ATX and setext alike
  HeadingEnd,
  ItemStart,
  ItemEnd,
  TableStart,
  TableEnd,
  HeadStart,
  HeadEnd,
  RowStart,  // body rows only
  RowEnd,
  CellStart,
  CellEnd,
  Text,
  Code,
  SoftBreak,
  HardBreak,
};

struct Event {
  Ev kind;
  int level = 0;          // headings only
  std::string_view text;  // Text and Code only; valid during the call
};

enum class Extensions : std::uint8_t { None, Tables };

using EventSink = void (*)(void* context, const Event& event);

// Calls sink(context, event) for every event of `text`, in document order. An exception thrown by
// the sink ends the pass and comes out of the call; so does std::bad_alloc from the reader.
void for_each_event(std::string_view text, Extensions extensions, EventSink sink, void* context);

template <class F>
void for_each_event(std::string_view text, Extensions extensions, F&& on) {
  using Fn = std::remove_reference_t<F>;
  for_each_event(
      text, extensions, [](void* context, const Event& event) { (*static_cast<Fn*>(context))(event); },
      const_cast<void*>(static_cast<const void*>(std::addressof(on))));
}

}  // namespace qel::markdown
