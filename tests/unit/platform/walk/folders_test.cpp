#include "platform/walk/folders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/testing.hpp"

namespace qel::walk {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

std::vector<std::string> names(const Listing& listing) {
  std::vector<std::string> out;
  for (const auto& item : listing.items) out.emplace_back(listing.name(item));
  return out;
}

// A chain `depth` folders deep below `top`, named "c", each also holding a folder "s" with a file.
void make_chain(const fs::path& top, std::size_t depth) {
  fs::path level = top;
  for (std::size_t i = 0; i < depth; ++i) {
    fs::create_directories(level / "s");
    std::ofstream(level / "s" / "leaf").flush();
    level /= "c";
    fs::create_directory(level);
  }
}

// Down a chain three times as deep as the folders held, then back up: each folder the walk comes
// back to is the one it left (its path and identity), can be listed again whole, and opens the
// folder beside the chain, whether ".." led back to it or, coming out of a link, its path did.
TEST(FolderStack, ComingBackUpAChainLosesNoFolder) {
  constexpr std::size_t DEPTH = 3 * HELD_FOLDERS;
  struct Case {
    const char* name;
    const char* start;      // below the fixture
    const char* through;    // a link entered first, or nullptr
  };
  const Case cases[] = {
      {"a chain of folders", "chain", nullptr},
      {"a chain entered through a link", "top", "in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir t;
    make_chain(t.path() / "chain", DEPTH);
    t.write("top/s/leaf", "");
    fs::create_directory_symlink(t.path() / "chain", t.path() / "top/in");

    FolderStack folders;
    ASSERT_FALSE(folders.start(t.path() / c.start));
    std::string path = (t.path() / c.start).string() + "/";
    std::vector<std::string> paths = {path};
    std::vector<std::optional<FileId>> ids = {folders.id()};
    const auto descend = [&](const char* name) {
      ASSERT_FALSE(folders.enter(name, Links::Follow));
      path += std::string(name) + "/";
      paths.push_back(path);
      ids.push_back(folders.id());
    };
    if (c.through != nullptr) descend(c.through);
    for (std::size_t i = 0; i < DEPTH && !::testing::Test::HasFatalFailure(); ++i) descend("c");
    ASSERT_EQ(folders.depth(), paths.size());
    EXPECT_EQ(folders.path(), paths.back());

    Listing listing;
    while (folders.depth() > 1) {
      folders.leave();
      const std::size_t at = folders.depth() - 1;
      SCOPED_TRACE(at);
      EXPECT_EQ(folders.path(), paths[at]);
      EXPECT_EQ(folders.id(), ids[at]);
      ASSERT_TRUE(ids[at].has_value());
      ASSERT_FALSE(folders.list(listing));
      const auto listed = names(listing);
      EXPECT_THAT(listed, ::testing::Contains("s"));
      ASSERT_FALSE(folders.enter("s", Links::DontFollow));
      ASSERT_FALSE(folders.list(listing));
      EXPECT_THAT(names(listing), UnorderedElementsAre("leaf"));
      EXPECT_EQ(folders.status("leaf").type, FileType::File);
      folders.leave();
    }
  }
}

// What enter and status refuse, and why: the same as a path would be refused.
TEST(FolderStack, RefusesWhatAPathWouldNotReach) {
  testing::TempDir t;
  t.write("top/file", "x");
  t.mkdir("top/folder");
  fs::create_directory_symlink(t.path() / "top/folder", t.path() / "top/link");
  const auto innermost = testing::nested_folders(t.path() / "top", PATH_MAX);
  struct Case {
    const char* name;
    Links links;
    std::error_code want;
  };
  const Case cases[] = {
      {"folder", Links::DontFollow, {}},
      {"link", Links::Follow, {}},
      {"link", Links::DontFollow, std::make_error_code(std::errc::not_a_directory)},
      {"file", Links::Follow, std::make_error_code(std::errc::not_a_directory)},
      {"missing", Links::Follow, std::make_error_code(std::errc::no_such_file_or_directory)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FolderStack folders;
    ASSERT_FALSE(folders.start(t.path() / "top"));
    EXPECT_EQ(folders.enter(c.name, c.links), c.want);
    EXPECT_EQ(folders.depth(), c.want ? 1u : 2u);
  }

  // Followed through links, a status tells a folder by its identity.
  FolderStack folders;
  ASSERT_FALSE(folders.start(t.path() / "top"));
  const Status folder = folders.status("folder");
  const Status link = folders.status("link");
  EXPECT_EQ(link.type, FileType::Dir);
  EXPECT_EQ(link.id, folder.id);
  EXPECT_EQ(folders.status("missing").error, std::make_error_code(std::errc::no_such_file_or_directory));

  // The innermost of the nested folders has a path too long to resolve: listed, never reached.
  std::vector<std::string> chain;
  for (const auto& part : innermost.lexically_relative(t.path() / "top")) chain.push_back(part.string());
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) ASSERT_FALSE(folders.enter(chain[i], Links::DontFollow));
  const auto too_long = std::make_error_code(std::errc::filename_too_long);
  EXPECT_EQ(folders.status(chain.back()).error, too_long);
  EXPECT_EQ(folders.enter(chain.back(), Links::DontFollow), too_long);
  Listing listing;
  ASSERT_FALSE(folders.list(listing));
  EXPECT_THAT(names(listing), UnorderedElementsAre(chain.back()));
}

}  // namespace
}  // namespace qel::walk
