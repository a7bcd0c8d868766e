/*
 * Tests the walk that collects files whose names end with a given suffix, and the rule that
 * decides which markdown names are skipped. Each walk test builds a tree in a temporary folder and
 * runs the walk through `collect`, which turns the result into forward-slash strings relative to
 * that folder so expectations are plain text. The cases cover which names and folders are
 * selected, how symlinks and cycles are followed, the order in which files appear, and errors that
 * carry the path that failed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/repo/collect.hpp"
#include "support/testing.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAreArray;

// The collected paths relative to `dir`, in the order the walk gave them.
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& dir) {
  std::vector<std::string> out;
  // lexically_relative works on the text alone, and generic_string gives '/' separators, so
  // expectations match on any platform.
  for (const auto& p : paths) out.push_back(p.lexically_relative(dir).generic_string());
  return out;
}

std::vector<std::string> collect(const fs::path& dir, std::string_view suffix) {
  std::vector<fs::path> paths;
  auto r = collect_md_files_with_suffix(dir, suffix, paths);
  // EXPECT rather than ASSERT, so a failed walk still returns whatever paths it gathered and the
  // caller's check reports them too.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return relative(paths, dir);
}

TEST(IsSkippedMdFile, ReadmeInAnyAsciiCaseAndUnderscoreNames) {
  // Skipped names are readme in any ASCII case and any name starting with '_', even "_" alone;
  // only the last path component is tested.
  const std::pair<std::string, bool> cases[] = {
      {"readme.md", true},
      {"/r/docs/README.md", true},
      {"x/ReadMe.MD", true},  // the skip rule itself ignores the extension's case too
      {"_notes-specs.md", true},
      {"/r/_", true},
      {"readme.md.bak", false},
      {"xreadme.md", false},
      {"readme-specs.md", false},
      {"r\xC3\xA9" "adme.md", false},
      {".hidden-specs.md", false},
      {"_notes/x.md", false},   // only the file name counts
      {"_\xFF.md", false},      // not UTF-8: never skipped by this rule
      {"/", false},
      {"", false},
      {"a/..", false},
  };
  for (const auto& [path, skipped] : cases) {
    EXPECT_EQ(is_skipped_md_file(path), skipped) << path;
  }
}

TEST(CollectMdFiles, SelectionRules) {
  testing::TempDir t;
  const auto dir = t.mkdir("intent");
  // "y-specs.md" becomes a folder here, and only its inner file is expected, so a folder whose
  // name ends in the suffix is not itself collected.
  for (const char* name : {"a-specs.md", "README.md", "readme.md", "ReadMe.MD", "_notes-specs.md",
                           ".hidden-specs.md", "x-specs.MD", "x-specs.md.bak", "x.md", "-specs.md",
                           "readme-specs.md", "y-specs.md/in-specs.md", ".dot/h-specs.md", "_under/u-specs.md",
                           "a/b/c/deep-specs.md", "other-design.md"}) {
    t.write(std::string("intent/") + name, "");
  }
  t.write("elsewhere/target.md", "");
  // A link to a file is reported under the link's own name; the dangling link is neither collected
  // nor an error.
  fs::create_symlink(t.path() / "elsewhere/target.md", dir / "link-specs.md");
  fs::create_symlink(t.path() / "missing.md", dir / "dangling-specs.md");
  // far-specs.md is written after the folder link exists and is still found, because the link is
  // followed when the walk reaches it.
  fs::create_directory_symlink(t.path() / "elsewhere", dir / "linked");
  t.write("elsewhere/far-specs.md", "");

  // Left out are the readme variants, "_notes-specs.md", "x-specs.MD" (suffix matched
  // case-sensitively), ".bak" and "x.md"; "_under" and ".dot" folders are still entered, and
  // "-specs.md" counts although the suffix is the whole name.
  EXPECT_THAT(collect(dir, "-specs.md"),
              UnorderedElementsAreArray({"a-specs.md", ".hidden-specs.md", "-specs.md", "readme-specs.md",
                                         "y-specs.md/in-specs.md", ".dot/h-specs.md", "_under/u-specs.md",
                                         "a/b/c/deep-specs.md", "link-specs.md", "linked/far-specs.md"}));
  EXPECT_THAT(collect(dir, "-design.md"), UnorderedElementsAreArray({"other-design.md"}));
}

TEST(CollectMdFiles, ExtensionAndNameEncoding) {
  testing::TempDir t;
  const auto dir = t.mkdir("arrows");
  // Only a.md, ..md and b.c.md end with ".md" as an extension.
  for (const char* name : {"a.md", ".md", "..md", "b.c.md", "x.", "index.yaml", "\xFF.md"}) {
    t.write(std::string("arrows/") + name, "");
  }
  // ".md" has no extension; a name that is not UTF-8 cannot end with a suffix.
  EXPECT_THAT(collect(dir, ".md"), UnorderedElementsAreArray({"a.md", "..md", "b.c.md"}));
}

TEST(CollectMdFiles, FilesComeDepthFirstInTheFoldersListingPlace) {
  testing::TempDir t;
  const auto dir = t.mkdir("intent");
  for (const char* name : {"p/1-specs.md", "p/q/2-specs.md", "p/3-specs.md", "r-specs.md"}) {
    t.write(std::string("intent/") + name, "");
  }
  const auto got = collect(dir, "-specs.md");
  ASSERT_EQ(got.size(), 4u);
  // Whatever the listing order, everything below p stays together, and p/q's file sits in one piece.
  const auto pos = [&](std::string_view n) { return std::ranges::find(got, n) - got.begin(); };
  // Three files under p at positions spanning exactly 2 means no other file was placed between
  // them.
  const auto first_p = std::min({pos("p/1-specs.md"), pos("p/q/2-specs.md"), pos("p/3-specs.md")});
  const auto last_p = std::max({pos("p/1-specs.md"), pos("p/q/2-specs.md"), pos("p/3-specs.md")});
  EXPECT_EQ(last_p - first_p, 2);
}

TEST(CollectMdFiles, LinkCyclesEndAndAreWalkedOnce) {
  testing::TempDir t;
  const auto dir = t.mkdir("intent");
  t.write("intent/a/x-specs.md", "");
  t.mkdir("intent/b");
  fs::create_directory_symlink(dir, dir / "a" / "up");        // back to the top of the walk
  fs::create_directory_symlink(dir / "a", dir / "a" / "self");  // to its own folder
  fs::create_directory_symlink("../..", dir / "a" / "up2");   // two links in one folder
  // Both a/x-specs.md and b/to-a/x-specs.md are expected, so a folder reached by a second route is
  // walked again; only links back to a folder on the current descent are cut.
  fs::create_directory_symlink("../a", dir / "b" / "to-a");   // a sibling: no cycle, walked
  EXPECT_THAT(collect(dir, "-specs.md"), UnorderedElementsAreArray({"a/x-specs.md", "b/to-a/x-specs.md"}));
}

TEST(CollectMdFiles, AWalkStartedInsideALinkedCycleStillEnds) {
  testing::TempDir t;
  t.write("real/x-specs.md", "");
  fs::create_directory_symlink(t.path() / "real", t.path() / "via");
  fs::create_directory_symlink(t.path() / "via", t.path() / "real" / "back");
  // The start is named through a link; its canonical path must still guard the descent.
  EXPECT_THAT(collect(t.path() / "via", "-specs.md"), UnorderedElementsAreArray({"x-specs.md"}));
}

TEST(CollectMdFiles, MissingFolderFailsNamingIt) {
  testing::TempDir t;
  std::vector<fs::path> paths;
  const auto missing = t.path() / "intent";
  auto r = collect_md_files_with_suffix(missing, "-specs.md", paths);
  ASSERT_FALSE(r.has_value());
  const auto* io = std::get_if<CoreError::Io>(&r.error().value);
  ASSERT_NE(io, nullptr);
  // The error names the folder exactly as it was passed in.
  EXPECT_EQ(io->path, missing);
}

TEST(CollectMdFiles, SubFolderThatCannotBeListedFailsNamingIt) {
  testing::TempDir t;
  std::vector<fs::path> paths;
  const auto locked = t.write("intent/a/locked/x-specs.md", "").parent_path();
  t.write("intent/ok-specs.md", "");
  fs::permissions(locked, fs::perms::none);
  std::error_code ec;
  // Some users, such as root, can still list the folder, and then nothing can be tested.
  if (fs::directory_iterator(locked, ec); !ec) GTEST_SKIP() << "permissions do not stop this user listing a folder";
  // ok-specs.md is present, yet the whole call fails: an unlistable subfolder is not skipped.
  auto r = collect_md_files_with_suffix(t.path() / "intent", "-specs.md", paths);
  ASSERT_FALSE(r.has_value());
  const auto* io = std::get_if<CoreError::Io>(&r.error().value);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->path, locked);
}

}  // namespace
}  // namespace qel
