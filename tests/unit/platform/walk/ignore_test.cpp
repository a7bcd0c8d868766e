#include "platform/walk/ignore.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/testing.hpp"

namespace qel::walk {
namespace {

std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char e = s[++i];
    out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
  }
  return out;
}

std::string drop_dot_slashes(std::string s) {
  while (s.starts_with("./")) s.erase(0, 2);
  return s;
}

TEST(IgnoreFile, WalkerGitignoreVectors) {
  QEL_SKIP_WITHOUT_TESTDATA("gitignore/gitignore-cases.tsv");
  std::ifstream in(qel::testing::testdata_dir() / "gitignore" / "gitignore-cases.tsv", std::ios::binary);
  std::string row;
  std::getline(in, row);  // header
  int rows = 0;
  while (std::getline(in, row)) {
    std::vector<std::string> f;
    for (std::size_t pos = 0;;) {
      const std::size_t tab = row.find('\t', pos);
      f.push_back(row.substr(pos, tab - pos));
      if (tab == std::string::npos) break;
      pos = tab + 1;
    }
    ASSERT_EQ(f.size(), 7u) << row;
    ++rows;
    // The rows name paths the way the other walker's callers do: "./" in front, and sometimes
    // with the ignore file's own folder still in front.
    std::string root = drop_dot_slashes(unescape(f[1]));
    if (root == "." || root == "./") root.clear();
    std::string path = drop_dot_slashes(unescape(f[3]));
    if (!root.empty() && path.find('/') != std::string::npos && path.starts_with(root + "/")) {
      path.erase(0, root.size() + 1);
    }
    const auto file = IgnoreFile::parse(unescape(f[2]));
    const bool ignored = file.match(path, f[4] == "true") == Decision::Ignore;
    EXPECT_EQ(ignored, f[5] == "ignored") << f[0] << " (line " << f[6] << "): " << f[2] << " vs " << f[3];
  }
  EXPECT_GT(rows, 0) << "gitignore-cases.tsv not found under " << qel::testing::testdata_dir();
}

TEST(IgnoreFile, LinesAreReadLikeGit) {
  struct Case {
    std::string_view text;
    std::string_view path;
    bool is_dir;
    Decision want;
  };
  const Case cases[] = {
      {"# comment\n\n   \nfoo", "foo", false, Decision::Ignore},
      {"\xEF\xBB\xBF" "foo\r\n", "foo", false, Decision::Ignore},      // byte order mark, CRLF
      {"foo\r", "foo", false, Decision::Ignore},                       // a last line with CR
      {"foo  ", "foo", false, Decision::Ignore},                       // trailing spaces dropped
      {"foo\\ ", "foo ", false, Decision::Ignore},                      // an escaped one kept
      {"foo\\  ", "foo ", false, Decision::Ignore},                     // ... but not the run after it
      {"foo\\\\ ", "foo\\", false, Decision::Ignore},                   // escaped backslash, bare space
      {"foo\t", "foo\t", false, Decision::Ignore},                     // only spaces are trimmed
      {"\\#x\n\\!y", "#x", false, Decision::Ignore},
      {"*.log\n!keep.log", "keep.log", false, Decision::Include},
      {"!keep.log\n*.log", "keep.log", false, Decision::Ignore},        // the last match decides
      {"build/", "build", false, Decision::None},
      {"build/", "a/build", true, Decision::Ignore},
      {"/build", "a/build", false, Decision::None},                    // anchored to the file's folder
      {"a/build", "x/a/build", false, Decision::None},                 // a middle "/" anchors too
      {"doc/*.txt", "doc/x/y.txt", false, Decision::None},
      {"doc/**/*.txt", "doc/x/y.txt", false, Decision::Ignore},
      {"/", "x", true, Decision::None},                                // nothing left to match
      {"!", "x", false, Decision::None},
      {"[abc", "[abc", false, Decision::None},                         // unclosed set: matches nothing
      {"x[abc\n!x", "x", false, Decision::Include},                    // ... and spoils no other line
      {"*.html", "foo.HTML", false, Decision::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IgnoreFile::parse(c.text).match(c.path, c.is_dir), c.want)
        << ::testing::PrintToString(std::string(c.text)) << " vs " << c.path;
  }
}

TEST(IgnoreFile, KeepsLinesAndTheirNumbers) {
  const auto file = IgnoreFile::parse("# head\n*.o\n\n!/keep/\n");
  ASSERT_EQ(file.rules().size(), 2u);
  EXPECT_EQ(file.rules()[0].line, "*.o");
  EXPECT_EQ(file.rules()[0].line_number, 2u);
  EXPECT_EQ(file.rules()[1].line, "!/keep/");
  EXPECT_EQ(file.rules()[1].line_number, 4u);
  EXPECT_TRUE(file.rules()[1].include);
  EXPECT_TRUE(file.rules()[1].folders_only);
  EXPECT_FALSE(file.rules()[1].name_only);
}

// The rule that decides is the last that matches, and it tells where it was written: the file
// path is shared by the file's rules and outlives moves and copies of the file.
TEST(IgnoreFile, TheDecidingRuleNamesItsFileAndLine) {
  struct Case {
    std::string_view path;
    bool is_dir;
    std::size_t line;  // of the deciding rule; 0 for none
  };
  const std::string_view text = "*.log\n# note\n!keep.log\nbuild/\n/top.txt\n*.log\n";
  const Case cases[] = {
      {"a.log", false, 6},      // a later rule matching the same wins
      {"keep.log", false, 6},   // ... even over a re-include before it
      {"build", true, 4},
      {"build", false, 0},      // folders only
      {"top.txt", false, 5},
      {"sub/top.txt", false, 0},
      {"a.txt", false, 0},
  };
  auto parsed = IgnoreFile::parse(text, "/repo/.gitignore");
  const IgnoreFile moved = std::move(parsed);
  const IgnoreFile copy = moved;  // shares the path with `moved`
  for (const IgnoreFile* file : {&moved, &copy}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.path));
      const IgnoreRule* rule = file->matching_rule(c.path, c.is_dir);
      EXPECT_EQ(file->match(c.path, c.is_dir),
                rule == nullptr ? Decision::None : rule->include ? Decision::Include : Decision::Ignore);
      if (c.line == 0) {
        EXPECT_EQ(rule, nullptr);
        continue;
      }
      ASSERT_NE(rule, nullptr);
      EXPECT_EQ(rule->line_number, c.line);
      EXPECT_EQ(*rule->file, "/repo/.gitignore");
    }
  }
  EXPECT_EQ(moved.rules().front().file, moved.rules().back().file);
  EXPECT_EQ(*IgnoreFile::parse("x").rules().front().file, "");
}

}  // namespace
}  // namespace qel::walk
