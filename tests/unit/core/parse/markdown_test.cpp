/*
 * Tests the markdown readers: parse_spec_line on single lines, parse_spec_markdown on whole spec
 * files (frontmatter prefix, entries, LLD path, artifacts list), parse_decision on decision
 * titles, and the file readers that wrap them. Small helpers flatten parsed results into vectors
 * of strings and Entry values, so each test compares a whole result in one expectation. A seeded
 * random test builds lines from fragments and checks both parsers against the four line patterns
 * from spec_line_patterns. Long-line tests check that length never changes a result. The last
 * tests check that every file reader turns bad UTF-8, missing paths, directories, devices and
 * pipes into the same Io error.
 */
#include "core/parse/markdown.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/parse/lines.hpp"
#include "core/parse/spec_line_patterns.hpp"
#include "support/testing.hpp"

namespace qel {
namespace {

using ::testing::PrintToString;
namespace fs = std::filesystem;

// Nothing is read from this path. It is only stored in SpecFile::path and printed as the
// "path:line:" prefix of error messages.
const fs::path SPEC_PATH = "docs/intent/x-specs.md";

// On a parse error the test is marked failed with the error message, and an empty SpecFile comes
// back so the caller's later checks still run and report what differs.
SpecFile parse_ok(std::string_view text) {
  auto parsed = parse_spec_markdown(text, SPEC_PATH);
  EXPECT_TRUE(parsed.has_value()) << PrintToString(std::string(text)) << ": "
                                  << (parsed ? "" : parsed.error().message());
  return parsed ? std::move(*parsed) : SpecFile{};
}

// Plain copy of a spec entry. The defaulted == lets gtest compare whole lists, and PrintTo shows
// id@line, the status as a number and the quoted text on a mismatch.
struct Entry {
  std::string id;
  std::string text;
  std::size_t line;
  SpecStatus status;
  friend bool operator==(const Entry&, const Entry&) = default;
  friend void PrintTo(const Entry& e, std::ostream* os) {
    *os << e.id << "@" << e.line << " " << static_cast<int>(e.status) << " " << PrintToString(e.text);
  }
};

std::vector<Entry> entries_of(const SpecFile& file) {
  std::vector<Entry> out;
  // The id is turned into a string so expectations can be written as literals.
  for (const auto& e : file.entries) out.push_back({e.id.str(), e.text, e.line, e.status});
  return out;
}

std::vector<std::string> artifacts_of(const SpecFile& file) {
  std::vector<std::string> out;
  // Artifacts are stored as paths. string() gives back the raw item text, with backticks and link
  // syntax kept as written.
  for (const auto& a : file.artifacts) out.push_back(a.string());
  return out;
}

// ---- spec lines ----

TEST(SpecLine, LinesThatAreSpecLines) {
  struct Case {
    std::string_view line;
    std::string_view id;
    std::string_view text;
    SpecStatus status;
  };
  // Every id starts at byte 8, and the text is everything after the one blank that follows "**:",
  // kept unchanged. So "- [ ] **A-1**:  " gives the text " ", the second blank.
  const Case cases[] = {
      {"- [x] **ABC-12**: Done", "ABC-12", "Done", SpecStatus::Implemented},
      {"- [ ] **AB-1**: x", "AB-1", "x", SpecStatus::Open},
      {"- [D] **A1-B**: later  ", "A1-B", "later  ", SpecStatus::Deferred},
      {"- [ ] **A-1-B2**: a: b **C-3**: c", "A-1-B2", "a: b **C-3**: c", SpecStatus::Open},
      // The text is everything up to the end of the line, whatever it holds.
      {"- [ ] **A-1**: t\r", "A-1", "t\r", SpecStatus::Open},
      {"- [ ] **A-1**: a\rb", "A-1", "a\rb", SpecStatus::Open},
      {"- [ ] **A-1**: a\u0085b\u2028", "A-1", "a\u0085b\u2028", SpecStatus::Open},
      {"- [ ] **A-1**:  ", "A-1", " ", SpecStatus::Open},
      {"- [x] **A-1**: naïve ✓", "A-1", "naïve ✓", SpecStatus::Implemented},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(PrintToString(std::string(c.line)));
    auto line = parse_spec_line(c.line);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->id.text(), c.id);
    EXPECT_EQ(line->text, c.text);
    EXPECT_EQ(line->status, c.status);
    // 8 is the length of the fixed prefix "- [ ] **", which is the same for all three markers.
    EXPECT_EQ(line->id_start, 8u);
    EXPECT_EQ(line->id_end, 8 + c.id.size());

    // The file parser reads the same line the same way.
    const SpecFile file = parse_ok(c.line);
    EXPECT_EQ(entries_of(file), (std::vector<Entry>{{std::string(c.id), std::string(c.text), 1, c.status}}));
  }
}

TEST(SpecLine, LinesThatAreNot) {
  // Each case breaks one rule of the form. The line must start at column 0 with "- [", the marker
  // must be exactly "x", a blank or "D", and the bold id must be upper-case groups led by a letter
  // and joined by hyphens. After the id come "**: " and at least one more character.
  const std::string_view cases[] = {
      "  - [x] **ABC-1**: t",   // indented
      "- [X] **ABC-1**: t",     // markers are case-sensitive
      "- [d] **ABC-1**: t",     //
      "- [-] **ABC-1**: t",     //
      "-  [x] **ABC-1**: t",    // two blanks
      "- [x] **abc-1**: t",     // lower case
      "- [x] **ABC1**: t",      // no hyphen group
      "- [x] **1BC-1**: t",     // starts with a digit
      "- [x] **ABC-1-**: t",    // empty group
      "- [x] **ABC-1**:",       // no text
      "- [x] **ABC-1**: ",      //
      "- [x] **ABC-1** : t",    //
      "- [x] **ABC-1**:\tt",    // only a blank separates id and text
      "- [x] ABC-1: t",         // not bold
      "* [x] **ABC-1**: t",     //
      "",
  };
  for (std::string_view line : cases) {
    SCOPED_TRACE(PrintToString(std::string(line)));
    EXPECT_EQ(parse_spec_line(line), std::nullopt);
    // The file parser skips such lines silently rather than failing on them.
    EXPECT_TRUE(parse_ok(line).entries.empty());
  }
}

TEST(SpecLine, OnlyTheOneLineIsRead) {
  // A well-formed line whose id has no digit also gives nullopt here. The file parser fails the
  // whole file on the same line instead, as DigitLessIdFailsTheWholeFile shows.
  EXPECT_EQ(parse_spec_line("- [ ] **ABC-DEF**: text"), std::nullopt);  // no digit
  // A caller that hands over a line with its newline gets nothing rather than a text with "\n".
  EXPECT_EQ(parse_spec_line("- [x] **ABC-1**: t\n"), std::nullopt);
  EXPECT_EQ(parse_spec_line("- [x] **ABC-1**: t\n- [x] **ABC-2**: u"), std::nullopt);
}

// ---- whole files ----

TEST(SpecFile, EmptyText) {
  // Texts made only of line ends give no prefix, entries, LLD or artifacts, but the path is still
  // set.
  for (std::string_view text : {"", "\n", "\r\n\r\n"}) {
    const SpecFile f = parse_ok(text);
    EXPECT_EQ(f.path, SPEC_PATH);
    EXPECT_EQ(f.prefix, std::nullopt);
    EXPECT_TRUE(f.entries.empty());
    EXPECT_EQ(f.lld, std::nullopt);
    EXPECT_TRUE(f.artifacts.empty());
  }
}

constexpr std::string_view SAMPLE =
    "---\n"
    "prefix: AUTH\n"
    "---\n"
    "# Auth specs\n"
    "\n"
    "- [x] **AUTH-1**: Log in\n"
    "  - [x] **AUTH-9**: nested, not a spec line\n"
    "```\n"
    "- [ ] **AUTH-2**: inside a fence still counts\n"
    "```\n"
    "> - [D] **AUTH-3**: quoted, so not at column 0\n"
    "- [D] **AUTH-1**: the same id again\n"
    "**LLD**: docs/auth-lld.md\n"
    "**Implementing artifacts**:\n"
    "- `src/auth.cpp`\n"
    "\n"
    "- [tests](tests/auth)\n"
    "- [ ] **AUTH-4**: last, unterminated";

TEST(SpecFile, ReadsEverythingInLineOrder) {
  const SpecFile f = parse_ok(SAMPLE);
  EXPECT_EQ(f.prefix, "AUTH");
  // Both AUTH-1 entries are kept in line order, and the code fence does not hide AUTH-2.
  EXPECT_EQ(entries_of(f), (std::vector<Entry>{
                               {"AUTH-1", "Log in", 6, SpecStatus::Implemented},
                               {"AUTH-2", "inside a fence still counts", 9, SpecStatus::Open},
                               {"AUTH-1", "the same id again", 12, SpecStatus::Deferred},
                               {"AUTH-4", "last, unterminated", 18, SpecStatus::Open},
                           }));
  EXPECT_EQ(f.lld, fs::path("docs/auth-lld.md"));
  // The blank line keeps the artifacts list open, so the link item is kept. The following spec
  // line is read as an entry, not as an item.
  EXPECT_EQ(artifacts_of(f), (std::vector<std::string>{"`src/auth.cpp`", "[tests](tests/auth)"}));
}

TEST(SpecFile, CrLfLineEndsReadTheSame) {
  // Puts a "\r" before each "\n". The last line has no "\n", so it is left unchanged.
  std::string crlf;
  for (char c : SAMPLE) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const SpecFile lf = parse_ok(SAMPLE);
  const SpecFile dos = parse_ok(crlf);
  EXPECT_EQ(entries_of(dos), entries_of(lf));
  EXPECT_EQ(dos.prefix, lf.prefix);
  EXPECT_EQ(dos.lld, lf.lld);
  EXPECT_EQ(artifacts_of(dos), artifacts_of(lf));

  // No "\n" follows the last line, so its "\r" is part of the text.
  const SpecFile last = parse_ok(std::string(SAMPLE) + "\r");
  EXPECT_EQ(last.entries.back().text, "last, unterminated\r");
}

TEST(SpecFile, DigitLessIdFailsTheWholeFile) {
  const std::string text =
      "- [x] **OK-1**: fine\n"
      "\n\n\n\n\n"
      "- [ ] **ABC-DEF**: text\n"
      "- [x] **OK-2**: never reached\n";
  auto parsed = parse_spec_markdown(text, SPEC_PATH);
  ASSERT_FALSE(parsed.has_value());
  const CoreError& e = parsed.error();
  EXPECT_EQ(e.message(), "docs/intent/x-specs.md:7: invalid spec id ABC-DEF: must contain at least one digit");
  // The error nests. A Markdown value holding the path and the line wraps an InvalidSpecId source
  // holding the id and the reason, and message() joins them as "path:line: invalid spec id ...".
  const auto* md = std::get_if<CoreError::Markdown>(&e.value);
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md->path, SPEC_PATH);
  EXPECT_EQ(md->line, 7u);
  ASSERT_NE(md->source, nullptr);
  const auto* invalid = std::get_if<CoreError::InvalidSpecId>(&md->source->value);
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->value, "ABC-DEF");
  EXPECT_EQ(invalid->reason, "must contain at least one digit");
}

TEST(SpecFile, Frontmatter) {
  struct Case {
    std::string_view text;
    std::optional<std::string> prefix;
    std::size_t entries;
  };
  const Case cases[] = {
      {"---\nprefix: A\n---\n- [ ] **A-1**: t\n", "A", 1},
      {" \t---\u00a0\nprefix: A\n---\n- [ ] **A-1**: t\n", "A", 1},
      {"---\nprefix:   A  \n---\n", "A", 0},
      {"---\nprefix:\u3000A B\u2003\n  ---  \n", "A B", 0},
      {"---\nprefix:\n---\n", "", 0},
      {"---\nprefix: A\nprefix: B\n---\n", "B", 0},
      {"---\n prefix: A\nPrefix: B\nkey: v\n---\n", std::nullopt, 0},
      {"---\nprefix: A\n- [ ] **A-1**: t\n---\nprefix: B\n", "A", 0},
      // Only line 1 can open the block; later "---" lines are ordinary.
      {"\n---\nprefix: A\n---\n- [ ] **A-1**: t\n", std::nullopt, 1},
      {"prefix: A\n", std::nullopt, 0},
      {"---\n---\n---\nprefix: A\n- [ ] **A-1**: t\n", std::nullopt, 1},
      // Never closed: it runs to the end and hides every spec line, even invalid ones.
      {"---\nprefix: A\n- [ ] **A-1**: t\n- [ ] **A-DEF**: t\n", "A", 0},
      {"----\nprefix: A\n- [ ] **A-1**: t\n", std::nullopt, 1},
      {"---\r\nprefix: A\r\n---\r\n- [ ] **A-1**: t\r\n", "A", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(PrintToString(std::string(c.text)));
    const SpecFile f = parse_ok(c.text);
    EXPECT_EQ(f.prefix, c.prefix);
    EXPECT_EQ(f.entries.size(), c.entries);
  }
}

TEST(SpecFile, LldLine) {
  struct Case {
    std::string_view text;
    std::optional<std::string> lld;
  };
  // A header needs "**LLD**:" at column 0, one white-space character, and at least one more
  // character after that. Trailing white space, "\r" included, is trimmed from the path. The last
  // valid header wins, and a malformed one is ignored without clearing an earlier path.
  const Case cases[] = {
      {"**LLD**: docs/x-lld.md   ", "docs/x-lld.md"},
      {"**LLD**:\u00a0docs/x-lld.md\u3000", "docs/x-lld.md"},
      {"**LLD**: a b", "a b"},
      {"**LLD**:docs/x.md", std::nullopt},
      {" **LLD**: docs/x.md", std::nullopt},
      {"**LLD**: ", std::nullopt},
      {"**LLD**: first.md\ntext\n**LLD**: second.md", "second.md"},
      {"**LLD**: first.md\n**LLD**:bad.md", "first.md"},
      // With nothing but white space after the colon, the path is the last of those characters.
      {"**LLD**:  ", " "},
      {"**LLD**:\t\u00a0", "\u00a0"},
      {"**LLD**: x\r", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(PrintToString(std::string(c.text)));
    const SpecFile f = parse_ok(c.text);
    if (c.lld) {
      ASSERT_TRUE(f.lld.has_value());
      EXPECT_EQ(f.lld->string(), *c.lld);
    } else {
      EXPECT_EQ(f.lld, std::nullopt);
    }
  }
}

TEST(SpecFile, ArtifactsList) {
  using V = std::vector<std::string>;
  struct Case {
    std::string_view text;
    V artifacts;
  };
  // Items are column-0 "- " bullets after a header line of "**Implementing artifacts**:" followed
  // only by white space. Item text is trimmed at the end but keeps its markup, and blank lines
  // keep the list open. An empty bullet "- ", an indented bullet, a spec line or any LLD line,
  // even a malformed one, closes the list.
  const Case cases[] = {
      {"**Implementing artifacts**:\n- `src/a.cpp`\n\n- [b](src/b.cpp)  \n", V{"`src/a.cpp`", "[b](src/b.cpp)"}},
      {"**Implementing artifacts**:  \n- a\u3000\n \t\n- b\r\n", V{"a", "b"}},
      {"- a\n", V{}},
      {"**Implementing artifacts**:x\n- a\n", V{}},
      // A non-blank line that is no bullet closes the list until the next header.
      {"**Implementing artifacts**:\n- a\ntext\n- b\n**Implementing artifacts**:\n- c\n", V{"a", "c"}},
      {"**Implementing artifacts**:\n- a\n- \n- b\n", V{"a"}},
      {"**Implementing artifacts**:\n-  \n", V{" "}},
      {"**Implementing artifacts**:\n- a\n**Implementing artifacts**:\n- b\n", V{"a", "b"}},
      {"**Implementing artifacts**:\n- a\n- [ ] **A-1**: t\n- b\n", V{"a"}},
      {"**Implementing artifacts**:\n- a\n**LLD**: x.md\n- b\n", V{"a"}},
      {"**Implementing artifacts**:\n- a\n**LLD**:x.md\n- b\n", V{"a"}},
      {"**Implementing artifacts**:\n  - a\n", V{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(PrintToString(std::string(c.text)));
    EXPECT_EQ(artifacts_of(parse_ok(c.text)), c.artifacts);
  }
}

// Lines are read without the engine; whatever a line holds, it must read as the four patterns
// read it, in the order of the reader's steps. Each line stands second, after an artifacts header,
// so a bullet shows as an item. Random lines from pieces that sit on every boundary.
TEST(SpecFile, EveryLineReadsAsThePatternsSay) {
  // The fragments cover parts of every pattern, plus "\r", non-ASCII blanks, a letter with an
  // accent and the byte 0xFF, which is never valid UTF-8. Joining them lands on partial markers
  // and on each boundary between the patterns.
  static constexpr std::string_view PIECES[] = {
      "- ", "-", "[", "] ", "x", "D", " ", "**", ":", "**LLD**:", "**Implementing artifacts**:", "- [x] **",
      "- [ ] **", "A", "AB", "-1", "1", "**: ", "t", "\t", "\r", "\u00a0", "\u0085", "\u3000", "\u00e9", "\xFF"};
  // The seed is fixed, so any failure repeats exactly. Each line has 0 to 9 pieces.
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(PIECES) - 1), length(0, 9);
  for (int n = 0; n < 20000; ++n) {
    std::string line;
    for (std::size_t k = length(rng); k > 0; --k) line += PIECES[piece(rng)];
    SCOPED_TRACE(PrintToString(line));
    const auto parsed = parse_spec_markdown("**Implementing artifacts**:\n" + line, SPEC_PATH);
    const auto spec_line = parse_spec_line(line);
    // SPEC_LINE_RE is the reference here: group 2 is the id, group 3 the text, and byte 3 is the
    // marker in "- [x]".
    if (const auto m = SPEC_LINE_RE().find(line)) {
      const std::string id(*m->group(2, line));
      // If the pattern matches but the id has no digit, the whole file fails and parse_spec_line
      // gives nullopt.
      if (id.find_first_of("0123456789") == std::string::npos) {
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().message(), SPEC_PATH.string() + ":2: invalid spec id " + id + ": must contain at least one digit");
        EXPECT_EQ(spec_line, std::nullopt);
        continue;
      }
      ASSERT_TRUE(parsed.has_value());
      const Entry want{id, std::string(*m->group(3, line)), 2, line[3] == 'x' ? SpecStatus::Implemented
                                                            : line[3] == 'D' ? SpecStatus::Deferred
                                                                             : SpecStatus::Open};
      EXPECT_EQ(entries_of(*parsed), std::vector<Entry>{want});
      ASSERT_TRUE(spec_line.has_value());
      EXPECT_EQ((Entry{spec_line->id.str(), spec_line->text, 2, spec_line->status}), want);
      EXPECT_EQ(spec_line->id_start, m->groups[2]->start);
      EXPECT_EQ(spec_line->id_end, m->groups[2]->end);
      // A spec line right after the header closes the list, so it never shows up as an artifact.
      EXPECT_TRUE(parsed->artifacts.empty());
      continue;
    }
    EXPECT_EQ(spec_line, std::nullopt);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->entries.empty());
    std::optional<std::string> lld;
    std::vector<std::string> artifacts;
    // The checks follow the reader's order. An LLD header sets the path. Otherwise, an artifacts
    // header adds nothing. Otherwise, a bullet becomes the one item.
    if (const auto m = LLD_HEADER_RE().find(line)) {
      lld = std::string(*m->group(1, line));
    } else if (!IMPL_ARTIFACTS_HEADER_RE().is_match(line)) {
      if (const auto b = BULLET_LINE_RE().find(line)) artifacts.emplace_back(*b->group(1, line));
    }
    EXPECT_EQ(parsed->lld ? std::optional(parsed->lld->string()) : std::nullopt, lld);
    EXPECT_EQ(artifacts_of(*parsed), artifacts);
  }
}

// Length changes nothing: an id of any number of groups, an LLD path or an item with runs of
// white space of any length inside and after it.
TEST(SpecFile, LongLinesReadAsShortOnes) {
  // Ids grow to 100000 "-1" groups. A letters-only id of the same length must still fail with the
  // digit message, so neither the match nor the digit check may change with length.
  for (const std::size_t groups : {1, 10, 1000, 100000}) {
    SCOPED_TRACE(groups);
    std::string id = "A";
    std::string letters = "A";
    for (std::size_t i = 0; i < groups; ++i) id += "-1", letters += "-B";
    const std::string line = "- [x] **" + id + "**: done";
    EXPECT_EQ(entries_of(parse_ok("# T\n" + line + "\n")), (std::vector<Entry>{{id, "done", 2, SpecStatus::Implemented}}));
    const auto spec_line = parse_spec_line(line);
    ASSERT_TRUE(spec_line.has_value());
    EXPECT_EQ(spec_line->id_end, 8 + id.size());
    const auto failed = parse_spec_markdown("- [ ] **" + letters + "**: t\n", SPEC_PATH);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), SPEC_PATH.string() + ":1: invalid spec id " + letters + ": must contain at least one digit");
  }
  // Compared as whole vectors, so a failure does not print megabytes.
  for (const std::size_t count : {1, 5000, 200000}) {
    for (const std::string_view blank : {" ", "\u3000"}) {
      SCOPED_TRACE(::testing::Message() << count << " of " << PrintToString(std::string(blank)));
      std::string blanks;
      for (std::size_t i = 0; i < count; ++i) blanks += blank;
      const std::string path = "a" + blanks + "b";
      const SpecFile f = parse_ok("**LLD**: " + path + blanks + "\n**Implementing artifacts**:" + blanks + "\n- " +
                                  path + blanks + "\n- " + blanks + "\n");
      EXPECT_TRUE(f.lld == fs::path(path));
      EXPECT_TRUE(artifacts_of(f) == (std::vector<std::string>{path, std::string(blank)}));
      // Here the whole blank run comes before the tab, and the path is the tab alone, the last of
      // the white-space characters.
      EXPECT_EQ(parse_ok("**LLD**:" + blanks + "\t").lld, fs::path("\t"));
    }
  }
}

TEST(SpecFile, EveryEntryAgreesWithTheLineParser) {
  const SpecFile f = parse_ok(SAMPLE);
  std::vector<std::string_view> lines;
  // Lines numbers lines from 1 as the file parser does, so e.line - 1 indexes the same source
  // line.
  for (auto line : Lines(SAMPLE)) lines.push_back(line);
  for (const auto& e : f.entries) {
    auto line = parse_spec_line(lines.at(e.line - 1));
    ASSERT_TRUE(line.has_value()) << e.line;
    EXPECT_EQ(line->id, e.id);
    EXPECT_EQ(line->text, e.text);
    EXPECT_EQ(line->status, e.status);
  }
}

// ---- decision records ----

TEST(Decision, TitleLine) {
  struct Case {
    std::string_view text;
    std::string_view title;
  };
  // The title is the text of the first line that starts with "# ", trimmed of white space
  // (non-ASCII blanks included). "#" with no blank, "##", an indented "#" or a tab after "#" do
  // not count. Frontmatter and code fences get no special handling. When the first such heading is
  // blank, the title is empty and later headings are not tried.
  const Case cases[] = {
      {"Status: accepted\n\n# Adopt the cache\n# Second\n", "Adopt the cache"},
      {"#Adopt\n## Adopt\n # Adopt\n#\tAdopt\n", ""},
      {"# \n# Later\n", ""},
      {"#  \u00a0Spaced out\u3000 \r\n", "Spaced out"},
      {"---\n# note\n---\n# Real title\n", "note"},
      {"```\n# in a fence\n```\n", "in a fence"},
      {"# last line without newline", "last line without newline"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(PrintToString(std::string(c.text)));
    const Decision d = parse_decision(c.text, "docs/decisions/0001.md", "billing");
    EXPECT_EQ(d.title, c.title);
    EXPECT_EQ(d.path, fs::path("docs/decisions/0001.md"));
    EXPECT_EQ(d.area, "billing");
  }
  // The area is passed through as given, and an absent area stays absent.
  EXPECT_EQ(parse_decision("# T", "d.md", std::nullopt).area, std::nullopt);
}

// ---- reading files ----

TEST(MarkdownFiles, ReadersParseWhatTheyRead) {
  // Each reader gets a minimal file of its own kind, so a success shows that the path is kept and
  // the text reached the matching parser.
  testing::TempDir dir;
  const auto spec = dir.write("a-specs.md", "- [ ] **A-1**: t\n");
  const auto design = dir.write("a-design.md", "## Decisions and Alternatives\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
  const auto arrow = dir.write("a.md", "## References\n### Code\n- src/a.cpp\n");
  const auto decision = dir.write("0001.md", "# Use files\n");

  auto s = parse_spec_file(spec);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->path, spec);
  EXPECT_EQ(entries_of(*s), (std::vector<Entry>{{"A-1", "t", 1, SpecStatus::Open}}));

  auto d = parse_design_file(design);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->path, design);
  ASSERT_EQ(d->rows.size(), 1u);
  // The separator row is skipped, leaving one body row whose cell2 is "2".
  EXPECT_EQ(d->rows[0].cell2, "2");

  auto a = parse_arrow_doc_file(arrow);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->path, arrow);
  EXPECT_EQ(a->code_refs, (std::vector<std::string>{"src/a.cpp"}));

  auto r = parse_decision_file(decision, "area");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->path, decision);
  EXPECT_EQ(r->title, "Use files");
  EXPECT_EQ(r->area, "area");
}

TEST(MarkdownFiles, ReadFailuresAreIoErrorsNamingTheFile) {
  testing::TempDir dir;
  // The lone byte 0xE9 is not valid UTF-8, so reading fails before any parsing.
  const fs::path bad_utf8 = dir.write("bad.md", "- [ ] **A-1**: caf\xE9\n");
  const fs::path missing = dir.path() / "missing.md";
  const fs::path folder = dir.mkdir("folder.md");
  // Neither is read at all: a device never ends, a pipe may never answer.
  const fs::path device = dir.path() / "zero.md";
  fs::create_symlink("/dev/zero", device);
  const fs::path pipe = dir.path() / "pipe.md";
  // mkfifo comes from sys/stat.h. Mode 0600 gives the owner read and write only.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  // Every reader fails the same way, before parsing anything.
  const std::vector<std::function<std::optional<CoreError>(const fs::path&)>> readers = {
      [](const fs::path& p) -> std::optional<CoreError> {
        auto r = parse_spec_file(p);
        return r ? std::nullopt : std::optional(r.error());
      },
      [](const fs::path& p) -> std::optional<CoreError> {
        auto r = parse_design_file(p);
        return r ? std::nullopt : std::optional(r.error());
      },
      [](const fs::path& p) -> std::optional<CoreError> {
        auto r = parse_arrow_doc_file(p);
        return r ? std::nullopt : std::optional(r.error());
      },
      [](const fs::path& p) -> std::optional<CoreError> {
        auto r = parse_decision_file(p, "area");
        return r ? std::nullopt : std::optional(r.error());
      },
  };
  // All five paths are tried on every reader, and each must give an Io error holding that exact
  // path. Its message must start with "io error at <path>: ".
  for (std::size_t i = 0; i < readers.size(); ++i) {
    SCOPED_TRACE(i);
    for (const fs::path& p : {bad_utf8, missing, folder, device, pipe}) {
      auto error = readers[i](p);
      ASSERT_TRUE(error.has_value()) << p;
      const auto* io = std::get_if<CoreError::Io>(&error->value);
      ASSERT_NE(io, nullptr) << error->debug();
      EXPECT_EQ(io->path, p);
      EXPECT_TRUE(error->message().starts_with("io error at " + p.string() + ": ")) << error->message();
    }
    // Two of the causes also fix the exact text after the prefix.
    EXPECT_EQ(readers[i](bad_utf8)->message(),
              "io error at " + bad_utf8.string() + ": stream did not contain valid UTF-8");
    // The symlink leads to a device, which is reported as "not a regular file".
    EXPECT_EQ(readers[i](device)->message(), "io error at " + device.string() + ": not a regular file");
  }
}

}  // namespace
}  // namespace qel
