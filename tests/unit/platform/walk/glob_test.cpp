/*
 * Checks Glob in path mode, where wildcards stop at "/", and in plain mode, first against a table
 * of git's wildmatch cases and then against hand cases. The hand cases cover the simple pattern
 * shapes that could be matched by a shortcut. Each pattern is compiled once per mode and then
 * asked whether it matches a single text.
 */
#include "platform/walk/glob.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/testing.hpp"

namespace qel::walk {
namespace {

struct WildmatchRow {
  std::string pattern, text;
  bool with_slash_rule;     // git's WM_PATHNAME: "*", "?" and sets never match "/"
  bool without_slash_rule;  // flags 0
  std::string line;
};

// git's own wildmatch cases. Fields are raw bytes split on tabs only, never trimmed.
std::vector<WildmatchRow> wildmatch_rows() {
  // A missing file leaves the stream failed, which yields no rows; the test's ASSERT then reports
  // that.
  std::ifstream in(qel::testing::testdata_dir() / "gitignore" / "wildmatch.tsv", std::ios::binary);
  std::vector<WildmatchRow> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    for (std::size_t pos = 0;;) {
      const std::size_t tab = line.find('\t', pos);
      // When no tab follows, tab - pos exceeds the remaining length, so substr takes the rest of
      // the line as the last field.
      f.push_back(line.substr(pos, tab - pos));
      if (tab == std::string::npos) break;
      pos = tab + 1;
    }
    // Only rows with at least 12 fields are used. Column 2 gives the path-mode result, column 4
    // the plain-mode result, and column 11 the label shown in messages.
    if (f.size() < 12) continue;
    rows.push_back(WildmatchRow{f[0], f[1], f[2] == "1", f[4] == "1", f[11]});
  }
  return rows;
}

TEST(Glob, GitWildmatchVectors) {
  QEL_SKIP_WITHOUT_TESTDATA("gitignore/wildmatch.tsv");
  const auto rows = wildmatch_rows();
  ASSERT_FALSE(rows.empty()) << "wildmatch.tsv not found under " << qel::testing::testdata_dir();
  for (const auto& r : rows) {
    EXPECT_EQ(Glob(r.pattern, Glob::Mode::Path).matches(r.text), r.with_slash_rule)
        << "line " << r.line << ": '" << r.pattern << "' vs '" << r.text << "' (path mode)";
    EXPECT_EQ(Glob(r.pattern, Glob::Mode::Plain).matches(r.text), r.without_slash_rule)
        << "line " << r.line << ": '" << r.pattern << "' vs '" << r.text << "' (plain mode)";
  }
}

// The shortcut shapes (a name, "*.ext", "name*") must keep the rule that "*" stops at "/".
TEST(Glob, ShortcutShapesKeepTheSlashRule) {
  struct Case {
    const char* pattern;
    const char* text;
    bool path, plain;
  };
  const Case cases[] = {
      {"*.rs", "main.rs", true, true},   {"*.rs", "src/main.rs", false, true},
      {"build*", "build-x", true, true}, {"build*", "build/x", false, true},
      {"*", "", true, true},             {"*", "a/b", false, true},
      {"a/b", "a/b", true, true},        {"a\\/b", "a/b", true, true},
      {"a/b", "a/bc", false, false},     {"*.rs", ".rs", true, true},
      {"a/**", "a/b/c", true, true},     {"**/b/**/d", "b/d", true, false},
      {"**/b/**/d", "x/b/y/z/d", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Glob(c.pattern, Glob::Mode::Path).matches(c.text), c.path) << c.pattern << " vs " << c.text;
    EXPECT_EQ(Glob(c.pattern, Glob::Mode::Plain).matches(c.text), c.plain) << c.pattern << " vs " << c.text;
  }
}

}  // namespace
}  // namespace qel::walk
