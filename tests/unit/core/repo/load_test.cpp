/*
 * Checks load_repository from start to snapshot. It finds the root as find_repo_root does, reads
 * the index and its schema version, and collects spec files, design documents, arrow documents,
 * decision records and source citations. The tests pin which files each list selects and its
 * order, and how links, cycles, deep chains and unreadable entries are handled. They also pin
 * which error returns when several steps would fail. make_repo builds each tree under a temporary
 * folder with an index declaring schema version 2, and relative_paths turns records into
 * root-relative paths for comparison.
 */
#include "core/repo/load.hpp"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/repo/collect.hpp"
#include "support/testing.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view INDEX = "docs/arrows/index.yaml";
constexpr std::string_view GOOD_INDEX = "schema_version: 2\n";

// A file to create, its path relative to the repository root.
struct File {
  std::string path;
  std::string content;
};

// A repository with a good index and `files` below its root.
fs::path make_repo(const testing::TempDir& t, const std::vector<File>& files) {
  // The root is always repo inside the temporary folder, so one TempDir holds one repository.
  const auto root = t.mkdir("repo");
  t.write(std::string("repo/") + std::string(INDEX), GOOD_INDEX);
  for (const auto& f : files) t.write("repo/" + f.path, f.content);
  return root;
}

// Works for any record with a path member; generic_string gives "/" separators whatever the
// platform.
template <class Record>
std::vector<std::string> relative_paths(const std::vector<Record>& records, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.path.lexically_relative(root).generic_string());
  return out;
}

TEST(LoadRepository, RootWithOnlyTheIndexHasEmptyListsAndTheTreesCitations) {
  testing::TempDir t;
  const auto root = make_repo(t, {{"src/main.rs", "fn main() {}\n// @spec AUTH-1\n"}});
  for (const auto& start : {root, root / "src" / "main.rs", root / "docs" / "arrows"}) {
    auto snap = load_repository(start);
    ASSERT_TRUE(snap.has_value()) << snap.error().message();
    EXPECT_EQ(snap->root, root);
    EXPECT_EQ(snap->index.schema_version, 2u);
    EXPECT_TRUE(snap->spec_files.empty());
    EXPECT_TRUE(snap->design_docs.empty());
    EXPECT_TRUE(snap->arrow_docs.empty());
    EXPECT_TRUE(snap->decisions.empty());
    ASSERT_EQ(snap->citations.size(), 1u);
    EXPECT_EQ(*snap->citations[0].path, root / "src" / "main.rs");
    EXPECT_EQ(snap->citations[0].line, 2u);
  }
}

// Spec files are the "-specs.md" files below docs/intent, hidden names included and "_" names
// excluded, even inside a folder named like a spec file. They are sorted element by element, so
// "a" sorts before "a-b" though "/" is greater than "-" as a byte. The ".bak" file and the "_"
// file are never read.
TEST(LoadRepository, ListsAreSelectedAndInPathOrder) {
  testing::TempDir t;
  const auto root = make_repo(
      t, {
             // Created in an order that differs from path order.
             {"docs/intent/b/x-specs.md", "- [x] **B-1**: b\n"},
             {"docs/intent/a-b/y-specs.md", "- [ ] **AB-1**: ab\n"},
             {"docs/intent/a/z-specs.md", "- [ ] **AZ-1**: az\n"},
             {"docs/intent/a/y-specs.md", "- [D] **AY-1**: ay\n"},
             {"docs/intent/_draft-specs.md", "- [ ] **AUTH--**: never read\n"},
             {"docs/intent/README.md", ""},
             {"docs/intent/.hidden-specs.md", "- [ ] **H-1**: hidden\n"},
             {"docs/intent/x-specs.md.bak", "\xFF"},
             {"docs/intent/y-specs.md/inner-specs.md", "- [ ] **IN-1**: inner\n"},
             {"docs/intent/auth-design.md", "# Auth\n"},
             {"docs/intent/a/auth-design.md", "# Auth\n"},
             {"docs/arrows/auth.md", "## References\n### HLD\n- docs/hld.md\n"},
             {"docs/arrows/README.md", "\xFF"},
             {"docs/arrows/sub/x.md", ""},
         });
  auto snap = load_repository(root);
  ASSERT_TRUE(snap.has_value()) << snap.error().message();
  EXPECT_THAT(relative_paths(snap->spec_files, root),
              ::testing::ElementsAre("docs/intent/.hidden-specs.md", "docs/intent/a/y-specs.md",
                                     "docs/intent/a/z-specs.md", "docs/intent/a-b/y-specs.md",
                                     "docs/intent/b/x-specs.md", "docs/intent/y-specs.md/inner-specs.md"));
  // Index 1 is a/y-specs.md, whose "[D]" box still gives an entry.
  ASSERT_EQ(snap->spec_files[1].entries.size(), 1u);
  EXPECT_EQ(snap->spec_files[1].entries[0].id.text(), "AY-1");
  EXPECT_THAT(relative_paths(snap->design_docs, root),
              ::testing::ElementsAre("docs/intent/a/auth-design.md", "docs/intent/auth-design.md"));
  // Arrow documents are the ".md" files below docs/arrows, subfolders included, with README.md
  // left unread.
  EXPECT_THAT(relative_paths(snap->arrow_docs, root),
              ::testing::ElementsAre("docs/arrows/auth.md", "docs/arrows/sub/x.md"));
  // The HLD list under References gives the arrow document's hld_refs.
  EXPECT_THAT(snap->arrow_docs[0].hld_refs, ::testing::ElementsAre("docs/hld.md"));
}

// Records directly in docs/decisions have no area, and README.md there is skipped. Below
// docs/intent each "decisions" folder gives its parent's name as area, and folders below a
// "decisions" folder are not read.
TEST(LoadRepository, DecisionRecordsAndTheirAreas) {
  testing::TempDir t;
  const auto root = make_repo(t, {
                                     {"docs/decisions/x.md", "# Top\n"},
                                     {"docs/decisions/sub/u.md", "# not read\n"},
                                     {"docs/decisions/README.md", "# skipped\n"},
                                     {"docs/intent/decisions/y.md", "# Intent\n"},
                                     {"docs/intent/a/b/decisions/z.md", "# B\n"},
                                     {"docs/intent/a/decisions/sub/w.md", "# not read\n"},
                                     {"docs/intent/a/decisions/decisions/v.md", "# not read\n"},
                                     {"docs/intent/Decisions/decisions/k.md", "# Capital\n"},
                                     {"docs/intent/Decisions/j.md", "# not a record\n"},
                                     {"docs/intent/direct.md", "# not a record\n"},
                                     {"docs/intent/\xFF/decisions/n.md", "# No name\n"},
                                 });
  auto snap = load_repository(root);
  ASSERT_TRUE(snap.has_value()) << snap.error().message();
  struct Expected {
    std::string path, title;
    std::optional<std::string> area;
  };
  // docs/decisions first ("decisions" < "intent"), then the nested ones, each in path order.
  const std::vector<Expected> expected{
      {"docs/decisions/x.md", "Top", std::nullopt},
      {"docs/intent/Decisions/decisions/k.md", "Capital", "Decisions"},
      {"docs/intent/a/b/decisions/z.md", "B", "b"},
      {"docs/intent/decisions/y.md", "Intent", "intent"},
      {"docs/intent/\xFF/decisions/n.md", "No name", "unknown"},
  };
  ASSERT_EQ(snap->decisions.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& d = snap->decisions[i];
    EXPECT_EQ(d.path, root / expected[i].path) << i;
    EXPECT_EQ(d.title, expected[i].title) << i;
    EXPECT_EQ(d.area, expected[i].area) << i;
  }
}

TEST(LoadRepository, LayoutFoldersThatAreNotFoldersCountAsEmpty) {
  testing::TempDir t;
  // Files standing where docs/intent and docs/decisions should be give empty lists, not a failure.
  const auto root = make_repo(t, {{"docs/intent", "a file"}, {"docs/decisions", "a file"}});
  auto snap = load_repository(root);
  ASSERT_TRUE(snap.has_value()) << snap.error().message();
  EXPECT_TRUE(snap->spec_files.empty());
  EXPECT_TRUE(snap->decisions.empty());

  // A link to a folder is a folder, and the paths keep the link's name.
  testing::TempDir u;
  const auto other = make_repo(u, {});
  u.write("elsewhere/auth-specs.md", "- [ ] **AUTH-1**: a\n");
  u.write("elsewhere/decisions/d.md", "# D\n");
  fs::create_directory_symlink(u.path() / "elsewhere", other / "docs" / "intent");
  snap = load_repository(other);
  ASSERT_TRUE(snap.has_value()) << snap.error().message();
  EXPECT_THAT(relative_paths(snap->spec_files, other), ::testing::ElementsAre("docs/intent/auth-specs.md"));
  EXPECT_THAT(relative_paths(snap->decisions, other), ::testing::ElementsAre("docs/intent/decisions/d.md"));
  // The decisions folder sits in the link named intent, so the area is "intent".
  EXPECT_EQ(snap->decisions[0].area, "intent");
}

TEST(LoadRepository, LinkCyclesEnd) {
  testing::TempDir t;
  // Links back to intent, to a parent, to the same folder and from a subfolder up to arrows all
  // loop; each file is still listed once, under its path without links.
  const auto root = make_repo(t, {{"docs/intent/a/x-specs.md", "- [ ] **X-1**: x\n"},
                                  {"docs/intent/a/decisions/d.md", "# D\n"},
                                  {"docs/arrows/n.md", ""}});
  const auto intent = root / "docs" / "intent";
  fs::create_directory_symlink(intent, intent / "a" / "loop");
  fs::create_directory_symlink("..", intent / "a" / "up");
  fs::create_directory_symlink(".", root / "docs" / "arrows" / "self");
  fs::create_directories(root / "docs" / "arrows" / "sub");
  fs::create_directory_symlink(root / "docs" / "arrows", root / "docs" / "arrows" / "sub" / "top");
  auto snap = load_repository(root);
  ASSERT_TRUE(snap.has_value()) << snap.error().message();
  EXPECT_THAT(relative_paths(snap->spec_files, root), ::testing::ElementsAre("docs/intent/a/x-specs.md"));
  EXPECT_THAT(relative_paths(snap->decisions, root), ::testing::ElementsAre("docs/intent/a/decisions/d.md"));
  EXPECT_THAT(relative_paths(snap->arrow_docs, root), ::testing::ElementsAre("docs/arrows/n.md"));
}

// A chain of folders far deeper than a walk keeps open at once, each link of it holding a leaf
// folder beside the next link: every walk reaches the bottom and every leaf, whether the system
// lists a leaf before or after the rest of the chain, so coming back up the chain loses nothing.
// With two links back to the chain's top, in its middle and at its bottom, the walks see the
// cycles and leave them, and the result is the same.
TEST(LoadRepository, DeepChainsOfFoldersLoadWholeAndTheirCyclesEnd) {
  constexpr int DEPTH = 300;
  for (const bool links : {false, true}) {
    SCOPED_TRACE(links ? "with links to the top" : "without links");
    testing::TempDir t;
    const auto root = make_repo(t, {});
    std::vector<std::string> specs, decisions;
    fs::path level = root / "docs/intent/d";
    std::string relative = "docs/intent/d";
    for (int i = 0; i < DEPTH; ++i) {
      const std::string n = std::to_string(i);
      // Each level's leaf holds a spec file and a source file citing that level's id, so a missed
      // leaf shows in both lists.
      t.write("repo/" + relative + "/e/e" + n + "-specs.md", "- [ ] **E-" + n + "**: leaf\n");
      t.write("repo/" + relative + "/e/c.rs", "// @spec E-" + n + "\n");
      specs.push_back(relative + "/e/e" + n + "-specs.md");
      if (i + 1 < DEPTH) relative += "/d";
    }
    // One decision sits at the bottom level, so its area is "d".
    t.write("repo/" + relative + "/decisions/r.md", "# R\n");
    decisions.push_back(relative + "/decisions/r.md");
    if (links) {
      std::string middle = "docs/intent/d";
      // middle reaches 150 levels of "d", so one link sits halfway down the chain and the other at
      // its bottom, both pointing at the top.
      for (int i = 1; i < DEPTH / 2; ++i) middle += "/d";
      fs::create_directory_symlink(root / "docs/intent/d", root / middle / "t");
      fs::create_directory_symlink(root / "docs/intent/d", root / relative / "t");
    }
    auto snap = load_repository(root);
    ASSERT_TRUE(snap.has_value()) << snap.error().message();
    // The load returns spec files in path order, so the expected list is sorted to match.
    std::ranges::sort(specs);
    EXPECT_EQ(relative_paths(snap->spec_files, root), specs);
    EXPECT_EQ(relative_paths(snap->decisions, root), decisions);
    ASSERT_EQ(snap->decisions.size(), 1u);
    EXPECT_EQ(snap->decisions[0].area, "d");
    // One citation per level: the links must not make any c.rs count twice.
    EXPECT_EQ(snap->citations.size(), static_cast<std::size_t>(DEPTH));
  }
}

// An entry whose metadata cannot be read is neither file nor folder, in all three walks: a folder
// whose path is too long to resolve is passed over below docs/intent (spec files, design
// documents, decisions) and docs/arrows, and so is what it holds. The citation walk passes it
// over too.
TEST(LoadRepository, FoldersWhosePathsAreTooLongToResolveArePassedOver) {
  testing::TempDir t;
  const auto root = make_repo(t, {{"docs/intent/a-specs.md", "- [ ] **A-1**: a\n"},
                                  {"docs/intent/deep/decisions/d.md", "# D\n"},
                                  {"docs/arrows/deep/n.md", "# N\n"},
                                  {"src/a.rs", "// @spec A-1\n"}});
  for (const char* below : {"docs/intent", "docs/intent/deep", "docs/arrows", "docs/arrows/deep", "src"}) {
    const auto innermost = testing::nested_folders(root / below, 4096);
    // The deepest folder's status must fail with filename_too_long while its parent's does not, so
    // the case under test really arises.
    ASSERT_NE(fs::status(innermost.parent_path()).type(), fs::file_type::none);
    std::error_code ec;
    (void)fs::status(innermost, ec);
    ASSERT_EQ(ec, std::errc::filename_too_long);
  }
  auto snap = load_repository(root);
  ASSERT_TRUE(snap.has_value()) << snap.error().message();
  EXPECT_THAT(relative_paths(snap->spec_files, root), ::testing::ElementsAre("docs/intent/a-specs.md"));
  EXPECT_THAT(relative_paths(snap->decisions, root), ::testing::ElementsAre("docs/intent/deep/decisions/d.md"));
  EXPECT_THAT(relative_paths(snap->arrow_docs, root), ::testing::ElementsAre("docs/arrows/deep/n.md"));
  EXPECT_EQ(snap->citations.size(), 1u);
}

// A folder this user may list but not search: its entries are named, but their metadata cannot be
// read, so they are passed over, folders and files alike. Root may search any folder, so as root
// the load runs in a child process as the unprivileged user "nobody".
TEST(LoadRepository, EntriesOfAFolderThatCannotBeSearchedArePassedOver) {
  testing::TempDir t;
  const auto root = make_repo(t, {{"docs/intent/a-specs.md", "- [ ] **A-1**: a\n"},
                                  {"docs/intent/closed/x-specs.md", "- [ ] **X-1**: x\n"},
                                  {"docs/intent/closed/sub/y-specs.md", "- [ ] **Y-1**: y\n"},
                                  {"docs/intent/closed/decisions/d.md", "# D\n"},
                                  {"docs/arrows/closed/n.md", "# N\n"},
                                  {"docs/arrows/closed/sub/m.md", "# M\n"}});
  for (const char* closed : {"docs/intent/closed", "docs/arrows/closed"}) {
    // Read permission without execute lets the folder be listed but not searched.
    fs::permissions(root / closed, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  // True when this user can read metadata inside a closed folder, in which case the test could
  // show nothing.
  const auto searchable = [&root] {
    std::error_code ec;
    (void)fs::status(root / "docs/intent/closed/sub", ec);
    return !ec;
  };
  // What the load gave, as a code for the child's exit status.
  const auto load = [&root] {
    auto snap = load_repository(root);
    if (!snap) {
      std::fprintf(stderr, "%s\n", snap.error().message().c_str());
      return 1;
    }
    // Only a-specs.md may appear; everything else sits inside a closed folder.
    const bool as_expected = relative_paths(snap->spec_files, root) == std::vector<std::string>{"docs/intent/a-specs.md"} &&
                             snap->design_docs.empty() && snap->arrow_docs.empty() && snap->decisions.empty();
    return as_expected ? 0 : 2;
  };
  // As an ordinary user the load runs here, unless permissions do not stop the search.
  if (::geteuid() != 0) {
    if (searchable()) GTEST_SKIP() << "permissions do not stop this user searching a folder";
    EXPECT_EQ(load(), 0);
    return;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Nothing may escape into the test framework's copy in this process.
    constexpr uid_t NOBODY = 65534;
    try {
      // Groups are dropped before the user, since after setuid the process can no longer change
      // them. Exit code 77 means dropping failed or the folder is still searchable.
      if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0 || searchable()) ::_exit(77);
      ::_exit(load());
    } catch (...) {
      ::_exit(3);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 77 is the child's code for a test that cannot run here.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot act as an unprivileged user here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the load failed; 2: it read what it should have passed over; 3: it threw";
}

// A spec file that defines an id of many groups loads, and an LLD line padded with blanks gives
// its path, trimmed.
TEST(LoadRepository, LongIdsAndPaddedLldLines) {
  std::string id = "A";
  // 1600 groups give a 3201-byte id.
  for (int i = 0; i < 1600; ++i) id += "-1";
  // The 5000 blanks sit between "a" and "b", so they stay in the path whole.
  const std::string lld = "a" + std::string(5000, ' ') + "b";
  testing::TempDir t;
  const auto root = make_repo(t, {{"docs/intent/a-specs.md", "- [ ] **" + id + "**: long\n**LLD**: " + lld + "\n"},
                                  {"src/a.rs", "\u00e9 @spec AUTH-1 " + id + " AUTH-2\n"}});
  auto snap = load_repository(root);
  ASSERT_TRUE(snap.has_value()) << snap.error().message();
  ASSERT_EQ(snap->spec_files.size(), 1u);
  ASSERT_EQ(snap->spec_files[0].entries.size(), 1u);
  EXPECT_EQ(snap->spec_files[0].entries[0].id.str(), id);
  EXPECT_EQ(snap->spec_files[0].lld, fs::path(lld));
  std::vector<std::string> cited;
  for (const auto& c : snap->citations) cited.push_back(c.spec_id.str());
  // Citations keep their order on the line, with the long id between its neighbours, after a
  // two-byte "é".
  EXPECT_EQ(cited, (std::vector<std::string>{"AUTH-1", id, "AUTH-2"}));
}

TEST(LoadRepository, TheFirstFailureInStepOrderIsReturned) {
  enum class Kind { Io, Yaml, Markdown, Schema };
  struct Case {
    const char* name;
    std::vector<File> files;
    Kind kind;
    std::string path;  // relative to the root
  };
  const std::string bad_spec = "- [ ] **AUTH-1**: ok\n- [ ] **AUTH-X**: no digit\n";
  const std::string not_utf8 = "\xFF\xFE";
  // Each case puts two faults in one tree and expects the earlier step's. A quoted "2" fails as
  // YAML at the index before any schema check, while schema 3 fails before the bad spec file is
  // read. a/y-specs.md is read before b/x-specs.md, and then come design documents, arrow
  // documents, docs/decisions and nested decisions.
  const Case cases[] = {
      {"index that does not parse", {{std::string(INDEX), "schema_version: \"2\"\n"}, {"docs/intent/a-specs.md", bad_spec}},
       Kind::Yaml, std::string(INDEX)},
      {"schema before spec files", {{std::string(INDEX), "schema_version: 3\n"}, {"docs/intent/a-specs.md", bad_spec}},
       Kind::Schema, ""},
      {"spec files in path order", {{"docs/intent/b/x-specs.md", bad_spec}, {"docs/intent/a/y-specs.md", not_utf8}},
       Kind::Io, "docs/intent/a/y-specs.md"},
      {"spec line without digit", {{"docs/intent/b/x-specs.md", bad_spec}}, Kind::Markdown,
       "docs/intent/b/x-specs.md"},
      {"spec files before design documents",
       {{"docs/intent/z-specs.md", bad_spec}, {"docs/intent/a-design.md", not_utf8}}, Kind::Markdown,
       "docs/intent/z-specs.md"},
      {"design documents before arrow documents",
       {{"docs/intent/z-design.md", not_utf8}, {"docs/arrows/a.md", not_utf8}}, Kind::Io, "docs/intent/z-design.md"},
      {"arrow documents before decisions",
       {{"docs/arrows/z.md", not_utf8}, {"docs/decisions/a.md", not_utf8}}, Kind::Io, "docs/arrows/z.md"},
      {"top decisions before nested ones",
       {{"docs/decisions/z.md", not_utf8}, {"docs/intent/decisions/a.md", not_utf8}}, Kind::Io,
       "docs/decisions/z.md"},
      {"nested decision", {{"docs/intent/p/decisions/a.md", not_utf8}}, Kind::Io, "docs/intent/p/decisions/a.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir t;
    const auto root = make_repo(t, c.files);
    auto r = load_repository(root);
    ASSERT_FALSE(r.has_value());
    const auto& e = r.error().value;
    switch (c.kind) {
      case Kind::Io:
        ASSERT_TRUE(std::holds_alternative<CoreError::Io>(e)) << r.error().message();
        EXPECT_EQ(std::get<CoreError::Io>(e).path, root / c.path);
        // The Io message names the absolute path and the UTF-8 failure word for word.
        EXPECT_EQ(r.error().message(), "io error at " + (root / c.path).string() + ": stream did not contain valid UTF-8");
        break;
      case Kind::Yaml:
        ASSERT_TRUE(std::holds_alternative<CoreError::Yaml>(e)) << r.error().message();
        EXPECT_EQ(std::get<CoreError::Yaml>(e).path, root / c.path);
        break;
      case Kind::Markdown:
        ASSERT_TRUE(std::holds_alternative<CoreError::Markdown>(e)) << r.error().message();
        EXPECT_EQ(std::get<CoreError::Markdown>(e).path, root / c.path);
        EXPECT_EQ(std::get<CoreError::Markdown>(e).line, 2u);
        break;
      case Kind::Schema:
        EXPECT_EQ(r.error().message(), "schema_version 3 is not supported (supported: [2])");
        break;
    }
  }
}

TEST(LoadRepository, DiscoveryFailuresComeFirst) {
  testing::TempDir t;
  // A start that does not exist fails as Io with the path as given, and a folder named index.yaml
  // leaves the tree no repository, before anything is loaded.
  auto r = load_repository("no/such/start");
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(std::holds_alternative<CoreError::Io>(r.error().value));
  EXPECT_EQ(std::get<CoreError::Io>(r.error().value).path, fs::path("no/such/start"));

  t.mkdir("plain/docs/arrows/index.yaml");
  r = load_repository(t.path() / "plain");
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(std::holds_alternative<CoreError::NotAQelRepo>(r.error().value)) << r.error().message();
  EXPECT_EQ(std::get<CoreError::NotAQelRepo>(r.error().value).start, t.path() / "plain");
}

}  // namespace
}  // namespace qel
