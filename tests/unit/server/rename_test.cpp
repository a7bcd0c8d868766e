#include "server/rename.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "support/testing.hpp"

namespace qel::server {
namespace {

using namespace qel::server::testing;
using Changes = std::map<std::string, std::vector<TextEdit>>;

TextEdit edit(std::uint32_t line, std::uint32_t start, std::uint32_t end, std::string_view text = "NEW-1") {
  return TextEdit{{{line, start}, {line, end}}, std::string(text)};
}

// A repository on disk whose snapshot was taken before some of its files changed.
class RenameTest : public ::testing::Test {
 protected:
  RenameTest() {
    a_specs = dir.write("docs/intent/a-specs.md",
                        "---\nprefix: AB\n---\n"
                        "- [ ] **AB-1**: One @spec AB-1\n"
                        "- [x] **AB-2**: Two\n"
                        "see @spec AB-1 here\n");
    b_specs = dir.write("docs/intent/b-specs.md", "- [ ] **AB-1**: Again\n");
    twice = dir.write("src/z.cpp", "// @spec AB-1 AB-1\n");
    wide = dir.write("src/a.cpp", "// \xC3\xA9\xF0\x9F\x98\x80 @spec AB-1\n");
    gone = dir.path() / "src/gone.cpp";  // cited at load time, deleted since
    only_cited = dir.write("src/y.cpp", "// @spec ZZ-9 XY-1\n// @spec XY-1\n");
    snapshot.root = dir.path();
    snapshot.spec_files = {spec_file(a_specs, {entry("AB-1", 4), entry("AB-2", 5)}),
                           spec_file(b_specs, {entry("AB-1", 1)})};
    snapshot.citations = {
        citation("AB-1", twice, 1),   citation("AB-1", twice, 1),   citation("AB-1", wide, 1),
        citation("AB-1", a_specs, 4), citation("AB-1", a_specs, 4), citation("AB-1", a_specs, 6),
        citation("AB-1", gone, 3),    citation("ZZ-9", only_cited, 1), citation("XY-1", only_cited, 1),
        citation("XY-1", only_cited, 2),
    };
  }

  static std::string uri(const std::filesystem::path& p) { return "file://" + p.generic_string(); }

  DocumentTextForPath texts() const {
    return [this](const std::filesystem::path& p) {
      return document_text_for_path(
          p, [](const std::filesystem::path& q) { return std::optional(uri(q)); },
          [this](const std::filesystem::path&, std::string_view url) -> std::optional<DocumentText> {
            auto it = open.find(std::string(url));
            if (it == open.end()) return std::nullopt;
            return DocumentText{it->first, it->second};
          });
    };
  }

  std::expected<WorkspaceEdit, RenameError> run(std::string_view text, Position at, std::string_view new_name) {
    return rename(snapshot, text, at, new_name, texts());
  }

  qel::testing::TempDir dir;
  std::filesystem::path a_specs, b_specs, twice, wide, gone, only_cited;
  RepoSnapshot snapshot;
  std::map<std::string, std::string> open;  // open documents by URL
};

TEST_F(RenameTest, EditsDefinitionsThenCitationsInEveryAffectedFile) {
  const auto result = run("// @spec AB-1", {0, 10}, "NEW-1");
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->changes);
  EXPECT_EQ(*result->changes, (Changes{
                                  // Defines and cites: the definition first; the spec line that
                                  // cites its own id is edited once, its later citation too.
                                  {uri(a_specs), {edit(3, 8, 12), edit(3, 26, 30), edit(5, 10, 14)}},
                                  {uri(b_specs), {edit(0, 8, 12)}},
                                  {uri(twice), {edit(0, 9, 13), edit(0, 14, 18)}},
                                  // "é" is one unit, "😀" two: the id starts at byte 16, unit 13.
                                  {uri(wide), {edit(0, 13, 17)}},
                              }));
}

TEST_F(RenameTest, UsesTheOpenDocumentsText) {
  // Unsaved edits move the citation down a line and drop the spec line's definition.
  open[uri(twice)] = "\n\n// @spec AB-1\n";
  open[uri(b_specs)] = "- [ ] **AB-3**: Renamed meanwhile\n";
  const auto result = run("@spec AB-1", {0, 6}, "NEW-1");
  ASSERT_TRUE(result && result->changes);
  EXPECT_EQ(result->changes->at(uri(twice)), (std::vector{edit(2, 9, 13)}));
  EXPECT_FALSE(result->changes->contains(uri(b_specs)));
}

// A generated line citing the id thousands of times behind wide characters: every edit lands on
// its own id, in the editor's units.
TEST_F(RenameTest, ManyCitationsOnOneLine) {
  std::string line = "// @spec";
  std::vector<TextEdit> expected;
  for (std::uint32_t k = 0; k < 3000; ++k) {
    line += " \xC3\xA9\xF0\x9F\x98\x80 AB-1";  // " é😀 " is five units
    expected.push_back(edit(0, 8 + k * 9 + 5, 8 + k * 9 + 9));
  }
  open[uri(twice)] = line;
  const auto result = run(line, {0, 13}, "NEW-1");
  ASSERT_TRUE(result && result->changes);
  EXPECT_EQ(result->changes->at(uri(twice)), expected);
}

// Only the lines that hold the id's text are read as citations; they are still counted by the
// line rule ("\r\n" ends a line, a lone "\r" does not), and a longer id that starts with the old
// one, or the id without the keyword, is no citation of it.
TEST_F(RenameTest, CitationsAreFoundWhereverTheLineRulePutsThem) {
  open[uri(twice)] =
      "x\r\n"
      "// @spec AB-12 AB-1 AB-1\r\n"
      "AB-1 without the keyword\n"
      "\n"
      "// a\rb @spec AB-12\n"
      "// @spec AB-1\r";
  const auto result = run("@spec AB-1", {0, 6}, "NEW-1");
  ASSERT_TRUE(result && result->changes);
  EXPECT_EQ(result->changes->at(uri(twice)), (std::vector{edit(1, 15, 19), edit(1, 20, 24), edit(5, 9, 13)}));
}

TEST_F(RenameTest, Refusals) {
  struct Case {
    std::string_view text;
    Position at;
    std::string_view new_name;
    std::string message;
  };
  const Case cases[] = {
      {"// @spec AB-1", {0, 2}, "NEW-1", "cursor is not on a spec ID"},
      {"// @spec AB-1", {1, 0}, "bad", "cursor is not on a spec ID"},
      {"// @spec AB-1", {0, 9}, "ab-1", "`ab-1` is not a valid spec ID"},
      {"// @spec AB-1", {0, 9}, "AB-X", "`AB-X` is not a valid spec ID"},
      {"// @spec AB-1", {0, 9}, " AB-3", "` AB-3` is not a valid spec ID"},
      {"// @spec AB-1", {0, 9}, "AB-2", "spec ID `AB-2` is already in use"},
      {"- [ ] **QQ-1**: t", {0, 8}, "AB-1", "spec ID `AB-1` is already in use"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.text, c.at, c.new_name), std::unexpected(RenameError{c.message})) << c.new_name;
  }
}

TEST_F(RenameTest, SameIdGivesAnEditWithoutChanges) {
  EXPECT_EQ(run("// @spec AB-1", {0, 9}, "AB-1"), WorkspaceEdit{});
}

TEST_F(RenameTest, UndefinedOrUnknownIds) {
  // A new name that is only cited elsewhere is free.
  EXPECT_TRUE(run("// @spec AB-1", {0, 9}, "ZZ-9").has_value());
  // Only citations exist for an undefined id.
  EXPECT_EQ(run("// @spec XY-1", {0, 9}, "XY-2")->changes,
            (Changes{{uri(only_cited), {edit(0, 14, 18, "XY-2"), edit(1, 9, 13, "XY-2")}}}));
  // A spec line the snapshot does not hold yet, whose id nobody cites: present but empty.
  EXPECT_EQ(run("- [ ] **QQ-1**: t", {0, 12}, "QQ-2"), (WorkspaceEdit{Changes{}}));
}

TEST(DocumentTextForPath, UrlThenOpenDocumentThenDisk) {
  qel::testing::TempDir dir;
  const auto file = dir.write("a.md", "on disk");
  const auto bad = dir.write("b.md", "\xFF\xFE");
  const auto url = [](const std::filesystem::path& p) { return std::optional("u:" + p.filename().string()); };
  const auto no_url = [](const std::filesystem::path&) -> std::optional<std::string> { return std::nullopt; };
  const auto none_open = [](const std::filesystem::path&, std::string_view) -> std::optional<DocumentText> {
    return std::nullopt;
  };
  // The editor may know the file under a URI spelled otherwise; its spelling is the one to keep.
  const auto a_open = [&](const std::filesystem::path& p, std::string_view u) -> std::optional<DocumentText> {
    if (p == file && u == "u:a.md") return DocumentText{"U:A.MD", "in editor"};
    return std::nullopt;
  };

  auto got = document_text_for_path(file, url, none_open);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->uri, "u:a.md");
  EXPECT_EQ(got->text, "on disk");
  got = document_text_for_path(file, url, a_open);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->uri, "U:A.MD");
  EXPECT_EQ(got->text, "in editor");
  EXPECT_FALSE(document_text_for_path(file, no_url, a_open));
  EXPECT_FALSE(document_text_for_path(bad, url, none_open));                 // not UTF-8
  EXPECT_FALSE(document_text_for_path(dir.path() / "c.md", url, none_open));  // missing
}

TEST(PrepareRename, RangeOfTheIdUnderTheCursor) {
  struct Case {
    std::string_view text;
    Position at;
    std::optional<Range> range;
  };
  const Case cases[] = {
      {"see @spec AB-12 here", {0, 10}, Range{{0, 10}, {0, 15}}},
      {"see @spec AB-12 here", {0, 15}, Range{{0, 10}, {0, 15}}},
      {"see @spec AB-12 here", {0, 16}, std::nullopt},
      {"see @spec AB-12 here", {0, 9}, std::nullopt},
      {"see @spec AB-12 here", {1, 10}, std::nullopt},
      {"x\n- [x] **AB-12**: t", {1, 13}, Range{{1, 8}, {1, 13}}},
      {"\xC3\xA9\xC3\xA9 @spec AB-1", {0, 9}, Range{{0, 9}, {0, 13}}},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_rename(c.text, c.at), c.range) << c.text;
}

}  // namespace
}  // namespace qel::server
