/*
 * Tests hover, go-to-definition, references, workspace symbol search and their helpers spec_id_at
 * and relative_display against one snapshot from repo(). That snapshot defines AB-12 in two spec
 * files and has XAB-12, which contains it. It cites XY-9 twice at the same place without defining
 * it, and cites CD-1 from outside the root. So each of ordering, duplicates, substring matching
 * and path display has a case. Cursor positions are zero-based lines and UTF-16 columns, and
 * returned ranges are checked in the same units.
 */
#include "server/navigation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"

namespace qel::server {
namespace {

using namespace qel::server::testing;
using ::testing::ElementsAre;

RepoSnapshot repo() {
  RepoSnapshot s;
  s.root = "/repo";
  s.spec_files = {
      spec_file("/repo/docs/intent/a-specs.md",
                {entry("AB-1", 1, "First"), entry("AB-12", 3, "The parser accepts tabs", SpecStatus::Implemented),
                 entry("AB-2", 4), entry("AB-10", 5), entry("XAB-12", 6)}),
      spec_file("/repo/docs/intent/b-specs.md", {entry("AB-12", 2, "Duplicate", SpecStatus::Deferred)}),
  };
  // Neither XY-9 nor CD-1 has a spec entry, and /elsewhere lies outside the /repo root.
  s.citations = {
      citation("AB-12", "/repo/src/a.cpp", 5), citation("XY-9", "/repo/src/c.cpp", 2),
      citation("AB-12", "/repo/tests/b_test.cpp", 9), citation("CD-1", "/elsewhere/d.cpp", 7),
      citation("XY-9", "/repo/src/c.cpp", 2),
  };
  return s;
}

// Keeps only the markdown, so comparisons ignore the returned range.
std::optional<std::string> hover_text(std::string_view text, Position at) {
  auto h = hover(repo(), text, at);
  if (!h) return std::nullopt;
  return h->markdown;
}

TEST(SpecIdAt, BothEndsOfASpanAreOnTheId) {
  const std::string_view line = "see @spec AB-12 here";
  struct Case {
    std::size_t column;
    std::optional<std::string> id;
  };
  // In "see @spec AB-12 here" the id spans columns 10 to 15; column 9 is the space before it and
  // 16 the letter after, and the end column 15 still counts.
  const Case cases[] = {{9, std::nullopt}, {10, "AB-12"}, {13, "AB-12"}, {15, "AB-12"}, {16, std::nullopt}};
  for (const auto& c : cases) {
    const auto found = spec_id_at(line, 0, c.column);
    EXPECT_EQ(found ? std::optional(found->str()) : std::nullopt, c.id) << c.column;
  }
  // The first citation holding the cursor wins; a shared end belongs to the left id.
  EXPECT_EQ(spec_id_at("@spec AB-1,CD-2", 0, 10)->str(), "AB-1");
  // AB-1 spans columns 6 to 10 and the comma sits at 10, so column 11 is the first column of CD-2.
  EXPECT_EQ(spec_id_at("@spec AB-1,CD-2", 0, 11)->str(), "CD-2");
  // A spec line's id; never clamped, so past the end of a line ending in an id is on nothing.
  EXPECT_EQ(spec_id_at("- [ ] **AB-1**: t", 0, 12)->str(), "AB-1");
  // The spec line's id spans columns 8 to 12; column 13 is the closing asterisks, still inside the
  // line but off the id.
  EXPECT_EQ(spec_id_at("- [ ] **AB-1**: t", 0, 13), std::nullopt);
  EXPECT_EQ(spec_id_at("@spec AB-1", 0, 10)->str(), "AB-1");
  EXPECT_EQ(spec_id_at("@spec AB-1", 0, 11), std::nullopt);
  EXPECT_EQ(spec_id_at("@spec AB-1\n", 1, 0), std::nullopt);
}

TEST(Hover, CitationOfADefinedId) {
  // In "// @spec AB-12" the id spans columns 9 to 14, so column 12 is inside it.
  const auto h = hover(repo(), "x\n// @spec AB-12\n", {1, 12});
  ASSERT_TRUE(h);
  // Two files define AB-12: the first in spec-file order is shown.
  EXPECT_EQ(h->markdown,
            "**`AB-12`** \u2014 `[x]` implemented\n\n> The parser accepts tabs\n\n"
            "Defined at `docs/intent/a-specs.md:3`");
  // The range is the id on the hovered citation line, not its definition.
  EXPECT_EQ(h->range, (Range{{1, 9}, {1, 14}}));
}

TEST(Hover, SpecLineWithItsCitations) {
  const std::string_view head = "**`AB-12`** \u2014 `[x]` implemented\n\n> The parser accepts tabs";
  EXPECT_EQ(hover_text("- [x] **AB-12**: The parser accepts tabs", {0, 8}),
            std::string(head) + "\n\nCited in 2 places:\n- `src/a.cpp:5`\n- `tests/b_test.cpp:9`");
  // The line's own marker and text count, not the snapshot's entry; a path outside the root is
  // shown whole.
  EXPECT_EQ(hover_text("- [D] **CD-1**: Reads", {0, 12}),
            "**`CD-1`** \u2014 `[D]` deferred\n\n> Reads\n\nCited in 1 place:\n- `/elsewhere/d.cpp:7`");
  // An id the snapshot does not define still gets a hover built from the line alone, with a fixed
  // message for zero citations.
  EXPECT_EQ(hover_text("- [ ] **EF-1**: Nobody cites", {0, 10}),
            "**`EF-1`** \u2014 `[ ]` open\n\n> Nobody cites\n\nNo `@spec` citations found in source.");
  EXPECT_EQ(hover(repo(), "text\n- [ ] **EF-1**: x", {1, 12})->range, (Range{{1, 8}, {1, 12}}));
}

TEST(Hover, UndefinedCitationFallsThroughToTheSpecLine) {
  // Duplicate citations are listed twice.
  EXPECT_EQ(hover_text("- [ ] **XY-9**: cites itself @spec XY-9", {0, 8}),
            "**`XY-9`** \u2014 `[ ]` open\n\n> cites itself @spec XY-9\n\nCited in 2 places:\n"
            "- `src/c.cpp:2`\n- `src/c.cpp:2`");
  // A citation of an undefined id on a line that is not a spec line gives no hover.
  EXPECT_EQ(hover_text("// @spec XY-9", {0, 10}), std::nullopt);
}

TEST(Hover, NothingUnderTheCursor) {
  // Just before and just after the id, a line past the end, the empty line after a newline, a spec
  // line's checkbox, and empty text.
  const std::pair<std::string_view, Position> cases[] = {
      {"see @spec AB-12 here", {0, 9}},
      {"see @spec AB-12 here", {0, 16}},
      {"see @spec AB-12 here", {1, 0}},
      {"@spec AB-12\n", {1, 0}},
      {"- [x] **AB-12**: t", {0, 2}},
      {"", {0, 0}},
  };
  for (const auto& [text, at] : cases) EXPECT_EQ(hover(repo(), text, at), std::nullopt) << text;
}

TEST(Hover, ColumnsAreUtf16) {
  // "😀" is two units and four bytes: the id starts at unit 9, byte 11.
  const std::string_view text = "\xF0\x9F\x98\x80 @spec AB-12";
  EXPECT_EQ(hover(repo(), text, {0, 8}), std::nullopt);
  const auto h = hover(repo(), text, {0, 9});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->range, (Range{{0, 9}, {0, 14}}));
  // Unit 14 is the id's end, which still counts.
  EXPECT_TRUE(hover(repo(), text, {0, 14}));
}

TEST(GotoDefinition, FirstDefinitionOfACitedId) {
  EXPECT_EQ(goto_definition(repo(), "// @spec AB-12", {0, 9}),
            (Location{"/repo/docs/intent/a-specs.md", {{2, 0}, {3, 0}}}));
  // Column 13 is the end of AB-1; the match is exact, so AB-10 and AB-12 do not compete.
  EXPECT_EQ(goto_definition(repo(), "// @spec AB-1", {0, 13}),
            (Location{"/repo/docs/intent/a-specs.md", {{0, 0}, {1, 0}}}));
  EXPECT_EQ(goto_definition(repo(), "// @spec XY-9", {0, 10}), std::nullopt);       // undefined
  EXPECT_EQ(goto_definition(repo(), "- [ ] **AB-12**: t", {0, 9}), std::nullopt);  // a definition itself
  EXPECT_EQ(goto_definition(repo(), "// @spec AB-12", {1, 0}), std::nullopt);
}

TEST(References, DefinitionsFirstThenCitationsInSnapshotOrder) {
  const Location a5{"/repo/src/a.cpp", {{4, 0}, {5, 0}}};
  const Location b9{"/repo/tests/b_test.cpp", {{8, 0}, {9, 0}}};
  // With false the definitions are left out; column 7 falls inside AB-12, which spans 6 to 11.
  EXPECT_THAT(*references(repo(), "@spec AB-12", {0, 7}, false), ElementsAre(a5, b9));
  EXPECT_THAT(*references(repo(), "- [x] **AB-12**: t", {0, 8}, true),
              ElementsAre(Location{"/repo/docs/intent/a-specs.md", {{2, 0}, {3, 0}}},
                          Location{"/repo/docs/intent/b-specs.md", {{1, 0}, {2, 0}}}, a5, b9));
  // An undefined id still has its citations; an id nobody knows gives an empty list.
  EXPECT_EQ(references(repo(), "// @spec XY-9", {0, 10}, true)->size(), 2U);
  // A known cursor position on an unknown id gives an empty list, distinct from nullopt for a
  // cursor on no id.
  EXPECT_EQ(references(repo(), "// @spec QQ-1", {0, 10}, true), std::vector<Location>{});
  EXPECT_EQ(references(repo(), "// @spec QQ-1", {0, 2}, true), std::nullopt);
  EXPECT_EQ(references(repo(), "// @spec QQ-1\n", {1, 0}, true), std::nullopt);
}

std::vector<std::string> symbol_names(const RepoSnapshot& s, std::string_view query) {
  std::vector<std::string> names;
  for (const auto& sym : symbol(s, query)) names.push_back(sym.name);
  return names;
}

TEST(Symbol, QueryMatchingAndOrder) {
  // The query matches case-insensitively anywhere in the id, so AB-2 is left out and XAB-12 is
  // kept; results come in string order, which puts AB-10 before AB-2.
  EXPECT_THAT(symbol_names(repo(), "ab-1"), ElementsAre("AB-1", "AB-10", "AB-12", "AB-12", "XAB-12"));
  EXPECT_THAT(symbol_names(repo(), ""), ElementsAre("AB-1", "AB-10", "AB-12", "AB-12", "AB-2", "XAB-12"));
  EXPECT_THAT(symbol_names(repo(), "B-12"), ElementsAre("AB-12", "AB-12", "XAB-12"));
  // A query longer than every id matches nothing.
  EXPECT_TRUE(symbol_names(repo(), "AB-12345").empty());
  EXPECT_TRUE(symbol_names(repo(), "\xC3\xA9").empty());  // only a-z is upper-cased

  const auto all = symbol(repo(), "AB-12");
  // Two AB-12 definitions plus XAB-12.
  ASSERT_EQ(all.size(), 3U);
  // Equal ids keep spec-file order.
  EXPECT_EQ(all[0], (SymbolInformation{"AB-12", {"/repo/docs/intent/a-specs.md", {{2, 0}, {3, 0}}}, "a-specs.md"}));
  EXPECT_EQ(all[1].location.path, "/repo/docs/intent/b-specs.md");
}

TEST(Symbol, ContainerNameNeedsAValidUtf8FileName) {
  RepoSnapshot s;
  // The first file name is not valid UTF-8.
  s.spec_files = {spec_file("/r/\xFF-specs.md", {entry("AB-1", 1)}), spec_file("/r/\xC3\xA9-specs.md", {entry("AB-2", 1)})};
  const auto syms = symbol(s, "");
  ASSERT_EQ(syms.size(), 2U);
  EXPECT_EQ(syms[0].container_name, std::nullopt);
  EXPECT_EQ(syms[1].container_name, "\xC3\xA9-specs.md");
}

TEST(RelativeDisplay, StripsTheRootByWholeComponents) {
  struct Case {
    std::string_view root, path, shown;
  };
  const Case cases[] = {
      {"/repo", "/repo/src/a.cpp", "src/a.cpp"},
      {"/repo/", "/repo/src/a.cpp", "src/a.cpp"},
      {"/repo", "/repository/a.cpp", "/repository/a.cpp"},
      {"/repo", "/other/a.cpp", "/other/a.cpp"},
      {"/repo", "/repo/\xFF.cpp", "\xEF\xBF\xBD.cpp"},
      {"/repo", "/repo//src//a.cpp", "src/a.cpp"},  // empty components are dropped
      {"/repo", "/repo/./a.cpp", "./a.cpp"},
      {"/repo", "/repo", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_display(c.root, c.path), c.shown) << c.path;
}

}  // namespace
}  // namespace qel::server
