// Design and arrow documents, read through the CommonMark event stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/parse/markdown.hpp"

namespace qel {
namespace {

using ::testing::PrintToString;
using V = std::vector<std::string>;

// ---- design documents ----

struct Row {
  Row(std::string a, std::string b = "", std::string c = "", std::string d = "", bool inf = false)
      : c1(std::move(a)), c2(std::move(b)), c3(std::move(c)), c4(std::move(d)), inferred(inf) {}
  std::string c1, c2, c3, c4;
  bool inferred;
  friend bool operator==(const Row&, const Row&) = default;
  friend void PrintTo(const Row& r, std::ostream* os) {
    *os << "{" << PrintToString(r.c1) << ", " << PrintToString(r.c2) << ", " << PrintToString(r.c3) << ", "
        << PrintToString(r.c4) << (r.inferred ? ", inferred}" : "}");
  }
};

std::vector<Row> rows_of(std::string_view text) {
  const DesignDoc doc = parse_decisions_table(text, "docs/intent/x-design.md");
  EXPECT_EQ(doc.path, std::filesystem::path("docs/intent/x-design.md"));
  std::vector<Row> out;
  for (const auto& r : doc.rows) out.push_back({r.cell1, r.cell2, r.cell3, r.cell4, r.inferred});
  return out;
}

constexpr std::string_view TABLE =
    "\n| Decision | Why | Alternative | Status |\n"
    "|---|---|---|---|\n"
    "| Use A | fast | B | done |\n";
const std::vector<Row> TABLE_ROWS = {{"Use A", "fast", "B", "done"}};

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
  EXPECT_EQ(rows_of(TABLE), std::vector<Row>{});
}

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
  V hld, lld, ears, tests, code, unknown;
  friend bool operator==(const Refs&, const Refs&) = default;
  friend void PrintTo(const Refs& r, std::ostream* os) {
    *os << "hld=" << PrintToString(r.hld) << " lld=" << PrintToString(r.lld) << " ears=" << PrintToString(r.ears)
        << " tests=" << PrintToString(r.tests) << " code=" << PrintToString(r.code)
        << " unknown=" << PrintToString(r.unknown);
  }
};

Refs refs_of(std::string_view text) {
  const ArrowDoc doc = parse_arrow_doc(text, "docs/arrows/x.md");
  EXPECT_EQ(doc.path, std::filesystem::path("docs/arrows/x.md"));
  return {doc.hld_refs, doc.lld_refs, doc.ears_refs, doc.tests_refs, doc.code_refs, doc.unknown_headings};
}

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
  EXPECT_EQ(refs_of("## References\n\nT\nests\n---\n\n- a\n"), Refs{});
}

TEST(ArrowDoc, NothingWithoutTheSection) {
  for (std::string_view text : {"", "### HLD\n- a\n", "## Referencess\n### HLD\n- a\n", "# References\n### HLD\n- a\n",
                                "### References\n### HLD\n- a\n", "## references\n### HLD\n- a\n"}) {
    SCOPED_TRACE(PrintToString(std::string(text)));
    EXPECT_EQ(refs_of(text), Refs{});
  }
}

}  // namespace
}  // namespace qel
