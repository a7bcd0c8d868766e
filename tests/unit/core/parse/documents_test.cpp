// Design and arrow documents, read through the CommonMark event stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/parse/markdown.hpp"
#include "support/hostile_markdown.hpp"

namespace qel {
namespace {

using ::testing::PrintToString;
using V = std::vector<std::string>;

// ---- design documents ----

struct Row {
  // The defaults let an expected row name only its leading cells. Missing cells compare as empty
  // and `inferred` as false, so {"x", "y"} means a row whose cell3 and cell4 are empty.
  Row(std::string a, std::string b = "", std::string c = "", std::string d = "", bool inf = false)
      : c1(std::move(a)), c2(std::move(b)), c3(std::move(c)), c4(std::move(d)), inferred(inf) {}
  std::string c1, c2, c3, c4;
  bool inferred;
  friend bool operator==(const Row&, const Row&) = default;
  // Lets gtest show a failing Row as its quoted cells, adding the inferred flag only when it is
  // set.
  friend void PrintTo(const Row& r, std::ostream* os) {
    *os << "{" << PrintToString(r.c1) << ", " << PrintToString(r.c2) << ", " << PrintToString(r.c3) << ", "
        << PrintToString(r.c4) << (r.inferred ? ", inferred}" : "}");
  }
};

// Parses the decisions table under a fixed path and checks that the path is carried into the
// result. Each row is then flattened to a Row, so expected values can be written as brace lists.
std::vector<Row> rows_of(std::string_view text) {
  const DesignDoc doc = parse_decisions_table(text, "docs/intent/x-design.md");
  EXPECT_EQ(doc.path, std::filesystem::path("docs/intent/x-design.md"));
  std::vector<Row> out;
  for (const auto& r : doc.rows) out.push_back({r.cell1, r.cell2, r.cell3, r.cell4, r.inferred});
  return out;
}

// A complete four-column table with no heading. Tests put a heading before it and expect
// TABLE_ROWS only when that heading opens the section. The leading newline gives a blank line
// between the heading and the table.
constexpr std::string_view TABLE =
    "\n| Decision | Why | Alternative | Status |\n"
    "|---|---|---|---|\n"
    "| Use A | fast | B | done |\n";
const std::vector<Row> TABLE_ROWS = {{"Use A", "fast", "B", "done"}};

// A title matches after inline markup and entities are resolved and white space is trimmed from
// its ends. So &amp;, emphasis, a closing ## sequence, a leading NBSP and a trailing ideographic
// space still match. An NBSP inside the title, a code span, another case, extra words, or a level
// other than 2 do not match.
TEST(DesignDoc, WhichHeadingsOpenTheSection) {
  struct Case {
    std::string heading;
    bool opens;
  };
  const Case cases[] = {
      {"## Decisions and Alternatives", true},
      {"## Decisions & Alternatives", true},
      {"## Decisions &amp; Alternatives", true},
      {"## Decisions and Alternatives   ", true},
      {"##   Decisions and Alternatives ##", true},
      {"## *Decisions & Alternatives*", true},
      {"## Decisions and\u00a0Alternatives", false},
      {"## \u00a0Decisions and Alternatives\u3000", true},
      {"Decisions and Alternatives\n---", true},  // setext level 2
      {"Decisions and Alternatives\n===", false},
      {"### Decisions and Alternatives", false},
      {"# Decisions and Alternatives", false},
      {"## Decisions and alternatives", false},
      {"## `Decisions & Alternatives`", false},
      {"## Decisions `and` Alternatives", false},
      {"## Decisions and Alternatives (draft)", false},
      {"## Other", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heading);
    EXPECT_EQ(rows_of(c.heading + "\n" + std::string(TABLE)), c.opens ? TABLE_ROWS : std::vector<Row>{});
  }
  // With no heading at all, the table lies outside the section and gives no rows.
  EXPECT_EQ(rows_of(TABLE), std::vector<Row>{});
}

// The section runs through level-3 and level-1 headings and ends only at the next level-2 heading.
// A later matching heading reopens it, so rows 1 to 4 and 6 come through while 0 and 5 do not.
TEST(DesignDoc, WhereTheSectionRuns) {
  const std::string text =
      "# Design\n\n"
      "| a | b |\n|---|---|\n| before | 0 |\n\n"
      "## Decisions and Alternatives\n\n"
      "| a | b |\n|---|---|\n| first | 1 |\n| second | 2 |\n\n"
      "### Details\n\n"
      "| a | b |\n|---|---|\n| after h3 | 3 |\n\n"
      "# Not a level-2 heading\n\n"
      "| a | b |\n|---|---|\n| after h1 | 4 |\n\n"
      "## Next\n\n"
      "| a | b |\n|---|---|\n| after next | 5 |\n\n"
      "## Decisions & Alternatives\n\n"
      "| a | b |\n|---|---|\n| reopened | 6 |\n";
  EXPECT_EQ(rows_of(text), (std::vector<Row>{{"first", "1"},
                                             {"second", "2"},
                                             {"after h3", "3"},
                                             {"after h1", "4"},
                                             {"reopened", "6"}}));
}

// Cells map by position into cell1 to cell4: short rows are padded with empty strings and long
// rows are cut after four. `inferred` is set when the exact lower-case "[inferred]" appears in any
// body cell, even one past the fourth. The marker stays in the cell text, and header cells never
// set it.
TEST(DesignDoc, Cells) {
  struct Case {
    std::string_view name;
    std::string table;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"two columns leave cell3 and cell4 empty", "| a | b |\n|-|-|\n| x | y |\n| z | w |\n",
       {{"x", "y"}, {"z", "w"}}},
      {"six columns keep four, the sixth still counts",
       "| 1 | 2 | 3 | 4 | 5 | 6 |\n|-|-|-|-|-|-|\n| a | b | c | d | e | f [inferred] |\n| a | b | c | d | [inferred] | f |\n",
       {{"a", "b", "c", "d", true}, {"a", "b", "c", "d", true}}},
      {"inferred is case-sensitive", "| a | b |\n|-|-|\n| Adopt X [inferred] | y |\n| Adopt Y [Inferred] | y |\n",
       {{"Adopt X [inferred]", "y", "", "", true}, {"Adopt Y [Inferred]", "y"}}},
      {"code spans lose their backticks", "| a | b |\n|-|-|\n| `x` | use `foo()` now |\n",
       {{"x", "use foo() now"}}},
      {"empty cells keep their column", "| a | b | c |\n|-|-|-|\n| x |  | z |\n", {{"x", "", "z"}}},
      {"short rows are padded, long rows cut", "| a | b | c |\n|-|-|-|\n| x |\n| 1 | 2 | 3 | 4 | 5 |\n",
       {{"x"}, {"1", "2", "3"}}},
      {"cells are trimmed of all white space", "| a | b |\n|-|-|\n| \u00a0x y\u3000 | \u2003 |\n", {{"x y", ""}}},
      {"markup gives its visible text",
       "| a | b |\n|-|-|\n| [link](http://e) *em* **b** | a \\| b &lt; <span>c</span> |\n",
       {{"link em b", "a | b < c"}}},
      {"a header row alone gives nothing", "| a | b |\n|-|-|\n", {}},
      {"header cells never count", "| [inferred] | `h` |\n|-|-|\n| x | y |\n", {{"x", "y"}}},
      {"no delimiter row, no table", "| a | b |\n| x | y |\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows_of("## Decisions and Alternatives\n\n" + c.table), c.rows);
  }
}

// ---- arrow documents ----

struct Refs {
  // One list for each known level-3 title under References, plus the titles of headings that match
  // none of them, all in document order.
  V hld, lld, ears, tests, code, unknown;
  friend bool operator==(const Refs&, const Refs&) = default;
  friend void PrintTo(const Refs& r, std::ostream* os) {
    *os << "hld=" << PrintToString(r.hld) << " lld=" << PrintToString(r.lld) << " ears=" << PrintToString(r.ears)
        << " tests=" << PrintToString(r.tests) << " code=" << PrintToString(r.code)
        << " unknown=" << PrintToString(r.unknown);
  }
};

// Parses text as an arrow document, checks that the path passes through unchanged, and gathers the
// reference lists into one comparable value.
Refs refs_of(std::string_view text) {
  const ArrowDoc doc = parse_arrow_doc(text, "docs/arrows/x.md");
  EXPECT_EQ(doc.path, std::filesystem::path("docs/arrows/x.md"));
  return {doc.hld_refs, doc.lld_refs, doc.ears_refs, doc.tests_refs, doc.code_refs, doc.unknown_headings};
}

// Only a level-2 References heading opens the section, and items before its first level-3 heading
// go nowhere. A level-3 heading picks a list by its visible title, case-sensitively: `LLD` and
// *EARS* match, but hld does not. Level-4 and level-1 headings keep the current list, while any
// level-2 heading, setext included, closes the section. Each unknown title, the empty one
// included, is recorded once per heading, and items under it are dropped.
TEST(ArrowDoc, SectionsAndHeadings) {
  const std::string text =
      "# Arrow\n\n"
      "### HLD\n\n- outside the section\n\n"
      "## References\n\n"
      "- before any level-3 heading\n\n"
      "### HLD\n\n- docs/hld.md\n- docs/hld2.md\n\n"
      "### Notes\n\n- n1\n- n2\n\n"
      "### Tests\n\n1. tests/a\n2. tests/b\n\n"
      "#### Detail\n\n- still Tests\n\n"
      "# Level one does not end it\n\n- still Tests too\n\n"
      "### `LLD`\n\n- docs/lld.md\n\n"
      "### *EARS*\n\n- ears\n\n"
      "###\n\n- under an empty title\n\n"
      "Code\n---\n\n- setext level 2 ends the section\n\n"
      "### Code\n\n- not in References\n\n"
      "## References\n\n"
      "### Code  \n\n- src/a.cpp\n\n"
      "### Notes\n\n"
      "### hld\n\n- wrong case\n\n"
      "## Other\n\n### Code\n\n- after the section\n";
  EXPECT_EQ(refs_of(text), (Refs{.hld = {"docs/hld.md", "docs/hld2.md"},
                                 .lld = {"docs/lld.md"},
                                 .ears = {"ears"},
                                 .tests = {"tests/a", "tests/b", "still Tests", "still Tests too"},
                                 .code = {"src/a.cpp"},
                                 .unknown = {"Notes", "", "Notes", "hld"}}));
}

// Each list item yields one string of its visible text. Unlike decisions cells, arrow items keep
// their code spans' backticks. An item holding a nested list yields only the inner items, and a
// table inside an item is no table, just its lines joined by blanks.
TEST(ArrowDoc, ItemText) {
  struct Case {
    std::string_view name;
    std::string items;
    V refs;
  };
  const Case cases[] = {
      {"code spans keep their backticks", "- `src/a.rs`\n- see `a` and `b`\n", V{"`src/a.rs`", "see `a` and `b`"}},
      {"links give their visible text", "- [the design](docs/x.md)\n- <http://e.org/a>\n- ![alt](i.png)\n",
       V{"the design", "http://e.org/a", "alt"}},
      {"empty and blank items are dropped", "- \n-   \n- \u00a0\u3000\n- kept\n", V{"kept"}},
      {"items are trimmed", "- \u00a0a b\u2003\n", V{"a b"}},
      {"line breaks become one blank", "- soft\n  break\n- hard  \n  break\n- back\\\n  slash\n",
       V{"soft break", "hard break", "back slash"}},
      {"paragraphs join with nothing", "- one\n\n  two\n", V{"onetwo"}},
      {"nested lists keep the inner items only", "- outer\n  - inner 1\n  - inner 2\n- plain\n",
       V{"inner 1", "inner 2", "plain"}},
      {"a fenced block counts as text", "- x\n\n  ```\n  code\n  ```\n", V{"xcode"}},
      {"html never counts", "- a <b>bold</b> c\n- <div>block</div>\n", V{"a bold c"}},
      {"entities and escapes resolved", "- a &amp; b \\* c &#x41;\n", V{"a & b * c A"}},
      {"emphasis gives its text", "- *a* **b** _c_\n", V{"a b c"}},
      {"strikethrough is plain text", "- ~~a~~\n", V{"~~a~~"}},
      {"table syntax is plain text", "| a | b |\n|---|---|\n| x | y |\n", V{}},
      {"a table inside an item is its text", "- | a |\n  |---|\n  | x |\n", V{"| a | |---| | x |"}},
      {"task list markers stay", "- [ ] todo\n- [x] done\n", V{"[ ] todo", "[x] done"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refs_of("## References\n\n### Code\n\n" + c.items).code, c.refs);
  }
}

TEST(ArrowDoc, HeadingTitlesIgnoreLineBreaks) {
  // A setext heading may span lines; its breaks add nothing to the title.
  EXPECT_EQ(refs_of("Refer\nences\n---\n\n### HLD\n\n- a\n").hld, V{"a"});
  // The two-line setext title reads "Tests", but as a level-2 heading it closes References instead
  // of opening the Tests list, so nothing is collected.
  EXPECT_EQ(refs_of("## References\n\nT\nests\n---\n\n- a\n"), Refs{});
}

// Near misses leave every list empty: no heading, a longer title, level 1 or 3, or lower case.
TEST(ArrowDoc, NothingWithoutTheSection) {
  for (std::string_view text : {"", "### HLD\n- a\n", "## Referencess\n### HLD\n- a\n", "# References\n### HLD\n- a\n",
                                "### References\n### HLD\n- a\n", "## references\n### HLD\n- a\n"}) {
    SCOPED_TRACE(PrintToString(std::string(text)));
    EXPECT_EQ(refs_of(text), Refs{});
  }
}

// ---- what the markdown parser hands over ----

// Both readers see the same text: an arrow item and a decisions cell.
std::string item_text(std::string_view markdown) {
  // Wraps the markdown as the single Code item and returns its text. Anything other than exactly
  // one item comes back as the printed list in angle brackets, so a mismatch shows in the failure.
  const V code = refs_of("## References\n\n### Code\n\n- " + std::string(markdown) + "\n").code;
  return code.size() == 1 ? code[0] : "<" + PrintToString(code) + ">";
}
// Puts the markdown in the only cell of a one-column decisions table. It returns that cell's text,
// or the printed rows when there is not exactly one.
std::string cell_text(std::string_view markdown) {
  const auto rows = rows_of("## Decisions and Alternatives\n\n| a |\n|---|\n| " + std::string(markdown) + " |\n");
  return rows.size() == 1 ? rows[0].c1 : "<" + PrintToString(rows) + ">";
}

// Both readers decode named, decimal and hex references the same way. A decimal run of 8 digits or
// a hex run of 7 is no reference and stays text. Code point 0, surrogates and values past U+10FFFF
// become U+FFFD.
TEST(MarkdownText, CharacterReferencesAreResolved) {
  struct Case {
    std::string_view markdown;
    std::string_view text;
  };
  const Case cases[] = {
      {"a &amp; b &lt;c&gt; &quot;d&quot;", "a & b <c> \"d\""},
      {"&copy; &#169; &#xA9; &#XA9; &#x00A9;", "\u00a9 \u00a9 \u00a9 \u00a9 \u00a9"},
      {"&ngE; &acE;", "\u2267\u0338 \u223e\u0333"},  // names that stand for two code points
      {"&nbsp;x", "x"},                             // U+00A0 is white space: trimmed
      {"x&nbsp;y", "x\u00a0y"},
      {"&#128512; &#x1F600;", "\U0001F600 \U0001F600"},
      {"&#0; &#x0;", "\ufffd \ufffd"},                        // a NUL is not let through
      {"&#xD800; &#xDFFF;", "\ufffd \ufffd"},                 // surrogates are no characters
      {"&#x110000; &#1114112; &#9999999;", "\ufffd \ufffd \ufffd"},  // past U+10FFFF
      {"&#x10FFFF;", "\U0010FFFF"},
      {"&bogus; &Amp; &amp", "&bogus; &Amp; &amp"},  // unknown names and a missing ";" stay text
      {"&#12345678; &#x1234567; &#; &#x;", "&#12345678; &#x1234567; &#; &#x;"},  // too many or no digits
      {"\\&amp; &amp;amp;", "&amp; &amp;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markdown);
    EXPECT_EQ(item_text(c.markdown), c.text);
    EXPECT_EQ(cell_text(c.markdown), c.text);
  }
  // In a heading title too, but never inside a code span.
  EXPECT_EQ(rows_of("## Decisions &#38; Alternatives\n\n" + std::string(TABLE)), TABLE_ROWS);
  EXPECT_EQ(item_text("`&amp; &#169;` &amp;"), "`&amp; &#169;` &");
  EXPECT_EQ(cell_text("`&amp; &#169;` &amp;"), "&amp; &#169; &");
}

// The closing backtick run must match the opening run's length, so "``a ` b``" holds a single
// backtick inside. The arrow item always rewrites the span with single backticks, whatever the run
// length: "x ``…`` y" gives "x `a` y".
TEST(MarkdownText, CodeSpans) {
  struct Case {
    std::string_view markdown;
    std::string_view item;  // an arrow item keeps the backticks
  };
  const Case cases[] = {
      {"`a\n  b`", "`a b`"},                 // a line end inside is a blank
      {"`a  \n  b`", "`a   b`"},             // blanks before it stay
      {"x `\n  a\n  ` y", "x `a` y"},        // at both ends it is stripped like a blank
      {"x ``\n  a\n  `` y", "x `a` y"},
      {"`\n  a\n  ` `\n  b\n  ` z", "`a` `b` z"},
      {"x `\n  a\n  `\n  more", "x `a` more"},
      {"` a `", "`a`"},                      // one blank off each end, when both have one
      {"`  a`", "`  a`"},
      {"`   `", "`   `"},                    // blanks only: kept
      {"``a ` b``", "`a ` b`"},
      {"`a` `` b", "`a` `` b"},              // an unclosed run is text
      {"\\`a`", "`a`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(PrintToString(std::string(c.markdown)));
    EXPECT_EQ(item_text(c.markdown), c.item);
  }
  // In a decisions cell the content comes without the backticks.
  EXPECT_EQ(cell_text("use `` a`b `` and ` c `"), "use a`b and c");
  // Blockquote marks before the closing backticks are the container's, not the span's.
  EXPECT_EQ(refs_of("## References\n\n### Code\n\n> - x `\n>   a\n>   ` y\n").code, V{"x `a` y"});
}

// A NUL byte becomes U+FFFD in both readers.
TEST(MarkdownText, OtherCharacters) {
  EXPECT_EQ(item_text(std::string("a\0b", 3)), "a\ufffdb");
  EXPECT_EQ(cell_text(std::string("a\0b", 3)), "a\ufffdb");
  // A byte order mark at the start is no text; a heading right after it still counts.
  EXPECT_EQ(rows_of("\xEF\xBB\xBF## Decisions and Alternatives\n" + std::string(TABLE)), TABLE_ROWS);
  EXPECT_EQ(refs_of("\xEF\xBB\xBF## References\n### HLD\n- a\n").hld, V{"a"});
  // CR and CR LF end lines as LF does.
  EXPECT_EQ(rows_of("## Decisions and Alternatives\r\n\r\n| a | b |\r\n|---|---|\r\n| x | y |\r\n"),
            (std::vector<Row>{{"x", "y"}}));
  // A bare CR continues item "a" onto its next line, and that line break joins with a blank as an
  // LF soft break would, giving "a b".
  EXPECT_EQ(refs_of("## References\r### HLD\r- a\r  b\r- c\r").hld, (V{"a b", "c"}));
}

// A "-" underline makes level 2 and "=" makes level 1; only level 2 opens References or Decisions.
// Inside References, a level-2 setext heading titled HLD closes the section rather than selecting
// a list. Blanks around the title and the underline are trimmed.
TEST(MarkdownText, SetextHeadings) {
  EXPECT_EQ(refs_of("References\n----------\n\n### HLD\n\n- a\n").hld, V{"a"});
  EXPECT_EQ(refs_of("References\n==========\n\n### HLD\n\n- a\n").hld, V{});  // level 1
  EXPECT_EQ(refs_of("## References\n\nHLD\n---\n\n- a\n"), Refs{});     // level 2 ends the section
  EXPECT_EQ(rows_of("Decisions & Alternatives\n------------------------\n" + std::string(TABLE)), TABLE_ROWS);
  EXPECT_EQ(rows_of("  Decisions and Alternatives  \n  ---\n" + std::string(TABLE)), TABLE_ROWS);
  // A title over two lines holds no blank between them, so it is another title.
  EXPECT_EQ(rows_of("Decisions and\nAlternatives\n---\n" + std::string(TABLE)), std::vector<Row>{});
}

// ---- tables as GFM has them ----

TEST(DesignDocTables, WhereATableStartsAndEnds) {
  struct Case {
    std::string_view name;
    std::string body;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"delimiter cells of one or two characters", "| a | b | c |\n|-|:-|--:|\n| x | y | z |\n", {{"x", "y", "z"}}},
      {"no outer pipes", "a | b\n-|:-\nx | y\n", {{"x", "y"}}},
      {"right after paragraph text", "Two options:\n| a | b |\n|---|---|\n| x | y |\n", {{"x", "y"}}},
      {"after paragraph text, short cells", "Some\ntext\n| a | b |\n|-|-|\n| x | y |\n", {{"x", "y"}}},
      {"a header with more cells is no table", "| a | b | c |\n|---|---|\n| x | y |\n", {}},
      {"a header with fewer cells is no table", "| a |\n|---|---|\n| x | y |\n", {}},
      {"after text, a header with more cells is no table", "Text\n| a | b |\n|-|\n| x |\n", {}},
      {"an escaped pipe splits no cell, in a code span neither", "| a | b |\n|---|---|\n| x \\| y | `p\\|q` |\n",
       {{"x | y", "p|q"}}},
      {"rows of dashes stay rows", "| a | b |\n|---|---|\n| - | - |\n| -- | :- |\n", {{"-", "-"}, {"--", ":-"}}},
      {"a paragraph line after it is a row", "| a |\n|---|\n| x |\nmore\n", {{"x"}, {"more"}}},
      {"a heading ends it, and the section", "| a |\n|---|\n| x |\n## Next\n| b |\n|---|\n| y |\n", {{"x"}}},
      {"a level-3 heading ends it", "| a |\n|---|\n| x |\n### Sub\n| b |\n|-|\n| y |\n", {{"x"}, {"y"}}},
      {"a code fence ends it", "| a |\n|---|\n| x |\n```\n| y |\n```\n| z |\n", {{"x"}}},
      {"an HTML block ends it", "| a |\n|---|\n| x |\n<div>\n| y |\n</div>\n", {{"x"}}},
      {"indented code ends it", "| a |\n|---|\n| x |\n    | y |\n", {{"x"}}},
      {"a blank line ends it", "| a |\n|---|\n| x |\n\n| y |\n", {{"x"}}},
      {"in a blockquote", "> | a | b |\n> |-|-|\n> | x | y |\n", {{"x", "y"}}},
      {"in a list item", "- Intro\n  | a | b |\n  |-|-|\n  | x | y |\n", {{"x", "y"}}},
      {"lazy lines make no table", "> Intro\n| a |\n|---|\n| x |\n", {}},
      {"a thematic break ends it", "| a |\n|-|\n| x |\n---\n| y |\n", {{"x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "## Decisions and Alternatives\n\n" + c.body;
    EXPECT_EQ(rows_of(text), c.rows);
    std::string crlf;
    for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(rows_of(crlf), c.rows) << "with CR LF line ends";
  }
}

// A table of more than 128 columns is paragraph text, so one hostile row costs no more than its
// own characters; up to 128 it is a table, and a delimiter-like row inside a narrower table keeps
// its cells.
TEST(DesignDocTables, AtMost128Columns) {
  // Builds a table of the given width whose single body row ends in "[inferred]". With 128 columns
  // the row comes through as c1 to c4, inferred. With 129 or 2 000 columns the whole table is
  // paragraph text and gives nothing.
  auto table = [](int columns, std::string_view delimiter_cell) {
    std::string header, delimiter, row;
    for (int i = 1; i <= columns; ++i) {
      header += "| h" + std::to_string(i) + " ";
      delimiter += "|" + std::string(delimiter_cell);
      row += "| c" + std::to_string(i) + " ";
    }
    return "## Decisions and Alternatives\n\n" + header + "|\n" + delimiter + "|\n" + row + "[inferred] |\n";
  };
  const std::vector<Row> row = {{"c1", "c2", "c3", "c4", true}};
  for (std::string_view cell : {"---", "-", ":-:"}) {
    SCOPED_TRACE(cell);
    EXPECT_EQ(rows_of(table(128, cell)), row);
    EXPECT_EQ(rows_of(table(129, cell)), std::vector<Row>{});
    EXPECT_EQ(rows_of(table(2000, cell)), std::vector<Row>{});
  }
  // 200 delimiter-like cells under a two-column table form an ordinary body row. Its first two
  // cells are kept as text, and the rest are cut to the header's width.
  std::string wide_row;
  for (int i = 0; i < 200; ++i) wide_row += "|:---";
  EXPECT_EQ(rows_of("## Decisions and Alternatives\n\n| a | b |\n|---|---|\n" + wide_row + "|\n"),
            (std::vector<Row>{{":---", ":---"}}));
}

// ---- hostile documents ----

// Each must come through in a blink (the old parser took minutes over each, or gigabytes); the
// test's timeout is the only clock.
TEST(HostileMarkdown, ReadInLinearTime) {
  using testing::repeated;
  {
    // The expected text is compared with == inside EXPECT_TRUE, so a failure prints only the sizes
    // and not megabytes of text.
    SCOPED_TRACE("an arrow item of images in images");
    const Refs refs = refs_of(testing::arrow_doc_of_images());
    ASSERT_EQ(refs.hld.size(), 1u);
    EXPECT_TRUE(refs.hld[0] == repeated("![", 350'000)) << refs.hld[0].size() << " bytes";  // the links are empty
  }
  {
    SCOPED_TRACE("items nested 160 000 deep, then brackets");
    const std::string text = testing::nested_items_then_brackets();
    // The decisions reader finds no table in the deep list. The arrow reader keeps only the
    // innermost item: "deep" followed by all 160 000 unmatched brackets as plain text.
    EXPECT_EQ(rows_of("## Decisions and Alternatives\n\n" + text), std::vector<Row>{});
    const V items = refs_of("## References\n### HLD\n" + text).hld;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0] == "deep" + repeated("[", 160'000)) << items[0].size() << " bytes";
  }
  {
    SCOPED_TRACE("a decisions row of \"`| \" 80 000 times");
    // However the backticks and pipes pair up, the row must still give exactly one body row; this
    // is checked by count only.
    EXPECT_EQ(rows_of(testing::design_doc_of_code_pipes()).size(), 1u);
  }
  {
    SCOPED_TRACE("a header of 2 000 columns over 4 000 one-cell rows");
    // 2 000 header columns exceed the 128-column limit, so the header and its 4 000 rows are
    // paragraph text and no row comes out.
    EXPECT_EQ(rows_of(testing::design_doc_of_wide_table(4000)), std::vector<Row>{});
  }
}

}  // namespace
}  // namespace qel
