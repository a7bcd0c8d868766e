// The event stream under the design- and arrow-document readers.
#include "platform/markdown/markdown.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>


namespace qel::markdown {
namespace {

// The stream written out: blocks as <h2> </h2> <li> <table> <head> <row> <cell>, text as itself,
// a code span as `code`, a soft line break as "/", a hard one as "//".
std::string stream(std::string_view text, Extensions extensions) {
  // In the order of Ev, from HeadingStart to CellEnd.
  static constexpr std::string_view TAGS[] = {"<h",     "</h",     "<li>",  "</li>",  "<table>", "</table>",
                                               "<head>", "</head>", "<row>", "</row>", "<cell>",  "</cell>"};
  std::string out;
  for_each_event(text, extensions, [&](const Event& e) {
    if (e.kind == Ev::Text) {
      out += e.text;
    } else if (e.kind == Ev::Code) {
      out += "`" + std::string(e.text) + "`";
    } else if (e.kind == Ev::SoftBreak) {
      out += "/";
    } else if (e.kind == Ev::HardBreak) {
      out += "//";
    } else {
      out += TAGS[static_cast<std::size_t>(e.kind)];
      if (e.kind == Ev::HeadingStart || e.kind == Ev::HeadingEnd) out += std::to_string(e.level) + ">";
    }
  });
  return out;
}

TEST(MarkdownEvents, Streams) {
  struct Case {
    std::string_view text;
    Extensions extensions;
    std::string_view events;
  };
  const Case cases[] = {
      {"# A\n\nB\n===\n\n###### C ##\n", Extensions::None, "<h1>A</h1><h1>B</h1><h6>C</h6>"},
      {"- a\n  b\n- c  \n  d\n", Extensions::None, "<li>a/b</li><li>c//d</li>"},
      {"- a\n  - b\n", Extensions::None, "<li>a<li>b</li></li>"},
      {"*a* [b](u) ![c](i) <d@e.f> <span>g</span>", Extensions::None, "a b c d@e.f g"},
      {"`a\nb` ``c``", Extensions::None, "`a b` `c`"},
      {"```\nx\n  y\n```\n    z\n", Extensions::None, "x\n  y\nz\n"},
      {"<div>\nhtml\n</div>\n", Extensions::None, ""},
      {"a\\*b &lt;", Extensions::None, "a*b <"},
      // The head holds its cells directly; body rows are cut to its width, and a short row's
      // missing cells are left implied.
      {"| a | b |\n|---|:-:|\n| x |\n| 1 | 2 | 3 |\n", Extensions::Tables,
       "<table><head><cell>a</cell><cell>b</cell></head>"
       "<row><cell>x</cell></row><row><cell>1</cell><cell>2</cell></row></table>"},
      {"| a |\n|---|\n| x |\n", Extensions::None, "| a |/|---|/| x |"},
      {"| `a` |\n|---|\n| *x* `y` |\n", Extensions::Tables,
       "<table><head><cell>`a`</cell></head><row><cell>x `y`</cell></row></table>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(stream(c.text, c.extensions), c.events);
  }
}

// A text is read as what it holds, whatever lies after it in memory, also where its last line has
// no line end: after a digit, a "." would make the "2" an ordered list of its own instead of the
// item's continuation; after an open link, a ")" would close the link.
TEST(MarkdownEvents, NothingPastTheTextIsRead) {
  struct Case {
    std::string_view last;
    char after;
  };
  const Case cases[] = {{"2", '.'},       {"- a\n2", '.'},   {"x\n\n10", '.'},
                        {"x [t](u", ')'}, {"- [t](u", ')'}, {"| a |\n|---|\n| [t](u", ')'}};
  for (const auto& c : cases) {
    const std::string held = std::string(c.last) + c.after;
    const std::string_view text(held.data(), c.last.size());
    for (const Extensions extensions : {Extensions::None, Extensions::Tables}) {
      SCOPED_TRACE(std::string(c.last));
      EXPECT_EQ(stream(text, extensions), stream(std::string(c.last) + "\n", extensions));
    }
  }
  EXPECT_EQ(stream(std::string_view("- a\n2.", 5), Extensions::None), "<li>a/2</li>");
}

// Positions are kept in 32 bits with flags beside them: a longer text is cut after its last line
// end within the bound, or, on one endless line, before the character that straddles it.
TEST(MarkdownEvents, LongTextsAreCutWhereThePositionsFit) {
  constexpr std::size_t MAX = MAX_BYTES;
  std::string text(MAX + 10, 'a');
  EXPECT_EQ(readable(std::string_view(text).substr(0, MAX)).size(), MAX);
  text[1000] = '\n';
  text[MAX - 1] = '\r';
  EXPECT_EQ(readable(text).size(), MAX);
  text[MAX - 1] = 'a';
  EXPECT_EQ(readable(text).size(), 1001u);
  text[1000] = 'a';
  EXPECT_EQ(readable(text).size(), MAX);
  text.replace(MAX - 2, 3, "\xE2\x82\xAC");  // a character over the bound is left out whole
  EXPECT_EQ(readable(text).size(), MAX - 2);
  EXPECT_EQ(readable("\xEF\xBB\xBF# a"), "# a");
}

// A sink may throw (std::bad_alloc, say): the exception comes out of the call and the next call
// starts afresh.
TEST(MarkdownEvents, AnExceptionFromTheSinkEndsThePass) {
  for (const Extensions extensions : {Extensions::None, Extensions::Tables}) {
    int seen = 0;
    EXPECT_THROW(for_each_event("# a\n\n- b\n- c\n\n| d |\n|-|\n| e |\n", extensions,
                                [&](const Event&) {
                                  if (++seen == 3) throw std::runtime_error("sink");
                                }),
                 std::runtime_error);
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(stream("# a\n", extensions), "<h1>a</h1>");
  }
}

}  // namespace
}  // namespace qel::markdown
