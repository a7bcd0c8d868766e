// The requests about spec ids (hover, definition, references, workspace symbols, completion,
// prepare rename and rename) through the real binary on repositories built on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture_repo.hpp"

namespace qel::e2e {
namespace {

using ::testing::ElementsAre;

const std::string EM_DASH = "\u2014";

// AB-1 is defined twice (a-specs.md first), AB-10 and CD-1 are never cited, XY-9 is cited but
// defined nowhere.
const FixtureRepo::Files REPO = {
    {"docs/intent/a-specs.md",
     "- [x] **AB-1**: The parser accepts tabs\n"
     "- [ ] **AB-2**: Second\n"
     "- [D] **AB-10**: Tenth\n"
     "- [ ] **CD-1**: Nobody cites this\n"},
    {"docs/intent/b-specs.md",
     "# B\n"
     "- [ ] **XAB-12**: Cross\n"
     "- [x] **AB-1**: Again\n"},
    {"src/main.rs",
     "// @spec AB-1\n"
     "fn f() {} // @spec AB-1, AB-2\n"
     "// @spec XY-9\n"},
};

std::string range(unsigned line, unsigned start, unsigned end_line, unsigned end) {
  return R"({"start":{"line":)" + std::to_string(line) + R"(,"character":)" + std::to_string(start) +
         R"(},"end":{"line":)" + std::to_string(end_line) + R"(,"character":)" + std::to_string(end) + "}}";
}

std::string location(std::string_view uri, unsigned line) {
  return R"({"uri":)" + json_string(uri) + R"(,"range":)" + range(line, 0, line + 1, 0) + "}";
}

std::string join(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

std::string reference_params(std::string_view uri, unsigned line, unsigned character, bool declarations) {
  auto params = position_params(uri, line, character);
  params.pop_back();
  return params + R"(,"context":{"includeDeclaration":)" + (declarations ? "true" : "false") + "}}";
}

std::string rename_params(std::string_view uri, unsigned line, unsigned character, std::string_view new_name) {
  auto params = position_params(uri, line, character);
  params.pop_back();
  return params + R"(,"newName":)" + json_string(new_name) + "}";
}

// An editor whose server has discovered `repo` through its src/main.rs, opened as on disk.
struct Session {
  explicit Session(const FixtureRepo::Files& files = REPO) : repo(files) {
    const auto main = std::ranges::find(files, std::string("src/main.rs"), &FixtureRepo::Files::value_type::first);
    editor.open(repo.uri("src/main.rs"), main->second);
    if (editor.diagnostics(repo.uri("src/main.rs")).empty()) throw std::runtime_error(editor.log());
  }
  // Opens (or replaces) a document and waits for its diagnostics, so later requests see it.
  void show(const std::string& uri, std::string_view text) {
    editor.change(uri, ++version, text);
    ASSERT_FALSE(editor.diagnostics(uri).empty()) << uri;
  }
  FixtureRepo repo;
  Editor editor;
  int version = 1;
};

// The labels of a completion answer, or nothing for null.
std::optional<std::vector<std::string>> labels(const std::string& response) {
  const Json j(response);
  if (j.minified("/result") == "null") return std::nullopt;
  std::vector<std::string> out;
  for (std::size_t i = 0; j.has("/result/" + std::to_string(i)); ++i) {
    out.push_back(j.str("/result/" + std::to_string(i) + "/label"));
  }
  return out;
}

// ---- hover, definition, references ----

TEST(Hover, CitationShowsTheFirstDefinition) {
  Session s;
  const auto main = s.repo.uri("src/main.rs");
  EXPECT_EQ(s.editor.result("textDocument/hover", position_params(main, 0, 9)),
            R"({"contents":{"kind":"markdown","value":)" +
                json_string("**`AB-1`** " + EM_DASH +
                            " `[x]` implemented\n\n> The parser accepts tabs\n\nDefined at `docs/intent/a-specs.md:1`") +
                R"(},"range":)" + range(0, 9, 0, 13) + "}");
}

TEST(Hover, SpecLineCountsItsCitations) {
  Session s;
  const auto spec = s.repo.uri("docs/intent/a-specs.md");
  // The id, marker and text come from the editor's text, the citations from the repository.
  s.show(spec,
         "- [x] **AB-1**: The parser accepts tabs\n"
         "- [D] **AB-2**: Edited, not saved\n"
         "- [ ] **AB-10**: Tenth\n");
  struct Case {
    unsigned line, character;
    std::string value;
    unsigned end;
  };
  const Case cases[] = {
      {0, 8,
       "**`AB-1`** " + EM_DASH +
           " `[x]` implemented\n\n> The parser accepts tabs\n\nCited in 2 places:\n- `src/main.rs:1`\n- `src/main.rs:2`",
       12},
      {1, 12, "**`AB-2`** " + EM_DASH + " `[D]` deferred\n\n> Edited, not saved\n\nCited in 1 place:\n- `src/main.rs:2`",
       12},
      {2, 13, "**`AB-10`** " + EM_DASH + " `[ ]` open\n\n> Tenth\n\nNo `@spec` citations found in source.", 13},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.editor.result("textDocument/hover", position_params(spec, c.line, c.character)),
              R"({"contents":{"kind":"markdown","value":)" + json_string(c.value) + R"(},"range":)" +
                  range(c.line, 8, c.line, c.end) + "}")
        << c.line;
  }
  // Off the id of a spec line there is nothing to show.
  EXPECT_EQ(s.editor.result("textDocument/hover", position_params(spec, 0, 20)), "null");
}

TEST(Hover, CursorAtBothEndsOfAnIdAndPastTheLines) {
  Session s;
  const auto uri = s.repo.uri("src/scratch.rs");
  s.show(uri, "see @spec AB-10 here\n");
  struct Case {
    unsigned line, character;
    bool on_id;
  };
  const Case cases[] = {{0, 9, false}, {0, 10, true}, {0, 15, true}, {0, 16, false}, {1, 0, false}, {7, 10, false}};
  for (const auto& c : cases) {
    const auto hover = s.editor.result("textDocument/hover", position_params(uri, c.line, c.character));
    const auto definition = s.editor.result("textDocument/definition", position_params(uri, c.line, c.character));
    if (c.on_id) {
      EXPECT_EQ(Json(hover).minified("/range"), range(0, 10, 0, 15)) << c.character;
      EXPECT_EQ(definition, location(s.repo.uri("docs/intent/a-specs.md"), 2)) << c.character;
    } else {
      EXPECT_EQ(hover, "null") << c.line << ":" << c.character;
      EXPECT_EQ(definition, "null") << c.line << ":" << c.character;
    }
  }
}

TEST(Hover, ColumnsAreUtf16UnitsBothWays) {
  Session s;
  const auto uri = s.repo.uri("src/scratch.rs");
  // "é" is two bytes and one unit: AB-1 spans bytes 12..16 and units 11..15.
  s.show(uri, "\xC3\xA9 // @spec AB-1\n- [ ] **CD-1**: \xC3\xA9\n");
  for (unsigned character : {11U, 15U}) {
    EXPECT_EQ(Json(s.editor.result("textDocument/hover", position_params(uri, 0, character))).minified("/range"),
              range(0, 11, 0, 15))
        << character;
  }
  EXPECT_EQ(s.editor.result("textDocument/hover", position_params(uri, 0, 16)), "null");
  EXPECT_EQ(s.editor.result("textDocument/hover", position_params(uri, 0, 10)), "null");
}

TEST(Definition, LeadsToTheWholeLineOfTheFirstDefinition) {
  Session s;
  const auto main = s.repo.uri("src/main.rs");
  const auto a = s.repo.uri("docs/intent/a-specs.md");
  EXPECT_EQ(s.editor.result("textDocument/definition", position_params(main, 0, 13)), location(a, 0));
  EXPECT_EQ(s.editor.result("textDocument/definition", position_params(main, 1, 25)), location(a, 1));
  // A definition is no citation, and an undefined id has nowhere to go.
  s.show(a, REPO[0].second);
  EXPECT_EQ(s.editor.result("textDocument/definition", position_params(a, 0, 9)), "null");
  EXPECT_EQ(s.editor.result("textDocument/definition", position_params(main, 2, 9)), "null");
  EXPECT_EQ(s.editor.result("textDocument/hover", position_params(main, 2, 9)), "null");
  // Not open: nothing, and no discovery either.
  EXPECT_EQ(s.editor.result("textDocument/definition", position_params(s.repo.uri("src/other.rs"), 0, 9)), "null");
}

TEST(References, DefinitionsFirstWhenAskedThenCitations) {
  Session s;
  const auto main = s.repo.uri("src/main.rs");
  const auto a = s.repo.uri("docs/intent/a-specs.md");
  const auto b = s.repo.uri("docs/intent/b-specs.md");
  EXPECT_EQ(s.editor.result("textDocument/references", reference_params(main, 1, 19, true)),
            join({location(a, 0), location(b, 2), location(main, 0), location(main, 1)}));
  EXPECT_EQ(s.editor.result("textDocument/references", reference_params(main, 1, 23, false)),
            join({location(main, 0), location(main, 1)}));
  // From a spec line too; an undefined id still has its citations.
  s.show(a, REPO[0].second);
  EXPECT_EQ(s.editor.result("textDocument/references", reference_params(a, 1, 8, true)),
            join({location(a, 1), location(main, 1)}));
  EXPECT_EQ(s.editor.result("textDocument/references", reference_params(main, 2, 9, true)),
            join({location(main, 2)}));
  // An id nobody defines or cites gives an empty list; no id gives null.
  const auto scratch = s.repo.uri("src/scratch.rs");
  s.show(scratch, "// @spec QQ-1\n");
  EXPECT_EQ(s.editor.result("textDocument/references", reference_params(scratch, 0, 9, true)), "[]");
  EXPECT_EQ(s.editor.result("textDocument/references", reference_params(scratch, 0, 2, true)), "null");
  EXPECT_EQ(s.editor.result("textDocument/references", reference_params(scratch, 1, 0, true)), "null");
}

// ---- workspace symbols ----

TEST(WorkspaceSymbol, NullUntilARepositoryIsKnown) {
  FixtureRepo repo(REPO);
  Editor editor;
  editor.open("untitled:Untitled-1", "// @spec AB-1\n");
  ASSERT_TRUE(editor.logged("uri is not a file path; skipping repo discovery"));
  EXPECT_EQ(editor.result("workspace/symbol", R"({"query":""})"), "null");
  editor.open(repo.uri("src/main.rs"), REPO.back().second);
  ASSERT_FALSE(editor.diagnostics(repo.uri("src/main.rs")).empty());
  EXPECT_NE(editor.result("workspace/symbol", R"({"query":""})"), "null");
}

TEST(WorkspaceSymbol, QueryMatchesIdsAnywhereAndSortsThem) {
  Session s;
  const auto a = s.repo.uri("docs/intent/a-specs.md");
  const auto b = s.repo.uri("docs/intent/b-specs.md");
  const auto symbol = [](std::string_view name, std::string_view uri, unsigned line, std::string_view container) {
    return R"({"name":")" + std::string(name) + R"(","kind":14,"location":)" + location(uri, line) +
           R"(,"containerName":")" + std::string(container) + R"("})";
  };
  EXPECT_EQ(s.editor.result("workspace/symbol", R"({"query":"ab-1"})"),
            join({symbol("AB-1", a, 0, "a-specs.md"), symbol("AB-1", b, 2, "b-specs.md"),
                  symbol("AB-10", a, 2, "a-specs.md"), symbol("XAB-12", b, 1, "b-specs.md")}));

  const auto names = [&](std::string_view query) {
    const Json j(s.editor.call("workspace/symbol", R"({"query":)" + json_string(query) + "}"));
    std::vector<std::string> out;
    for (std::size_t i = 0; j.has("/result/" + std::to_string(i)); ++i) {
      out.push_back(j.str("/result/" + std::to_string(i) + "/name"));
    }
    return out;
  };
  EXPECT_THAT(names(""), ElementsAre("AB-1", "AB-1", "AB-10", "AB-2", "CD-1", "XAB-12"));
  EXPECT_THAT(names("-1"), ElementsAre("AB-1", "AB-1", "AB-10", "CD-1", "XAB-12"));
  EXPECT_THAT(names("\xC3\xA9"), ElementsAre());
  EXPECT_EQ(s.editor.result("workspace/symbol", R"({"query":"zz"})"), "[]");
}

// Only the folder's name can fail UTF-8 here: a spec file's own name must be UTF-8 to be taken.
TEST(WorkspaceSymbol, PathThatIsNotUtf8) {
  auto files = REPO;
  files.emplace_back("docs/intent/\xFF/z-specs.md", "- [ ] **ZZ-1**: Odd folder\n");
  Session s(files);
  EXPECT_EQ(s.editor.result("workspace/symbol", R"({"query":"zz"})"),
            R"([{"name":"ZZ-1","kind":14,"location":)" + location(s.repo.uri("docs/intent/\xFF/z-specs.md"), 0) +
                R"(,"containerName":"z-specs.md"}])");
  // The hover shows such a path with the replacement character.
  const auto scratch = s.repo.uri("src/scratch.rs");
  s.show(scratch, "// @spec ZZ-1\n");
  EXPECT_EQ(Json(s.editor.call("textDocument/hover", position_params(scratch, 0, 9))).str("/result/contents/value"),
            "**`ZZ-1`** " + EM_DASH + " `[ ]` open\n\n> Odd folder\n\nDefined at `docs/intent/\uFFFD/z-specs.md:1`");
}

// ---- completion ----

TEST(Completion, SpecIdsAfterTheLastKeyword) {
  Session s;
  const auto uri = s.repo.uri("src/scratch.rs");
  const std::vector<std::string> all = {"AB-1", "AB-1", "AB-10", "AB-2", "CD-1", "XAB-12"};
  const std::vector<std::string> ab = {"AB-1", "AB-1", "AB-10", "AB-2"};
  struct Case {
    std::string line;
    std::optional<std::vector<std::string>> expected;
    std::optional<unsigned> character = std::nullopt;  // default: the end of the line
  };
  const Case cases[] = {
      {"// @spec", all},
      {"// @spec AB", ab},
      {"// @spec AB-1, AB", ab},
      {"// @spec AB-1,", all},
      {"// @spec AB-1 ", all},
      {"see @spec AB-1 and @spec CD", std::vector<std::string>{"CD-1"}},
      {"// @spec QQ", std::vector<std::string>{}},
      {"// @spec CD", std::vector<std::string>{"CD-1"}, 100},
      {"// @specs", std::nullopt},
      {"// @spec_x", std::nullopt},
      {"// @spec1", std::nullopt},
      {"// @spec ab", std::nullopt},
      {"// @spec AB_1", std::nullopt},
      {"AB @spec", std::nullopt, 2},
      {"// nothing", std::nullopt},
      // The cursor after "AB-1" counts units: "é" is one, so the prefix is "AB-1", not "AB-".
      {"\xC3\xA9 @spec AB-1", std::vector<std::string>{"AB-1", "AB-1", "AB-10"}, 12},
  };
  for (const auto& c : cases) {
    s.show(uri, c.line + "\n");
    const unsigned character = c.character.value_or(static_cast<unsigned>(c.line.size()));
    EXPECT_EQ(labels(s.editor.call("textDocument/completion", position_params(uri, 0, character))), c.expected)
        << c.line;
  }
  // Past the last line there is nothing to complete.
  EXPECT_EQ(s.editor.result("textDocument/completion", position_params(uri, 1, 0)), "null");
}

TEST(Completion, SpecIdItemsCarryTheirStatusAndText) {
  Session s;
  const auto uri = s.repo.uri("src/scratch.rs");
  s.show(uri, "// @spec AB-1\n");
  const auto text_edit = [](std::string_view id) {
    return R"(,"textEdit":{"range":)" + range(0, 9, 0, 13) + R"(,"newText":")" + std::string(id) + R"("}})";
  };
  EXPECT_EQ(s.editor.result("textDocument/completion", position_params(uri, 0, 13)),
            R"([{"label":"AB-1","kind":18,"detail":"[x] implemented","documentation":{"kind":"markdown","value":)" +
                json_string("**`AB-1`** " + EM_DASH + " *[x] implemented*\n\n> The parser accepts tabs") + "}" +
                text_edit("AB-1") +
                R"(,{"label":"AB-1","kind":18,"detail":"[x] implemented","documentation":{"kind":"markdown","value":)" +
                json_string("**`AB-1`** " + EM_DASH + " *[x] implemented*\n\n> Again") + "}" + text_edit("AB-1") +
                R"(,{"label":"AB-10","kind":18,"detail":"[D] deferred","documentation":{"kind":"markdown","value":)" +
                json_string("**`AB-10`** " + EM_DASH + " *[D] deferred*\n\n> Tenth") + "}" + text_edit("AB-10") + "]");
}

// Editors end a word at "-": left to guess what an item completes, they insert a chosen AB-10
// after "AB-" and write AB-AB-10. Every spec-id item therefore replaces the id typed so far, from
// the start of the last token after the keyword to the cursor, in the editor's UTF-16 columns.
TEST(Completion, SpecIdItemsReplaceTheTypedIdUpToTheCursor) {
  Session s;
  const auto uri = s.repo.uri("src/scratch.rs");
  struct Case {
    std::string line;
    unsigned start, end;                                // the range every item replaces
    std::optional<unsigned> character = std::nullopt;  // default: the end of the line
  };
  const Case cases[] = {
      {"// @spec ", 9, 9},
      {"// @spec", 8, 8},
      {"// @spec AB", 9, 11},
      {"// @spec AB-", 9, 12},
      {"// @spec AB-1, AB", 15, 17},
      {"// @spec AB-1,AB-", 14, 17},
      {"see @spec AB-1 and @spec CD-", 25, 28},
      {"// @spec AB-1 tail", 9, 12, 12},  // only up to the cursor
      {"// @spec CD", 9, 100, 100},       // to the cursor as sent, past the end of the line
      // "\u2713" and "\u00E9" are one unit each and three and two bytes: the id starts at unit 19.
      {"// \u2713 \u00E9 @spec AB-1, A", 19, 20},
      // A lock is two units and four bytes.
      {"\U0001F510 @spec AB-", 9, 12},
      {"\U0001F510\U0001F510 @spec AB-1\u00A0CD", 16, 18},  // NO-BREAK SPACE separates ids
  };
  // The length of a UTF-8 text in UTF-16 units: one per character, two for one beyond U+FFFF.
  const auto units = [](std::string_view text) {
    unsigned n = 0;
    for (const char ch : text) {
      const auto b = static_cast<unsigned char>(ch);
      n += (b & 0xC0U) == 0x80U ? 0 : b >= 0xF0U ? 2 : 1;
    }
    return n;
  };
  for (const auto& c : cases) {
    s.show(uri, c.line + "\n");
    const Json answer(s.editor.call("textDocument/completion",
                                    position_params(uri, 0, c.character.value_or(units(c.line)))));
    ASSERT_TRUE(answer.has("/result/0")) << c.line << ": " << answer.minified();
    for (std::size_t i = 0; answer.has("/result/" + std::to_string(i)); ++i) {
      const std::string item = "/result/" + std::to_string(i);
      EXPECT_EQ(answer.minified(item + "/textEdit"),
                R"({"range":)" + range(0, c.start, 0, c.end) + R"(,"newText":)" +
                    json_string(answer.str(item + "/label")) + "}")
          << c.line;
    }
  }
}

TEST(Completion, ReferenceHeadingsInArrowDocuments) {
  Session s;
  const auto item = [](std::string_view label, std::string_view documentation) {
    return R"({"label":")" + std::string(label) + R"(","kind":14,"detail":"### )" + std::string(label) +
           R"(","documentation":{"kind":"markdown","value":)" + json_string(documentation) + "}}";
  };
  const std::string headings =
      join({item("HLD", "High-level design " + EM_DASH + " links to the architecture doc"),
            item("LLD", "Low-level design " + EM_DASH + " links to the implementation intent doc"),
            item("EARS", "EARS spec file " + EM_DASH + " links to the behavioural requirements"),
            item("Tests", "Test and eval fixtures"), item("Code", "Source files and skill prompts")});
  struct Case {
    std::string path;  // below the root
    std::string text;  // the cursor goes to the end of the last line
    bool headings;
  };
  const std::string references = "## References\n### HLD\n- a.md\n### ";
  const Case cases[] = {
      {"docs/arrows/x.md", references, true},
      {"docs/arrows/deep/x.md", "#  T\n##   References  \n\n### ", true},
      {"docs/arrows/x.md", "## References\n## Notes\n### ", false},
      {"docs/arrows/x.md", "##References\n### ", false},
      {"docs/arrows/x.md", "## References list\n### ", false},
      {"docs/arrows/x.MD", references, false},
      {"docs/other/x.md", references, false},
      {"docs/arrows/x.md", "### ", false},
  };
  for (const auto& c : cases) {
    const auto uri = s.repo.uri(c.path);
    s.show(uri, c.text);
    const auto last = c.text.substr(c.text.rfind('\n') + 1);
    const auto line = static_cast<unsigned>(std::count(c.text.begin(), c.text.end(), '\n'));
    EXPECT_EQ(s.editor.result("textDocument/completion", position_params(uri, line, static_cast<unsigned>(last.size()))),
              c.headings ? headings : "null")
        << c.path << ": " << c.text;
  }
  // Outside the heading rule, "@spec" completes ids as anywhere else.
  const auto uri = s.repo.uri("docs/arrows/x.md");
  s.show(uri, "## Notes\n### @spec CD");
  EXPECT_EQ(labels(s.editor.call("textDocument/completion", position_params(uri, 1, 12))),
            std::vector<std::string>{"CD-1"});
}

// ---- rename ----

TEST(PrepareRename, RangeOfTheIdWithoutAnyRepository) {
  Editor editor;  // nothing discovered: the document's URI gives no file path
  const std::string uri = "untitled:Untitled-1";
  editor.open(uri, "x // @spec RN-1 y\n- [ ] **RN-2**: t\n\xC3\xA9 // @spec RN-1\n");
  ASSERT_TRUE(editor.logged("uri is not a file path; skipping repo discovery"));
  struct Case {
    unsigned line, character;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {0, 11, range(0, 11, 0, 15)}, {0, 15, range(0, 11, 0, 15)}, {0, 16, std::nullopt},
      {0, 10, std::nullopt},        {1, 8, range(1, 8, 1, 12)},   {1, 12, range(1, 8, 1, 12)},
      {2, 11, range(2, 11, 2, 15)}, {2, 15, range(2, 11, 2, 15)}, {2, 16, std::nullopt},
      {3, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editor.result("textDocument/prepareRename", position_params(uri, c.line, c.character)),
              c.expected.value_or("null"))
        << c.line << ":" << c.character;
  }
  EXPECT_EQ(editor.result("textDocument/prepareRename", position_params("untitled:other", 0, 11)), "null");
}

// RN-1 is defined in two spec files, a-specs.md also cites it (once on its own spec line), and
// every source file but e.rs cites it.
const FixtureRepo::Files RENAME_REPO = {
    {"docs/intent/a-specs.md",
     "- [x] **RN-1**: Renamed thing, see @spec\n"
     "- [ ] **RN-2**: Other\n"
     "Also @spec RN-1 here\n"},
    {"docs/intent/b-specs.md", "- [ ] **RN-1**: Second definition\n"},
    {"src/b.rs", "// @spec RN-1\n"},
    {"src/c.rs", "// @spec RN-1\n"},
    {"src/caf\xC3\xA9 d.rs", "// @spec RN-1\n"},
    {"src/e.rs", "// @spec RN-9\n"},
    {"src/main.rs",
     "fn a() {} // @spec RN-1, RN-1\n"
     "// \xC3\xA9 @spec RN-1\n"},
};

std::string edit(unsigned line, unsigned start, unsigned end, std::string_view new_text) {
  return R"({"range":)" + range(line, start, line, end) + R"(,"newText":)" + json_string(new_text) + "}";
}

TEST(Rename, EditsEveryDefinitionAndCitationWhereTheEditorHasThem) {
  Session s(RENAME_REPO);
  const auto main = s.repo.uri("src/main.rs");
  // Since the load: b.rs is gone, c.rs is no longer UTF-8, and d.rs has unsaved changes.
  s.repo.remove("src/b.rs");
  s.repo.write("src/c.rs", "// @spec RN-1\n\xFF\n");
  const auto d = s.repo.uri("src/caf\xC3\xA9 d.rs");
  s.show(d, "\n\n// @spec RN-1 moved\n");

  // A new name that is only cited elsewhere is free.
  const Json answer(s.editor.call("textDocument/rename", rename_params(main, 0, 20, "RN-9")));
  std::vector<std::string> uris;
  simdjson::dom::object edited;
  ASSERT_EQ(answer.root.at_pointer("/result/changes").get(edited), simdjson::SUCCESS) << answer.minified();
  for (const auto field : edited) uris.emplace_back(field.key);
  EXPECT_THAT(uris, ::testing::UnorderedElementsAre(s.repo.uri("docs/intent/a-specs.md"),
                                                    s.repo.uri("docs/intent/b-specs.md"), d, main));
  const auto changes = [&](const std::string& uri) {
    std::string pointer = "/result/changes/";
    for (const char ch : uri) pointer += ch == '/' ? std::string("~1") : ch == '~' ? std::string("~0") : std::string(1, ch);
    return answer.minified(pointer);
  };
  // The definition first, then the citation two lines down; the spec line's own citation is
  // the definition's range and is edited once.
  EXPECT_EQ(changes(s.repo.uri("docs/intent/a-specs.md")), join({edit(0, 8, 12, "RN-9"), edit(2, 11, 15, "RN-9")}));
  EXPECT_EQ(changes(s.repo.uri("docs/intent/b-specs.md")), join({edit(0, 8, 12, "RN-9")}));
  EXPECT_EQ(changes(d), join({edit(2, 9, 13, "RN-9")}));
  EXPECT_EQ(changes(main), join({edit(0, 19, 23, "RN-9"), edit(0, 25, 29, "RN-9"), edit(1, 11, 15, "RN-9")}));
}

// Editors percent-encode file names in their own ways (one writes "[" as "%5B", the URL parser
// leaves it) and name files by the path they opened, links included: whichever spelling the
// editor used, its open text is what gets edited, and the edits are filed under that spelling.
TEST(Rename, OpenDocumentSpelledByTheEditorsOwnRules) {
  auto files = RENAME_REPO;
  files.emplace_back("src/[id]/x.rs", "// @spec RN-1\n");
  Session s(files);
  // The same file through a link to the repository's folder.
  std::filesystem::create_directory_symlink(s.repo.root(), s.repo.outside_path("link"));
  const auto folder = s.repo.uri("src/");
  for (const std::string& uri : {folder + "[id]/x.rs", folder + "%5Bid%5D/x.rs", folder + "%5bid%5d/x.rs",
                                s.repo.outside_uri("link/src/[id]/x.rs")}) {
    s.show(uri, "\n// @spec RN-1\n");
    const Json answer(s.editor.call("textDocument/rename", rename_params(s.repo.uri("src/main.rs"), 0, 20, "RN-9")));
    std::string pointer = "/result/changes/";
    for (const char ch : uri) pointer += ch == '/' ? std::string("~1") : std::string(1, ch);
    EXPECT_EQ(answer.minified(pointer), join({edit(1, 9, 13, "RN-9")})) << uri << ": " << answer.minified();
    std::size_t keys = 0;
    simdjson::dom::object edited;
    ASSERT_EQ(answer.root.at_pointer("/result/changes").get(edited), simdjson::SUCCESS);
    for (const auto field : edited) keys += field.key.ends_with("/x.rs") ? 1 : 0;
    EXPECT_EQ(keys, 1U) << uri << ": " << answer.minified();
    s.editor.close(uri);
    ASSERT_FALSE(s.editor.diagnostics(uri).empty());
  }
}

TEST(Rename, RefusalsAndTheEmptyEdit) {
  Session s(RENAME_REPO);
  const auto main = s.repo.uri("src/main.rs");
  const auto error = [](std::string_view message) {
    return R"({"code":-32602,"message":)" + json_string(message) + "}";
  };
  struct Case {
    unsigned line, character;
    std::string new_name;
    std::string expected_error;
  };
  const Case cases[] = {
      {0, 3, "RN-9", "cursor is not on a spec ID"},
      {5, 0, "RN-9", "cursor is not on a spec ID"},
      {0, 20, "rn-1", "`rn-1` is not a valid spec ID"},
      {0, 20, "RN-X", "`RN-X` is not a valid spec ID"},
      {0, 20, " RN-3", "` RN-3` is not a valid spec ID"},
      {0, 20, "RN-2", "spec ID `RN-2` is already in use"},
  };
  for (const auto& c : cases) {
    const Json answer(s.editor.call("textDocument/rename", rename_params(main, c.line, c.character, c.new_name)));
    EXPECT_EQ(answer.minified("/error"), error(c.expected_error)) << c.new_name;
    EXPECT_FALSE(answer.has("/result"));
  }
  EXPECT_EQ(s.editor.result("textDocument/rename", rename_params(main, 1, 11, "RN-1")), "{}");
  EXPECT_EQ(s.editor.result("textDocument/rename", rename_params(s.repo.uri("src/e.rs"), 0, 9, "RN-8")), "null");
  // A spec line the snapshot does not know yet, whose id nobody cites: nothing to edit.
  const auto spec = s.repo.uri("docs/intent/a-specs.md");
  s.show(spec, "- [ ] **RN-5**: New\n");
  EXPECT_EQ(s.editor.result("textDocument/rename", rename_params(spec, 0, 9, "RN-6")), R"({"changes":{}})");
}

}  // namespace
}  // namespace qel::e2e
