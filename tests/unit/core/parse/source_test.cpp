/*
 * Checks how spec citations are found, from one line up to a whole tree. Single lines go through
 * find_spec_ids_in_line, which is compared with fixed cases and with a plain run of
 * AT_SPEC_KEYWORD_RE and SPEC_ID_IN_TEXT_RE on random lines. Whole texts go through
 * scan_file_citations, whose line numbers are compared with a line-by-line reference. Files go
 * through CitationFileScanner, whose chunked reading must match the whole-text scan under many
 * limits and must give nothing for text that is not UTF-8. The last group runs collect_citations
 * on temporary trees and checks admitted files, order, kinds, threads, stops and unreadable
 * entries.
 */
#include "core/parse/source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "core/parse/citation_patterns.hpp"
#include "core/parse/lines.hpp"
#include "platform/walk/walk.hpp"
#include "support/testing.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Span = std::tuple<std::string, std::size_t, std::size_t>;

// Turns each found id into its text and its start and end as byte offsets into the line, so
// multi-byte characters shift them: in "é @spec AUTH-1" the "é" takes two bytes, so AUTH-1 spans 9
// to 15.
std::vector<Span> spans(std::string_view line) {
  std::vector<Span> out;
  for (const auto& c : find_spec_ids_in_line(line)) out.emplace_back(c.id.str(), c.start, c.end);
  return out;
}

TEST(FindSpecIdsInLine, KeywordIdsAndWordBoundaries) {
  using V = std::vector<Span>;
  // Offsets are bytes. The keyword may stand anywhere on the line, even after the ids or glued to
  // a preceding "x". It must not run into a word character ("@specs", "@spec_v2") and it is
  // case-sensitive. Repeated ids are each kept, and a word counts only if it holds a digit, so
  // "UTF-8" is an id and "AUTH-X" is not. Trace of the give-back: in "@spec AB-1-2x CD-3" the run
  // "AB-1-2" is followed by "x", so the match backs off to "AB-1", which ends before "-" and is
  // kept at 6 to 10.
  const std::pair<std::string_view, V> cases[] = {
      {"// @spec AUTH-001", V{{"AUTH-001", 9, 17}}},
      {"é @spec AUTH-1", V{{"AUTH-1", 9, 15}}},
      {"AUTH-1 is covered (@spec)", V{{"AUTH-1", 0, 6}}},
      {"@spec: AUTH-1, AUTH-2", V{{"AUTH-1", 7, 13}, {"AUTH-2", 15, 21}}},
      {"@spec AUTH-1 AUTH-1", V{{"AUTH-1", 6, 12}, {"AUTH-1", 13, 19}}},
      {"@spec UTF-8 AUTH-3", V{{"UTF-8", 6, 11}, {"AUTH-3", 12, 18}}},
      {"x@spec AUTH-1", V{{"AUTH-1", 7, 13}}},
      {"@spec", V{}},
      {"@specs AUTH-1", V{}},
      {"@spec_v2 AUTH-1", V{}},
      {"@spec2 AUTH-1", V{}},
      {"@SPEC AUTH-1", V{}},
      {"AUTH-1 without the keyword", V{}},
      {"@spec AUTH-X", V{}},
      {"@spec READ-ONLY AUTH-2", V{{"AUTH-2", 16, 22}}},
      {"@spec auth-1", V{}},
      {"@spec AUTH-1a", V{}},
      {"@spec AUTH-1.5", V{{"AUTH-1", 6, 12}}},
      {"@spec AUTH-1-x", V{{"AUTH-1", 6, 12}}},
      {"@spec A-1B", V{{"A-1B", 6, 10}}},
      {"@spec AUTH--1", V{}},
      {"@spec -AUTH-1", V{{"AUTH-1", 7, 13}}},
      {"@spec ÉAUTH-1", V{}},
      {"@spec AUTH-1é", V{}},
      {"@spec AUTH-1\r", V{{"AUTH-1", 6, 12}}},
      {"@spec A1-2-3-4B", V{{"A1-2-3-4B", 6, 15}}},
      // A word character after the longest run makes the engine give back its last segment.
      {"@spec AB-1-2x CD-3", V{{"AB-1", 6, 10}, {"CD-3", 14, 18}}},
      {"@spec AB-1-2-3_", V{{"AB-1-2", 6, 12}}},
      {"@spec AB-12_ AB-12x", V{}},
      // Unicode's word characters beyond letters: marks, other scripts' digits, connector
      // punctuation, the join controls; a no-break space is not one.
      {"@spec AUTH-1\u0301", V{}},
      {"@spec \u0663AUTH-1", V{}},
      {"@spec AUTH-1\u203F", V{}},
      {"@spec\u200D AUTH-1", V{}},
      {"@spec \u200CAUTH-1", V{}},
      {"@spec\u00A0AUTH-1\u00A0", V{{"AUTH-1", 7, 13}}},
      {"@spec\t\u2014AUTH-7\u2014", V{{"AUTH-7", 9, 15}}},
      {"@spec AUTH-1 \xFF", V{}},  // not UTF-8
  };
  for (const auto& [line, want] : cases) {
    EXPECT_EQ(spans(line), want) << ::testing::PrintToString(std::string(line));
  }
}

// The patterns themselves, run by the engine: what every line must give.
std::vector<Span> spans_by_the_patterns(std::string_view line) {
  std::vector<Span> out;
  // Without the keyword somewhere on the line no word is looked at, wherever the ids sit.
  if (!AT_SPEC_KEYWORD_RE().is_match(line)) return out;
  for (std::size_t pos = 0; auto m = SPEC_ID_IN_TEXT_RE().find(line, pos);) {
    // Each search resumes at the end of the previous match, so matches never overlap and a
    // rejected word is never searched again in part.
    pos = m->whole().end;
    const std::string_view word = m->whole().in(line);
    // A match with no digit is dropped after pos has moved past it: "READ-ONLY" is taken whole and
    // skipped, and the next search finds AUTH-2 at 16.
    if (word.find_first_of("0123456789") == std::string_view::npos) continue;
    // Only words that spec_id_new accepts are kept, with the match's own byte span.
    if (spec_id_new(word)) out.emplace_back(std::string(word), m->whole().start, m->whole().end);
  }
  return out;
}

// Lines are read without the engine where that is quicker; whatever they hold, the ids, their
// spans and their order must be the patterns' own. Random lines from pieces that sit on every
// boundary: the keyword and its near misses, upper and lower case, digits, hyphens, underscores.
TEST(FindSpecIdsInLine, ReadsEveryLineAsThePatternsDo) {
  static constexpr std::string_view PIECES[] = {"@spec ", "@spec", "@spec_", "@specs", "@", " ", " ", ",", "-",
                                                "-", "--", "A", "AB", "Z9", "A-1", "-2", "1", "42", "x", "_",
                                                ".", "\t", "\u00e9", "\u0301"};
  // A fixed seed gives the same 20000 lines on every run, so a failing line printed below can be
  // reproduced.
  std::mt19937 rng(7);
  // Lines take 0 to 14 pieces, so the empty line is among them.
  std::uniform_int_distribution<std::size_t> piece(0, std::size(PIECES) - 1), length(0, 14);
  for (int n = 0; n < 20000; ++n) {
    std::string line;
    for (std::size_t k = length(rng); k > 0; --k) line += PIECES[piece(rng)];
    // ASSERT stops at the first disagreement instead of reporting thousands of failures.
    ASSERT_EQ(spans(line), spans_by_the_patterns(line)) << ::testing::PrintToString(line);
  }
}

// The kind is read from the path text alone, never from the file. Extensions and folder names
// match case-sensitively ("Main.RS" is Other, and "Tests" is no test folder). A last name of "."
// or ".." is not resolved, so "a.rs/.." is Other while "test/.." keeps its test folder, and a
// trailing slash is ignored. A name with bytes that are not UTF-8 loses its test-name reading, so
// "\xFFa_test.rs" is plain Source.
TEST(CitationKind, FromThePathAlone) {
  const std::pair<const char*, CitationKind> cases[] = {
      {"/r/src/auth/login.rs", CitationKind::Source},
      {"/r/web/app.tsx", CitationKind::Source},
      {"/r/src/util.h", CitationKind::Source},
      {"/r/src/util.hh", CitationKind::Other},
      {"/r/src/Main.RS", CitationKind::Other},
      {"/r/lib/util.test.ts", CitationKind::Test},
      {"/r/tests/login.rs", CitationKind::Test},
      {"/r/src/test/LoginCheck.java", CitationKind::Test},
      {"/r/test_login.py", CitationKind::Test},
      {"/r/auth_test.go", CitationKind::Test},
      {"/r/login.spec.js", CitationKind::Test},
      {"/r/tool_test.sh", CitationKind::Test},
      {"/r/test", CitationKind::Test},
      {"/r/Tests/a.rs", CitationKind::Source},
      {"/r/docs/specs/auth.md", CitationKind::Doc},
      {"/r/specs/x/docs/a.yml", CitationKind::Doc},
      {"/r/docs/intent/auth-specs.md", CitationKind::Other},
      {"/r/docs/a.yaml", CitationKind::Other},
      {"/r/tests/notes.md", CitationKind::Other},
      {"/r/build/x.tar.gz", CitationKind::Other},
      {"/r/Makefile", CitationKind::Other},
      {"/r/.eslintrc", CitationKind::Other},
      {"/r/src/a.", CitationKind::Other},
      {"/r/src/a.rs/..", CitationKind::Other},
      {"/r/src/a.rs/", CitationKind::Source},
      {"/r/test/..", CitationKind::Test},
      {"relative/x.c", CitationKind::Source},
      {"/r/src/a.\xFF", CitationKind::Other},
      {"/r/src/\xFF" "a_test.rs", CitationKind::Source},
      // Folders above the repository root count too.
      {"/home/me/tests/repo/src/a.rs", CitationKind::Test},
      {"/home/me/tests/repo/README.md", CitationKind::Other},
      {"/work/docs/specs/repo/notes/x.md", CitationKind::Doc},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(citation_kind(path), want) << path;
  }
}

// An id and its 1-based line, the only parts of a Citation these comparisons look at. The
// defaulted == lets whole vectors be compared, and PrintTo makes failures read as "AUTH-1@3".
struct Cite {
  std::string id;
  std::size_t line;
  friend bool operator==(const Cite&, const Cite&) = default;
  friend void PrintTo(const Cite& c, std::ostream* os) { *os << c.id << "@" << c.line; }
};

std::vector<Cite> cites(const std::vector<Citation>& list) {
  std::vector<Cite> out;
  for (const auto& c : list) out.push_back(Cite{c.spec_id.str(), c.line});
  return out;
}

// Scans text as if it were read from "/r/a.rs"; the path only tags the citations, and cites drops
// it.
std::vector<Cite> scan_text(std::string_view text) {
  std::vector<Citation> out;
  scan_file_citations(text, "/r/a.rs", out);
  return cites(out);
}

// Ids have no length limit, and a long one loses nothing around it: not the id itself, not the
// ids after it, not the groups the pattern keeps when a word character follows, whether the line
// is ASCII or not. Each line reads the same by the patterns and, from a file, by the chunked
// scanner, which holds a long citing line whole only to read it again.
TEST(FindSpecIdsInLine, IdsOfAnyLength) {
  qel::testing::TempDir dir;
  // Each id is "A" followed by groups copies of "-1", so 10 groups give a 21-byte id and 100000
  // groups give a 200001-byte one.
  for (const std::size_t groups : {1, 10, 1000, 1600, 100000}) {
    std::string id = "A";
    for (std::size_t i = 0; i < groups; ++i) id += "-1";
    for (const std::string_view before : {"", "\u00e9 "}) {
      const std::string head = std::string(before) + "@spec AUTH-1 ";
      // AUTH-1 sits after the prefix and "@spec ", so with the three-byte prefix "é " it spans 9
      // to 15.
      const Span auth1{"AUTH-1", before.size() + 6, before.size() + 12};
      const std::size_t id_end = head.size() + id.size();
      std::vector<std::pair<std::string, std::vector<Span>>> cases = {
          {head + id + " AUTH-2", {auth1, {id, head.size(), id_end}, {"AUTH-2", id_end + 1, id_end + 7}}},
      };
      // A word character right after the id: the pattern gives its last group back.
      for (const std::string_view after : {"x", "\u00e9", "\u0301"}) {
        std::vector<Span> want = {auth1};
        // The word character blocks the full id, so the last "-1" is given back and the id ends
        // two bytes short. With a single group what remains is "A", which has no digit, so no id
        // is kept.
        if (groups > 1) want.emplace_back(id.substr(0, id.size() - 2), head.size(), id_end - 2);
        // B-2 starts past the trailing character's bytes and one space: after "é", which takes two
        // bytes, it begins at id_end + 3.
        want.emplace_back("B-2", id_end + after.size() + 1, id_end + after.size() + 4);
        cases.emplace_back(head + id + std::string(after) + " B-2", want);
      }
      for (const auto& [line, want] : cases) {
        // Only the first 24 and last 8 bytes are printed, since the longest lines exceed 200000
        // bytes.
        SCOPED_TRACE(::testing::PrintToString(line.substr(0, 24) + "..." + line.substr(line.size() - 8)));
        EXPECT_EQ(spans(line), want);
        EXPECT_EQ(spans_by_the_patterns(line), want);
        std::vector<Cite> cited;
        for (const auto& span : want) cited.push_back(Cite{std::get<0>(span), 2});
        // The citing line ends in "\r\n" here, so the carriage return must not join the last id.
        const auto path = dir.write("long.rs", "first line\n" + line + "\r\nlast line\n");
        // The default limits and one explicit pair must both give what the line reading gives.
        for (const CitationFileScanner::Limits limits : {CitationFileScanner::Limits{}, {4096, 64}}) {
          std::vector<Citation> out;
          EXPECT_TRUE(CitationFileScanner(limits).scan(path, out));
          EXPECT_EQ(cites(out), cited) << "long line " << limits.long_line;
        }
      }
    }
  }
}

TEST(ScanFileCitations, NumbersEveryLineByTheLineRule) {
  using V = std::vector<Cite>;
  EXPECT_EQ(scan_text(""), V{});
  EXPECT_EQ(scan_text("\n"), V{});
  EXPECT_EQ(scan_text("fn main() {}\n"), V{});
  EXPECT_EQ(scan_text("a\r\n\r\n@spec AUTH-1\r\n"), (V{{"AUTH-1", 3}}));
  EXPECT_EQ(scan_text("\n\n\n@spec AUTH-1"), (V{{"AUTH-1", 4}}));
  EXPECT_EQ(scan_text("x\n@spec AUTH-1\r"), (V{{"AUTH-1", 2}}));
  // Ids before the keyword count, ids keep their order on the line, and a doubled keyword does not
  // cite A-3 twice.
  EXPECT_EQ(scan_text("@spec B-2 A-1\nno\n// A-3 @spec @spec\n"), (V{{"B-2", 1}, {"A-1", 1}, {"A-3", 3}}));
  EXPECT_EQ(scan_text("@spec A-1\r\r\n@spec B-2"), (V{{"A-1", 1}, {"B-2", 2}}));
}

// Both calls append to one vector, so the second file's citation lands at index 2. Each citation
// carries its own file's path, held behind a pointer, and the kind that path gives.
TEST(ScanFileCitations, TagsEveryCitationWithPathAndKind) {
  std::vector<Citation> out;
  scan_file_citations("// @spec AUTH-1 AUTH-2\n", "/r/tests/t.rs", out);
  scan_file_citations("@spec AUTH-3\n", "/r/docs/specs/s.md", out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(*out[1].path, fs::path("/r/tests/t.rs"));
  EXPECT_EQ(out[1].kind, CitationKind::Test);
  EXPECT_EQ(out[1].line, 1u);
  EXPECT_EQ(*out[2].path, fs::path("/r/docs/specs/s.md"));
  EXPECT_EQ(out[2].kind, CitationKind::Doc);
}

// The slow, obvious reading: every line by the line rule, each searched on its own.
std::vector<Cite> reference_scan(std::string_view text) {
  // Numbers each line that Lines yields from 1 and searches it alone, with no chunking, as the
  // baseline the scanners must match.
  std::vector<Cite> out;
  std::size_t number = 0;
  for (std::string_view line : Lines(text)) {
    ++number;
    for (const auto& c : find_spec_ids_in_line(line)) out.push_back(Cite{c.id.str(), number});
  }
  return out;
}

// Reading in chunks must give exactly what reading whole gives, wherever the chunks cut: inside
// the keyword, inside a character, between "\r" and "\n", and through lines longer than the
// buffer, with or without the keyword.
TEST(CitationFileScanner, ChunksGiveTheSameResultAsReadingWhole) {
  // 300 bytes, longer than every long-line limit below except 1000 and 1 << 20.
  const std::string long_plain(300, 'x');
  const std::string texts[] = {
      "",
      "\n",
      "@spec AUTH-1",
      "@spec AUTH-1\r",
      "é\r\n@spec AUTH-1 é\r\n\r\n// @spec A-1 B-2\nno keyword here\n@spec C-3\r\n",
      "ids first X-1 Y-2 then @spec\n" + long_plain + "\n@spec Z-9\n",
      long_plain + " @spec LONG-1 " + long_plain + "\nafter @spec A-2\n",
      long_plain + long_plain + "\n" + long_plain + "@spec END-1",
      "@spec HEAD-1 " + long_plain + "\n",
      "@spe\nc A-1 @spec\n@spec\u00A0\u00A0B-2\n",
      "\u4e2d\u6587 @spec \U0001F600 CJK-1 \U0001F600\n" + long_plain + "\U0001F600\n",
      // Enough lines in one stretch that counting them overflows any narrow counter on the way.
      std::string(9000, '\n') + "x\r\n" + std::string(70000, '\n') + "@spec FAR-1\n",
      [] {
        // Many lines of assorted lengths, so line counting crosses word boundaries every way.
        std::string t;
        for (int i = 0; i < 400; ++i) {
          t += std::string(static_cast<std::size_t>(i * 7 % 23), 'a' + static_cast<char>(i % 26));
          t += i % 9 == 0 ? " @spec N-" + std::to_string(i) : std::string();
          t += i % 5 == 0 ? "\r\n" : i % 11 == 0 ? "\n\n\n" : "\n";
        }
        return t;
      }(),
  };
  // Chunk sizes from a single byte up cut the text at every kind of boundary, and the long-line
  // limits range from a few bytes to 1 MiB.
  const CitationFileScanner::Limits limits[] = {{1, 4}, {2, 16}, {3, 64}, {5, 7}, {7, 1000}, {64, 100}, {4096, 1 << 20}};
  qel::testing::TempDir dir;
  int n = 0;
  for (const auto& text : texts) {
    const auto path = dir.write("f" + std::to_string(n++) + ".rs", text);
    std::vector<Citation> whole;
    // The whole-text scan is first checked against the reference, then serves as the baseline for
    // every chunked run.
    scan_file_citations(text, path, whole);
    EXPECT_EQ(cites(whole), reference_scan(text)) << ::testing::PrintToString(text.substr(0, 60));
    for (const auto& l : limits) {
      CitationFileScanner scanner(l);
      std::vector<Citation> chunked;
      EXPECT_TRUE(scanner.scan(path, chunked));
      EXPECT_EQ(cites(chunked), cites(whole)) << "chunk " << l.chunk << ", long line " << l.long_line << ": "
                                              << ::testing::PrintToString(text.substr(0, 60));
      // Every chunked citation must carry the scanned file's path.
      for (const auto& c : chunked) EXPECT_EQ(*c.path, path);
    }
  }
}

// A file fails as a whole: scan returns false and appends nothing, not even the citation on its
// valid first line, under every limit tried.
TEST(CitationFileScanner, AFileThatIsNotUtf8AsAWholeGivesNothing) {
  const std::string long_plain(300, 'x');
  const std::string texts[] = {
      "@spec AUTH-1\n\xFF",
      "\xC3@spec AUTH-1\n",
      "@spec AUTH-1\n\xE2\x82",                       // cut inside the last character
      "@spec AUTH-1\n\xED\xA0\x80\n",                 // a surrogate
      "@spec AUTH-1\n" + long_plain + "\xC0\xAF\n",    // overlong "/"
      std::string("\xFF\xFE@\0s\0p\0e\0c\0", 12),      // UTF-16
      std::string("@spec AUTH-1\n\0\0\x80\0", 17),
  };
  const CitationFileScanner::Limits limits[] = {{1, 4}, {3, 8}, {4096, 1 << 20}};
  qel::testing::TempDir dir;
  // One citation is placed first, so a final size of 1 shows that failed scans neither touch
  // earlier entries nor add any.
  std::vector<Citation> out = {Citation{*spec_id_new("KEEP-1"), std::make_shared<const fs::path>("/x"), 1, CitationKind::Other}};
  int n = 0;
  for (const auto& text : texts) {
    const auto path = dir.write("f" + std::to_string(n++), text);
    for (const auto& l : limits) {
      CitationFileScanner scanner(l);
      EXPECT_FALSE(scanner.scan(path, out)) << ::testing::PrintToString(text);
    }
  }
  EXPECT_EQ(out.size(), 1u);
  // A missing path and a folder also make scan return false.
  EXPECT_FALSE(CitationFileScanner().scan(dir.path() / "missing", out));
  EXPECT_FALSE(CitationFileScanner().scan(dir.path(), out));  // a folder
}

// Each test gets its own temporary tree with HOME pointed inside it. The constructor saves the old
// HOME, and the destructor restores it or unsets HOME if none was set.
class CollectCitations : public ::testing::Test {
 protected:
  CollectCitations() {
    // Keep the user's own global git ignore file out of these walks.
    const char* home = std::getenv("HOME");
    old_home_ = home ? std::optional<std::string>(home) : std::nullopt;
    ::setenv("HOME", (tmp_.path() / "home").c_str(), 1);
  }
  ~CollectCitations() override {
    old_home_ ? (void)::setenv("HOME", old_home_->c_str(), 1) : (void)::unsetenv("HOME");
  }

  // Reduces the citations to the files that hold them, as paths relative to root. A name is
  // dropped only when it equals the one just added, so this relies on each file's citations being
  // adjacent.
  std::vector<std::string> cited_files(const fs::path& root) const {
    std::vector<std::string> out;
    for (const auto& c : collect_citations(root)) {
      auto rel = c.path->lexically_relative(root).generic_string();
      if (out.empty() || out.back() != rel) out.push_back(rel);
    }
    return out;
  }

  qel::testing::TempDir tmp_;
  std::optional<std::string> old_home_;
};

// Of the files that cite AUTH-1, only two give anything. The ones under .github, the .env file,
// gen/ named in .ignore, the UTF-16 and binary files, and both links add nothing.
TEST_F(CollectCitations, ScansWhatTheWalkAdmits) {
  const auto root = tmp_.mkdir("repo");
  const std::string cite = "// @spec AUTH-1\n";
  tmp_.write("repo/src/login.rs", cite);
  tmp_.write("repo/.github/workflows/ci.yml", "# @spec AUTH-1\n");
  tmp_.write("repo/.env", cite);
  tmp_.write("repo/.ignore", "gen/\n");
  tmp_.write("repo/gen/out.rs", cite);
  tmp_.write("repo/.gitignore", "*.log\n");
  tmp_.write("repo/run.log", cite);
  tmp_.write("repo/utf16.rs", std::string("\xFF\xFE/\0/\0 \0@\0s\0p\0e\0c\0 \0A\0-\0001\0", 26));
  tmp_.write("repo/blob.bin", std::string("@spec AUTH-1\n\x89PNG\r\n\x1A\n\0\0\xFF", 24));
  fs::create_symlink(root / "src" / "login.rs", root / "link.rs");
  fs::create_directory_symlink(root / "src", root / "src-link");
  // No .git or .jj anywhere: the .gitignore counts for nothing.
  EXPECT_THAT(cited_files(root), ::testing::UnorderedElementsAre("src/login.rs", "run.log"));

  // Once a .jj folder marks the tree as a repository, .gitignore applies and run.log is left out.
  tmp_.mkdir("repo/.jj");
  EXPECT_THAT(cited_files(root), ElementsAre("src/login.rs"));
}

TEST_F(CollectCitations, KeepsWalkOrderThenLineOrder) {
  const auto root = tmp_.mkdir("repo");
  for (const char* name : {"c.rs", "a.rs", "b/x.py", "b/y.py", "d.md"}) {
    tmp_.write(std::string("repo/") + name, "line\n@spec ONE-1 TWO-2\n\n@spec THREE-3\n");
  }
  std::vector<std::string> order;
  // Records files in the raw order fs::directory_iterator lists them, recursing into each folder
  // where it is met; collect_citations must follow that order.
  auto listed = [&](auto&& self, const fs::path& dir) -> void {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.is_directory()) {
        self(self, e.path());
      } else {
        order.push_back(e.path().lexically_relative(root).generic_string());
      }
    }
  };
  listed(listed, root);
  const auto all = collect_citations(root);
  // Five files with three citations each.
  ASSERT_EQ(all.size(), 15u);
  for (std::size_t f = 0; f < order.size(); ++f) {
    // File f's citations occupy indices 3f to 3f + 2, in line order.
    EXPECT_EQ(all[3 * f].path->lexically_relative(root).generic_string(), order[f]);
    EXPECT_EQ(cites({all.begin() + 3 * f, all.begin() + 3 * f + 3}),
              (std::vector<Cite>{{"ONE-1", 2}, {"TWO-2", 2}, {"THREE-3", 4}}));
  }
  // Paths come out absolute, as the temporary root is.
  for (const auto& c : all) EXPECT_EQ(c.path->is_absolute(), true);
}

// Enough files for many batches on several threads, with files that cite nothing, files that
// are not UTF-8 and folders the ignore rules skip in between: the list is exactly the one a
// single walk-then-scan builds, each file's citations sharing one path. A stop requested up
// front gives nothing.
TEST_F(CollectCitations, ManyFilesGiveTheListOneThreadBuilds) {
  const auto root = tmp_.mkdir("repo");
  tmp_.write("repo/.ignore", "skipped/\n");
  // Folders with d % 6 == 0 (0, 6, 12, 18) go under skipped/, which .ignore removes; the rest
  // alternate between src and tests.
  for (int d = 0; d < 24; ++d) {
    const std::string folder = "repo/" + std::string(d % 6 == 0 ? "skipped" : d % 2 ? "src" : "tests") + "/m" +
                               std::to_string(d) + "/";
    for (int f = 0; f < 30; ++f) {
      std::string text = "fn f() {}\n";
      // A file gets (d * 7 + f) % 5 citing lines, each naming two ids: d = 1 and f = 2 give 9 % 5
      // = 4 lines.
      for (int i = 0; i < (d * 7 + f) % 5; ++i) text += "// @spec M-" + std::to_string(d) + " F-" + std::to_string(f) + "\n";
      // A trailing 0xFF byte makes the file invalid UTF-8, so its citations vanish; this happens
      // when d + f is a multiple of 13.
      if ((d + f) % 13 == 0) text += "\xFF";
      tmp_.write(folder + std::to_string(f) + (f % 3 ? ".rs" : ".md"), text);
    }
  }
  std::vector<Citation> expected;
  CitationFileScanner scanner;
  // The expected list is built on one thread. Walk errors are skipped, only plain files are
  // scanned, and a failed scan is ignored since it appends nothing.
  for (walk::Walker walker(root); auto item = walker.next();) {
    if (item->has_value() && (*item)->type == walk::FileType::File) (void)scanner.scan((*item)->path(), expected);
  }
  // Over 500 citations give the threaded collection enough work for many batches.
  ASSERT_GT(expected.size(), 500u);
  // Three rounds catch an order that depends on thread timing.
  for (int round = 0; round < 3; ++round) {
    const auto all = collect_citations(root);
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].spec_id, expected[i].spec_id) << i;
      EXPECT_EQ(*all[i].path, *expected[i].path) << i;
      EXPECT_EQ(all[i].line, expected[i].line) << i;
      EXPECT_EQ(all[i].kind, expected[i].kind) << i;
      if (i > 0) {
        // Neighbours share a path pointer exactly when they share a path, so each file's citations
        // hold one shared path and different files never share one.
        EXPECT_EQ(all[i].path == all[i - 1].path, *all[i].path == *all[i - 1].path) << i;
      }
    }
  }
  // A stop requested before the call yields an empty list.
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_THAT(collect_citations(root, stopped.get_token()), IsEmpty());
}

TEST_F(CollectCitations, KindCountsFoldersAboveTheRoot) {
  // The root lies below tests/docs/specs, so src/a.rs counts as Test and notes.md as Doc from the
  // folders above the root.
  const auto root = tmp_.mkdir("tests/docs/specs/repo");
  tmp_.write("tests/docs/specs/repo/src/a.rs", "@spec A-1\n");
  tmp_.write("tests/docs/specs/repo/notes.md", "@spec A-1\n");
  std::vector<CitationKind> kinds;
  for (const auto& c : collect_citations(root)) kinds.push_back(c.kind);
  EXPECT_THAT(kinds, ::testing::UnorderedElementsAre(CitationKind::Test, CitationKind::Doc));
}

TEST_F(CollectCitations, UnreadableFilesAndFoldersArePassedOver) {
  const auto root = tmp_.mkdir("repo");
  tmp_.write("repo/a.rs", "@spec A-1\n");
  const auto locked = tmp_.write("repo/locked.rs", "@spec B-2\n");
  tmp_.write("repo/closed/c.rs", "@spec C-3\n");
  // With no permissions the file and the folder are unreadable. If the file still opens, as for a
  // privileged user, the test can show nothing and is skipped.
  fs::permissions(locked, fs::perms::none);
  fs::permissions(root / "closed", fs::perms::none);
  if (FILE* f = std::fopen(locked.c_str(), "rb")) {
    std::fclose(f);
    GTEST_SKIP() << "permissions are not enforced for this user";
  }
  // The unreadable file and folder are passed over, and a missing root gives an empty list rather
  // than a failure.
  EXPECT_THAT(cited_files(root), ElementsAre("a.rs"));
  EXPECT_THAT(collect_citations(tmp_.path() / "missing"), IsEmpty());
}

}  // namespace
}  // namespace qel
