/*
 * Checks how decision records are gathered. collect_decisions_in_dir reads one folder without
 * descending and tags every record with the area it is given. collect_nested_decisions searches a
 * tree for folders named "decisions" and takes each record's area from the folder above. Both
 * report a missing start as an Io error naming it, and the nested walk must end despite folder
 * links that loop.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/repo/collect.hpp"
#include "support/testing.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;

// Only ".md" files directly in the folder count, and a leading "_" excludes one, so sub/b.md,
// _draft.md and note.txt are left out; each title comes from the "# " heading.
TEST(CollectDecisions, NoRecursionAndListingFailures) {
  testing::TempDir t;
  t.write("d/a.md", "# A\n");
  t.write("d/sub/b.md", "# B\n");
  t.write("d/_draft.md", "# draft\n");
  t.write("d/\xFF.md", "# Odd name\n");  // no suffix test, so a name that is not UTF-8 is taken
  t.write("d/note.txt", "# no\n");
  std::vector<Decision> out;
  ASSERT_TRUE(collect_decisions_in_dir(t.path() / "d", std::string("area"), out).has_value());
  std::vector<std::string> titles;
  for (const auto& d : out) {
    titles.push_back(d.title);
    EXPECT_EQ(d.area, "area");
  }
  EXPECT_THAT(titles, ::testing::UnorderedElementsAre("A", "Odd name"));

  // The unary plus turns each captureless lambda into a plain function pointer, so one loop runs
  // both collectors on a missing folder.
  for (auto* walk : {+[](const fs::path& p, std::vector<Decision>& o) { return collect_decisions_in_dir(p, {}, o); },
                     +[](const fs::path& p, std::vector<Decision>& o) { return collect_nested_decisions(p, o); }}) {
    auto r = walk(t.path() / "missing", out);
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(std::holds_alternative<CoreError::Io>(r.error().value));
    EXPECT_EQ(std::get<CoreError::Io>(r.error().value).path, t.path() / "missing");
  }
}

// A link back to top and a relative link to the parent both form loops; the record is still found
// once, under its real path, with area p.
TEST(CollectDecisions, NestedWalkEndsOnCycles) {
  testing::TempDir t;
  t.write("top/p/decisions/a.md", "# A\n");
  fs::create_directory_symlink(t.path() / "top", t.path() / "top/p/loop");
  fs::create_directory_symlink("..", t.path() / "top/p/up");
  std::vector<Decision> out;
  ASSERT_TRUE(collect_nested_decisions(t.path() / "top", out).has_value());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].path, t.path() / "top/p/decisions/a.md");
  EXPECT_EQ(out[0].area, "p");
}

// The area is the name of the folder holding "decisions": "top" for the first, "y" for the deeper
// one, and "unknown" for a name that is not UTF-8. Matching is case-sensitive, and a "decisions"
// folder inside another is not searched.
TEST(CollectDecisions, AreaIsTheParentFoldersName) {
  testing::TempDir t;
  t.write("top/decisions/a.md", "# A\n");
  t.write("top/x/y/decisions/b.md", "# B\n");
  t.write("top/\xFF/decisions/c.md", "# C\n");
  t.write("top/decisions/decisions/d.md", "# not searched\n");
  t.write("top/Decisions/e.md", "# not a record\n");
  t.write("top/Decisions/decisions/f.md", "# F\n");
  t.write("top/g.md", "# not a record\n");
  std::vector<Decision> out;
  ASSERT_TRUE(collect_nested_decisions(t.path() / "top", out).has_value());
  std::vector<std::pair<std::string, std::optional<std::string>>> got;
  for (const auto& d : out) got.emplace_back(d.title, d.area);
  EXPECT_THAT(got, ::testing::UnorderedElementsAre(::testing::Pair("A", "top"), ::testing::Pair("B", "y"),
                                                   ::testing::Pair("C", "unknown"), ::testing::Pair("F", "Decisions")));
}

}  // namespace
}  // namespace qel
