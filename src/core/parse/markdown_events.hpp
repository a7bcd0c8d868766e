#pragma once
// The CommonMark event stream that the design- and arrow-document readers walk once: starts and
// ends of the blocks they look at, the text in document order, and nothing else. No document
// tree is built, so the time and memory of a pass grow with the text alone.
//
// What the stream promises:
//  - Text is literal: escapes and character references are resolved, a NUL is U+FFFD, raw HTML
//    never arrives, and a code block's content arrives as Text too. One visible text may come
//    as several Text events.
//  - Code is one event per code span: its content without the backticks, line endings turned
//    into blanks and one blank stripped from each end when both ends have one (CommonMark).
//  - Tables (Extensions::Tables only) as GFM has them (gfm_tables.hpp): TableStart, then
//    HeadStart with the header cells directly in it (no row), HeadEnd, then one RowStart..RowEnd
//    per body row. Every body row holds as many cells as the delimiter row has columns, padded
//    with empty cells or cut. A "table" of more than 128 columns is paragraph text, which bounds
//    what one hostile row can cost.
//  - A leading byte order mark is skipped. Of a text larger than 128 MiB only those are read, up
//    to the last line end inside them: the parser counts in 32 bits.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

namespace qel::markdown {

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
  LineBreak,  // soft or hard
};

struct Event {
  Ev kind;
  int level = 0;          // headings only
  std::string_view text;  // Text and Code only; valid during the call
};

enum class Extensions : std::uint8_t { None, Tables };

using EventSink = void (*)(void* context, const Event& event);

// Calls sink(context, event) for every event of `text`, in document order. An exception thrown by
// the sink ends the pass and comes out of the call; so does std::bad_alloc from the parser.
void for_each_event(std::string_view text, Extensions extensions, EventSink sink, void* context);

template <class F>
void for_each_event(std::string_view text, Extensions extensions, F&& on) {
  using Fn = std::remove_reference_t<F>;
  for_each_event(
      text, extensions, [](void* context, const Event& event) { (*static_cast<Fn*>(context))(event); },
      const_cast<void*>(static_cast<const void*>(std::addressof(on))));
}

}  // namespace qel::markdown
