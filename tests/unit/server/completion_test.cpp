#include "server/completion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::server {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Labels = std::vector<std::string>;

SpecEntry entry(std::string_view id, std::string_view text = "t", SpecStatus status = SpecStatus::Open,
                std::size_t line = 1) {
  return SpecEntry{spec_id_new(id).value(), std::string(text), line, status};
}

SpecFile spec_file(std::string_view path, std::vector<SpecEntry> entries) {
  SpecFile file;
  file.path = path;
  file.entries = std::move(entries);
  return file;
}

RepoSnapshot repo() {
  RepoSnapshot snapshot;
  snapshot.root = "/repo";
  snapshot.spec_files.push_back(spec_file("/repo/docs/intent/a-specs.md", {entry("AB-2"), entry("AB-10"), entry("CD-1")}));
  snapshot.spec_files.push_back(spec_file("/repo/docs/intent/b-specs.md", {entry("AB-1"), entry("CD-2")}));
  return snapshot;
}

std::optional<Labels> labels(const std::optional<std::vector<CompletionItem>>& items) {
  if (!items) return std::nullopt;
  Labels out;
  for (const auto& item : *items) out.push_back(item.label);
  return out;
}

// The position at the end of the last line of `text`.
Position end_of(std::string_view text) {
  const std::size_t start = text.rfind('\n') + 1;  // npos + 1 == 0 on a one-line text
  const auto line = static_cast<std::uint32_t>(std::ranges::count(text, '\n'));
  return {line, byte_to_utf16(text.substr(start), text.size() - start)};
}

// Completes at the end of a one-line document.
std::optional<Labels> complete_line(std::string_view line) {
  return labels(completion(repo(), line, std::filesystem::path("/repo/src/a.cpp"), end_of(line)));
}

TEST(SplitLastToken, SplitsAtWhiteSpaceAndCommas) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"AB-1", "AB-1"},
      {" AB-1, CD", "CD"},
      {"AB-1,CD", "CD"},
      {"AB-1,", ""},
      {"AB-1 ", ""},
      {"AB-1\tCD", "CD"},
      {"AB-1\xC2\xA0" "CD", "CD"},      // NO-BREAK SPACE is White_Space
      {"AB-1\xE2\x80\x83" "CD", "CD"},  // EM SPACE too
      {"AB\xE2\x80\x8B" "CD", "AB\xE2\x80\x8B" "CD"},  // ZERO WIDTH SPACE is not
  };
  for (const auto& [text, last] : cases) EXPECT_EQ(split_last_token(text), last) << text;
}

TEST(SpecIdCompletionItems, BuildsItemsInSpecFileOrderWithoutDedup) {
  const std::vector<SpecFile> files = {
      spec_file("a-specs.md", {entry("AB-1", "Parses tabs", SpecStatus::Implemented), entry("CD-1", "x")}),
      spec_file("b-specs.md", {entry("AB-12", "Later", SpecStatus::Deferred), entry("AB-1", "Again")}),
  };
  const auto items = spec_id_completion_items(files, "AB-1");
  ASSERT_EQ(items.size(), 3U);
  EXPECT_EQ(items[0], (CompletionItem{"AB-1", CompletionItemKind::Reference, "[x] implemented",
                                      "**`AB-1`** \u2014 *[x] implemented*\n\n> Parses tabs"}));
  EXPECT_EQ(items[1], (CompletionItem{"AB-12", CompletionItemKind::Reference, "[D] deferred",
                                      "**`AB-12`** \u2014 *[D] deferred*\n\n> Later"}));
  EXPECT_EQ(items[2].detail, "[ ] open");
  EXPECT_EQ(spec_id_completion_items(files, "").size(), 4U);
  EXPECT_TRUE(spec_id_completion_items(files, "ab").empty());  // case-sensitive
}

TEST(Completion, SpecIdsAfterTheKeyword) {
  const Labels all = {"AB-1", "AB-10", "AB-2", "CD-1", "CD-2"};  // byte order, not file order
  const Labels ab = {"AB-1", "AB-10", "AB-2"};
  const std::pair<std::string_view, std::optional<Labels>> cases[] = {
      {"// @spec", all},
      {"// @spec AB", ab},
      {"// @spec AB-1, AB", ab},
      {"// @spec AB-1,", all},
      {"// @spec AB-1 ", all},
      {"// @spec: AB-1", std::nullopt},  // ":" is not among the characters of an id list
      {"// @spec\xC2\xA0" "CD", Labels{"CD-1", "CD-2"}},
      {"see @spec AB-1 and @spec CD", Labels{"CD-1", "CD-2"}},  // the last keyword counts
      {"// @spec ZZ", Labels{}},                                 // nothing matches: empty, not null
      {"// no keyword", std::nullopt},
      {"// @specs", std::nullopt},
      {"// @spec_x", std::nullopt},
      {"// @spec1", std::nullopt},
      {"// @spec ab", std::nullopt},
      {"// @spec AB_1", std::nullopt},
      {"// @spec AB.1", std::nullopt},
      {"// @SPEC AB", std::nullopt},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(complete_line(line), expected) << line;
}

TEST(Completion, CursorPlacement) {
  const RepoSnapshot snapshot = repo();
  const std::filesystem::path path = "/repo/src/a.cpp";
  const auto at = [&](std::string_view text, std::uint32_t line, std::uint32_t character) {
    return labels(completion(snapshot, text, path, {line, character}));
  };
  // A keyword after the cursor does not count.
  EXPECT_EQ(at("x @spec AB", 0, 2), std::nullopt);
  // Past the end of the line the whole line is the prefix.
  EXPECT_EQ(at("// @spec CD\nnext", 0, 500), (Labels{"CD-1", "CD-2"}));
  // The cursor line must exist; an empty place after a final newline is no line.
  EXPECT_EQ(at("// @spec CD\n", 1, 0), std::nullopt);
  EXPECT_EQ(at("first\r\n// @spec CD\r\n", 1, 11), (Labels{"CD-1", "CD-2"}));
  // Columns count UTF-16 units: "é" is one (two bytes), so the prefix below ends after "C".
  EXPECT_EQ(at("\xC3\xA9 // @spec CD", 0, 12), (Labels{"CD-1", "CD-2"}));
  // A column inside the pair of "🔐" (units 9..10) cuts before it, leaving "// @spec " as the prefix.
  EXPECT_EQ(at("// @spec \xF0\x9F\x94\x90", 0, 10), (Labels{"AB-1", "AB-10", "AB-2", "CD-1", "CD-2"}));
}

// Every spec-id item replaces the id typed so far up to the cursor, in UTF-16 columns of the
// cursor line.
TEST(Completion, SpecIdItemsReplaceTheTypedIdUpToTheCursor) {
  const RepoSnapshot snapshot = repo();
  struct Case {
    std::string_view text;
    Position cursor;
    std::uint32_t start;
    std::uint32_t end;
  };
  const Case cases[] = {
      {"// @spec AB-", {0, 12}, 9, 12},
      {"// @spec AB-1,CD", {0, 16}, 14, 16},
      {"// @spec AB-1 tail", {0, 11}, 9, 11},
      {"// @spec\xC2\xA0" "CD", {0, 11}, 9, 11},
      {"// @spec CD", {0, 500}, 9, 500},                     // the cursor as sent, past the end
      {"// @spec AB\xF0\x9F\x94\x90", {0, 12}, 9, 11},       // inside the pair: both end before it
      {"\xF0\x9F\x94\x90 @spec AB-", {0, 12}, 9, 12},        // units, not bytes
      {"x\n\xC3\xA9\xC3\xA9 @spec AB", {1, 11}, 9, 11},      // on a later line
  };
  for (const auto& c : cases) {
    const auto items = completion(snapshot, c.text, std::filesystem::path("/repo/src/a.cpp"), c.cursor);
    ASSERT_TRUE(items && !items->empty()) << c.text;
    const Range replace{{c.cursor.line, c.start}, {c.cursor.line, c.end}};
    for (const auto& item : *items) EXPECT_EQ(item.replace, replace) << c.text << " " << item.label;
  }
  // Heading items are whole words: nothing to replace.
  const auto headings =
      completion(snapshot, "## References\n### Co", std::filesystem::path("/repo/docs/arrows/x.md"), {1, 6});
  ASSERT_TRUE(headings);
  for (const auto& item : *headings) EXPECT_EQ(item.replace, std::nullopt) << item.label;
}

TEST(Completion, ReferenceHeadingsInArrowDocuments) {
  const RepoSnapshot snapshot = repo();
  const std::string_view text = "# Title\n## References\n### HLD\n- a.md\n### \n";
  const auto items = completion(snapshot, text, std::filesystem::path("/repo/docs/arrows/x.md"), {4, 4});
  ASSERT_TRUE(items);
  EXPECT_THAT(*labels(items), ElementsAre("HLD", "LLD", "EARS", "Tests", "Code"));
  EXPECT_EQ((*items)[0], (CompletionItem{"HLD", CompletionItemKind::Keyword, "### HLD",
                                         "High-level design \u2014 links to the architecture doc"}));
  EXPECT_EQ((*items)[1].documentation, "Low-level design \u2014 links to the implementation intent doc");
  EXPECT_EQ((*items)[2].documentation, "EARS spec file \u2014 links to the behavioural requirements");
  EXPECT_EQ((*items)[3].documentation, "Test and eval fixtures");
  EXPECT_EQ((*items)[4].documentation, "Source files and skill prompts");
  // Whatever follows "### " does not filter them.
  EXPECT_EQ(completion(snapshot, "## References\n### Co", std::filesystem::path("/repo/docs/arrows/x.md"), {1, 6})->size(), 5U);
}

TEST(Completion, ReferenceHeadingTest) {
  const RepoSnapshot snapshot = repo();
  const std::optional<std::filesystem::path> arrow = std::filesystem::path("/repo/docs/arrows/sub/x.md");
  struct Case {
    std::string_view text;  // the cursor sits at the end of its last line
    std::optional<std::filesystem::path> path;
    bool headings;
  };
  const Case cases[] = {
      {"## References\n### HLD\n- a.md\n### ", arrow, true},
      {"##   References  \n### ", arrow, true},
      {"## References\xC2\xA0\t\n### ", arrow, true},
      {"## References\n##References\n### ", arrow, true},   // "##" without a blank is passed over
      {"## References\n## Notes\n### ", arrow, false},
      {"##References\n### ", arrow, false},
      {"## References list\n### ", arrow, false},
      {"# References\n### ", arrow, false},
      {"### ", arrow, false},                                // first line
      {"text\n### ", arrow, false},                          // no "## " above
      {"## References\n###", arrow, false},                  // prefix shorter than "### "
      {"## References\n### ", std::filesystem::path("/repo/docs/arrows/x.MD"), false},
      {"## References\n### ", std::filesystem::path("/repo/docs/arrows/x"), false},
      {"## References\n### ", std::filesystem::path("/repo/docs/intent/x.md"), false},
      {"## References\n### ", std::filesystem::path("/repo/docs/arrowsx/x.md"), false},
      {"## References\n### ", std::filesystem::path("/other/docs/arrows/x.md"), false},
      {"## References\n### ", std::nullopt, false},          // URI forms no path
  };
  for (const auto& c : cases) {
    const auto items = completion(snapshot, c.text, c.path, end_of(c.text));
    if (c.headings) {
      ASSERT_TRUE(items) << c.text;
      EXPECT_THAT(*labels(items), ElementsAreArray({"HLD", "LLD", "EARS", "Tests", "Code"})) << c.text;
    } else {
      EXPECT_EQ(items, std::nullopt) << c.text << " " << (c.path ? c.path->string() : "-");
    }
  }
  // When the test fails the spec-id rules still apply on the same line.
  EXPECT_EQ(labels(completion(snapshot, "## Notes\n### @spec CD", arrow, {1, 14})), (Labels{"CD-1", "CD-2"}));
}

}  // namespace
}  // namespace qel::server
