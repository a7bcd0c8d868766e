/*
 * Checks find_repo_root, which climbs from a start path to the nearest folder holding
 * docs/arrows/index.yaml as a file. Starts may be folders, files, relative paths or paths with "."
 * and "..". Links in the start are resolved first, and an index that is a link counts when it
 * leads to a file. A start that does not exist fails as Io, and one with no index above it fails
 * as NotAQelRepo.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/repo/load.hpp"
#include "support/testing.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view INDEX = "docs/arrows/index.yaml";

TEST(FindRepoRoot, NearestAncestorHoldingTheIndex) {
  testing::TempDir t;
  const auto outer = t.path() / "outer";
  const auto inner = outer / "nested" / "inner";
  t.write("outer/docs/arrows/index.yaml", "schema_version: 2\n");
  t.write("outer/nested/inner/docs/arrows/index.yaml", "schema_version: 2\n");
  t.write("outer/nested/inner/docs/intent/auth/login-specs.md", "");
  t.write("outer/src/main.rs", "");
  t.mkdir("outer/fake/docs/arrows/index.yaml");  // a folder, not an index
  t.mkdir("outer/a/b/c/d");
  fs::create_directory_symlink(inner / "docs", t.path() / "link-to-inner-docs");
  // A relative start, taken against the current folder, must find the same root.
  const auto relative = fs::relative(outer / "a" / "b", fs::current_path());

  // The nearest index wins, so inner beats outer from within inner. A folder named index.yaml is
  // not an index, so starts in it or at it climb on to outer.
  const std::pair<fs::path, fs::path> cases[] = {
      {outer, outer},
      {outer / "a/b/c/d", outer},
      {outer / "src/main.rs", outer},
      {outer / "docs/arrows/index.yaml", outer},
      {outer / "a/b/c/d/../../.", outer},
      {relative, outer},
      {outer / "fake", outer},
      {outer / "fake/docs/arrows/index.yaml", outer},
      {inner, inner},
      {inner / "docs/intent/auth/login-specs.md", inner},
      {outer / "nested", outer},
      {t.path() / "link-to-inner-docs/intent", inner},  // links resolved before walking up
  };
  for (const auto& [start, root] : cases) {
    auto r = find_repo_root(start);
    ASSERT_TRUE(r.has_value()) << start << ": " << r.error().message();
    EXPECT_EQ(*r, root) << start;
  }
}

TEST(FindRepoRoot, IndexLinksAreFollowed) {
  testing::TempDir t;
  const auto target = t.write("elsewhere/index.yaml", "");
  t.mkdir("outer/docs/arrows");
  t.write("outer/docs/arrows/index.yaml", "");
  t.mkdir("outer/linked/docs/arrows");
  fs::create_symlink(target, t.path() / "outer/linked" / INDEX);
  t.mkdir("outer/dangling/docs/arrows");
  fs::create_symlink(t.path() / "nowhere.yaml", t.path() / "outer/dangling" / INDEX);
  t.mkdir("outer/gone/docs/arrows");  // an index removed from an inner repository
  t.mkdir("outer/device/docs/arrows");
  fs::create_symlink("/dev/zero", t.path() / "outer/device" / INDEX);

  // A link to a real file counts as an index. A dangling link, a removed index and a link to a
  // device do not, so the climb goes on to outer.
  const std::pair<fs::path, fs::path> cases[] = {
      {t.path() / "outer/linked", t.path() / "outer/linked"},
      {t.path() / "outer/dangling", t.path() / "outer"},
      {t.path() / "outer/gone", t.path() / "outer"},
      {t.path() / "outer/device", t.path() / "outer"},
  };
  for (const auto& [start, root] : cases) {
    auto r = find_repo_root(start);
    ASSERT_TRUE(r.has_value()) << start << ": " << r.error().message();
    EXPECT_EQ(*r, root) << start;
  }
}

TEST(FindRepoRoot, Failures) {
  testing::TempDir t;
  t.mkdir("plain/x");

  // A start that does not exist is named exactly as the caller passed it.
  for (const fs::path& start : {fs::path("no/such/path"), t.path() / "plain/../missing"}) {
    auto r = find_repo_root(start);
    ASSERT_FALSE(r.has_value());
    const auto* io = std::get_if<CoreError::Io>(&r.error().value);
    ASSERT_NE(io, nullptr) << r.error().message();
    // native() compares the text byte for byte, so the ".." and the relative form must survive in
    // the error.
    EXPECT_EQ(io->path.native(), start.native());
  }

  // Outside any repository the canonical start is named.
  auto r = find_repo_root(t.path() / "plain/x/.././x");
  ASSERT_FALSE(r.has_value());
  const auto* none = std::get_if<CoreError::NotAQelRepo>(&r.error().value);
  ASSERT_NE(none, nullptr) << r.error().message();
  // plain/x/.././x resolves to plain/x.
  EXPECT_EQ(none->start, t.path() / "plain/x");
}

}  // namespace
}  // namespace qel
