#include "server/documents.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/testing.hpp"

namespace qel::server {
namespace {

namespace fs = std::filesystem;

std::string uri(const fs::path& p) { return "file://" + p.generic_string(); }

// One file reached by several paths: a hard link, a link to it and a linked folder.
class FileLookupTest : public ::testing::Test {
 protected:
  FileLookupTest() {
    file = dir.write("real/a.md", "on disk");
    other = dir.write("real/b.md", "other");
    fs::create_hard_link(file, dir.path() / "hard.md");
    fs::create_symlink(file, dir.path() / "link.md");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "linked");
  }

  // The URI of the document the lookup finds for `path` under our URL `url`, or "" for none.
  std::string found(const fs::path& path, std::string_view url) {
    auto lookup = store.by_file();
    const auto doc = lookup.find_by_file(path, url);
    return doc ? *doc->uri : "";
  }

  qel::testing::TempDir dir;
  fs::path file, other;
  DocumentStore store;
};

TEST_F(FileLookupTest, FindsTheDocumentOfAFileUnderAnyOfItsNames) {
  struct Case {
    std::string_view name;
    std::vector<std::string> open;  // the URIs of the open documents
    std::string expected;           // the URI found for `file`, "" for none
  };
  const std::string ours = uri(file);
  const std::string escaped = "file://" + (dir.path() / "real").generic_string() + "/a%2Emd";
  const std::string hard = uri(dir.path() / "hard.md");
  const std::string link = uri(dir.path() / "link.md");
  const std::string linked = uri(dir.path() / "linked/a.md");
  const Case cases[] = {
      {"nothing open", {}, ""},
      {"open under our URL", {uri(other), ours}, ours},
      {"our URL before another name", {hard, ours}, ours},
      {"another spelling of the path", {uri(other), escaped}, escaped},
      {"a hard link", {uri(other), hard}, hard},
      {"a link to the file", {link}, link},
      {"through a linked folder", {"untitled:Untitled-1", linked}, linked},
      {"only other files", {uri(other), "untitled:Untitled-1", uri(dir.path() / "gone.md")}, ""},
  };
  for (const auto& c : cases) {
    for (const auto& doc : store.list()) store.remove(*doc->uri);
    for (const auto& name : c.open) store.upsert(name, "in editor", 1);
    EXPECT_EQ(found(file, ours), c.expected) << c.name;
  }
}

TEST_F(FileLookupTest, AMissingFileMatchesNoDocument) {
  const fs::path gone = dir.path() / "gone.md";
  store.upsert(uri(dir.path() / "also-gone.md"), "x", 1);
  store.upsert(uri(other), "x", 1);
  EXPECT_EQ(found(gone, uri(gone)), "");
  // Named by the very same path, it is still found.
  store.upsert(uri(gone), "x", 1);
  EXPECT_EQ(found(gone, "file:///elsewhere/gone.md"), uri(gone));
}

}  // namespace
}  // namespace qel::server
