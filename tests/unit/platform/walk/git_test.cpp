/*
 * Checks how exclude_file finds a repository's info/exclude file. A .git folder is used directly.
 * A .git file is followed through its "gitdir:" line, which may be absolute or relative to the
 * repository and tolerates a tab and CRLF, and then through a non-empty commondir. A .git file
 * without a gitdir line yields nothing.
 */
#include "platform/walk/git.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/testing.hpp"

namespace qel::walk {
namespace {

namespace fs = std::filesystem;

TEST(ExcludeFile, FollowsGitdirAndCommondir) {
  struct Case {
    const char* name;
    const char* git_file;   // the text of repo/.git; nullptr when it is a folder
    const char* commondir;  // the text of gitdir/commondir; nullptr for none
    std::optional<std::string> want;  // below the fixture
  };
  const Case cases[] = {
      {"git folder", nullptr, nullptr, "repo/.git/info/exclude"},
      {"gitdir, absolute", "gitdir: @/gitdir\n", nullptr, "gitdir/info/exclude"},
      {"gitdir, relative, CRLF", "gitdir:\t../gitdir\r\n", nullptr, "repo/../gitdir/info/exclude"},
      {"gitdir of a linked worktree", "gitdir: @/gitdir\n", "../common\n", "gitdir/../common/info/exclude"},
      {"empty commondir", "gitdir: @/gitdir\n", "\n", "gitdir/info/exclude"},
      {"no gitdir line", "worktree: x\n", nullptr, std::nullopt},
      {"empty .git file", "", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel::testing::TempDir dir;
    const auto repo = dir.mkdir("repo");
    const std::string top = dir.path().string();
    if (c.git_file != nullptr) {
      std::string text = c.git_file;
      // '@' stands for the fixture folder, so an "absolute" gitdir points at a real folder inside
      // the temporary tree.
      if (const auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, top);
      dir.write("repo/.git", text);
    } else {
      dir.mkdir("repo/.git");
    }
    if (c.commondir != nullptr) dir.write("gitdir/commondir", c.commondir);
    const auto got = exclude_file(repo, c.git_file != nullptr);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      // Both sides are normalised because a relative gitdir leaves forms such as repo/../gitdir in
      // the returned path.
      EXPECT_EQ(got->lexically_normal(), (dir.path() / *c.want).lexically_normal());
    }
  }
}

}  // namespace
}  // namespace qel::walk
