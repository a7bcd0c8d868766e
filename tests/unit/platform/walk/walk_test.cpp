/*
 * Tests a directory walker that lists what lies below a root, depth first. It leaves out hidden
 * names and anything that .ignore, .gitignore, git's exclude file or a global ignore file rules
 * out. It also tests the lookup of the global ignore file and the file reader those rules are read
 * through. Walker::next is called until it returns an empty optional, and each item holds either
 * an entry (path, depth, type) or an error with a path. The walk goes on after an error. ScopedEnv
 * and ScopedCwd change process-wide state for one scope and restore it in their destructors, and
 * WalkTest's walk() and files() turn a walk into "/"-separated paths below the root.
 */
#include "platform/walk/walk.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/log/sink.hpp"
#include "platform/walk/reader.hpp"
#include "support/testing.hpp"

namespace qel::walk {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // Only the first set of a name records its old value, so after several sets the destructor
  // restores the value from before any of them. A null getenv is saved as nullopt, so the variable
  // is unset again rather than set to an empty string.
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    // A nullopt value unsets the variable; the overwrite flag 1 makes setenv replace an existing
    // value instead of keeping it.
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Each name ever set goes back to its recorded state. Entries are independent, so the map's
  // order does not matter.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  // Keyed by variable name; nullopt means the variable did not exist before the first set.
  std::map<std::string, std::optional<std::string>> saved_;
};

// Changes the process's working folder for one scope. The global ignore file and its anchored
// rules resolve against that folder.
class ScopedCwd {
 public:
  // The old folder is captured in the initializer list, before the body changes it, so the
  // destructor has the right place to return to.
  explicit ScopedCwd(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// One walk, flattened into what the tests compare: successful entries and the paths of error
// items, in the order the walker gave them.
struct Walked {
  std::vector<std::string> entries;  // paths below the root, "/"-separated
  std::vector<std::string> errors;   // paths of the errors, below the root when they are
};

// Every walk test runs without the user's real git configuration: HOME points into the fixture.
class WalkTest : public ::testing::Test {
 protected:
  // The body runs after both members are built, so tmp_ already exists. Unsetting XDG_CONFIG_HOME
  // makes the default global file HOME/.config/git/ignore, which sits inside the fixture.
  WalkTest() {
    env_.set("HOME", (tmp_.path() / "home").string());
    env_.set("XDG_CONFIG_HOME", std::nullopt);
  }

  // Calls next until it yields nothing. The first successful item must be the root itself at depth
  // 0, and it is dropped, so entries hold only what lies below the root. Error items go to errors
  // and do not end the loop.
  Walked walk(const fs::path& root) const {
    Walked out;
    Walker walker(root);
    // For example, root/src/a.rs becomes "src/a.rs". A path outside the root, such as the global
    // ignore file, comes out with a leading "../".
    auto below = [&](const fs::path& p) { return p.lexically_relative(root).generic_string(); };
    bool first = true;
    while (auto item = walker.next()) {
      if (!*item) {
        // An item that holds an error still carries the path it concerns, and the walk continues
        // with the next item.
        out.errors.push_back(below((*item).error().path));
        continue;
      }
      if (first) {
        EXPECT_EQ((*item)->path(), root);
        EXPECT_EQ((*item)->depth, 0u);
        first = false;
        continue;
      }
      out.entries.push_back(below((*item)->path()));
    }
    return out;
  }
  // Keeps only entries that are regular files when checked without following links. Folders and
  // links, even links to files, are dropped, so a test can state just the files an ignore rule
  // left in place.
  std::vector<std::string> files(const fs::path& root) const {
    std::vector<std::string> out;
    for (auto& e : walk(root).entries) {
      if (fs::is_regular_file(fs::symlink_status(root / e))) out.push_back(e);
    }
    return out;
  }

  // Declared before env_, so it is built first and destroyed last: HOME is restored before the
  // fixture folder it pointed into goes away.
  qel::testing::TempDir tmp_;
  ScopedEnv env_;
};

// There are no ignore files here, so only the hidden test acts. Any name beginning with "." is
// skipped at any depth, and nothing below a hidden folder is listed.
TEST_F(WalkTest, HiddenEntriesAreSkippedWithEverythingBelowThem) {
  const auto root = tmp_.mkdir("repo");
  tmp_.write("repo/src/a.rs", "");
  tmp_.write("repo/.github/workflows/ci.yml", "");
  tmp_.write("repo/.env", "");
  tmp_.write("repo/.vscode/settings.json", "");
  tmp_.write("repo/src/.cache/x", "");
  tmp_.write("repo/src/.dotfile", "");
  EXPECT_THAT(walk(root).entries, UnorderedElementsAre("src", "src/a.rs"));
}

// The .ignore rule (*.tmp) holds in every case, so a.tmp never appears. The .gitignore rule
// (*.log) needs a .git folder, a .git file or a .jj folder in the root.
TEST_F(WalkTest, GitRulesNeedAGitOrJjEntryAtOrAboveTheFolder) {
  struct Case {
    const char* name;
    const char* marker;  // created in the root; "" for none
    bool marker_is_file;
    bool gitignore_applies;
  };
  const Case cases[] = {
      {"no repository", "", false, false},
      {"git folder", ".git", false, true},
      {"git file of a worktree", ".git", true, true},
      {"jj folder", ".jj", false, true},
  };
  for (const auto& c : cases) {
    qel::testing::TempDir dir;
    const auto root = dir.mkdir("repo");
    // An empty marker means no repository is created.
    if (*c.marker != '\0') {
      // A .git file is enough to count as a repository even though the gitdir it names does not
      // exist.
      c.marker_is_file ? (void)dir.write(std::string("repo/") + c.marker, "gitdir: elsewhere\n")
                       : (void)dir.mkdir(std::string("repo/") + c.marker);
    }
    dir.write("repo/.gitignore", "*.log\n");
    dir.write("repo/.ignore", "*.tmp\n");
    dir.write("repo/sub/a.log", "");
    dir.write("repo/sub/a.tmp", "");
    dir.write("repo/sub/a.txt", "");
    // For example, in "no repository" the result is {sub/a.txt, sub/a.log}; in the three
    // repository cases it is just {sub/a.txt}.
    std::vector<std::string> want = {"sub/a.txt"};
    if (!c.gitignore_applies) want.push_back("sub/a.log");
    EXPECT_THAT(files(root), ::testing::UnorderedElementsAreArray(want)) << c.name;
  }
}

// Traced through the precedence: foo is excluded but re-included by .gitignore; bar is excluded
// but re-included by .ignore; baz stays excluded. one.three falls to the global *.three, while
// keep.three is saved by .gitignore's !keep.three, which outranks the global file.
TEST_F(WalkTest, SourcesRankIgnoreThenGitignoreThenExcludeThenGlobal) {
  const auto root = tmp_.mkdir("repo");
  tmp_.mkdir("repo/.git/info");
  tmp_.write("repo/.git/info/exclude", "foo\nbar\nbaz\nqux\n");
  tmp_.write("repo/.ignore", "!bar\n");
  tmp_.write("home/.config/git/ignore", "*.three\n!qux\n");
  tmp_.write("repo/.gitignore", "!foo\n!keep.three\n");
  for (const char* f : {"foo", "bar", "baz", "qux", "one.three", "keep.three"}) tmp_.write(std::string("repo/") + f, "");
  // The working folder is set to the root because the global file's rules are read relative to it.
  ScopedCwd cwd(root);
  // qux: the exclude file ignores it before the global file could re-include it.
  EXPECT_THAT(files(root), UnorderedElementsAre("foo", "bar", "keep.three"));
}

// Within .gitignore, the root's *.txt drops keep.txt and sub/other.txt, but sub/.gitignore is
// nearer for sub/keep.txt and re-includes it. nested/.git makes nested its own repository, so
// nested/a.txt stays while the outer .ignore still drops nested/b.gen.
TEST_F(WalkTest, TheNearestFolderDecidesWithinOneSource) {
  const auto root = tmp_.mkdir("repo");
  tmp_.mkdir("repo/.git");
  tmp_.write("repo/.gitignore", "*.txt\n");
  tmp_.write("repo/sub/.gitignore", "!keep.txt\n");
  tmp_.write("repo/.ignore", "*.gen\n");
  for (const char* f : {"keep.txt", "sub/keep.txt", "sub/other.txt", "nested/a.txt", "nested/b.gen", "nested/c.rs"}) {
    tmp_.write(std::string("repo/") + f, "");
  }
  // A repository inside the repository: the outer .gitignore stops at it, the outer .ignore not.
  tmp_.mkdir("repo/nested/.git");
  EXPECT_THAT(files(root), UnorderedElementsAre("sub/keep.txt", "nested/a.txt", "nested/c.rs"));
}

TEST_F(WalkTest, ARuleCanReincludeAHiddenEntry) {
  const auto root = tmp_.mkdir("repo");
  tmp_.write("repo/.env", "");
  tmp_.write("repo/.envrc", "");
  tmp_.write("repo/.config/tool.toml", "");
  tmp_.write("repo/.config/.secret", "");
  tmp_.write("repo/.ignore", "!.env\n!.config/\n");
  EXPECT_THAT(files(root), UnorderedElementsAre(".env", ".config/tool.toml"));
}

// Each entry a filter settles is settled by one rule of one file, or by the hidden test when no
// rule matched; the trace names it and leaves the walk as it is.
TEST_F(WalkTest, TheTraceNamesTheRuleThatDecided) {
  // The fixture is built by writes alone, so .git exists only as the parent of info/exclude; that
  // is enough to count as a repository.
  const auto root = tmp_.mkdir("repo");
  tmp_.write("repo/.git/info/exclude", "# local\n*.ex\n*.gen\n*.tmp\n");
  tmp_.write("repo/.ignore", "*.gen\n!.env\n");
  tmp_.write("repo/.gitignore", "build/\n*.ex\n");
  tmp_.write("repo/sub/.ignore", "!keep.gen\n");
  tmp_.write("home/.config/git/ignore", "*.swp\n*.ex\n*.tmp\n");
  for (const char* f : {"a.gen", "sub/keep.gen", "build/x.rs", ".env", ".cache/y", "a.ex", "a.tmp", "a.swp", "src/main.rs"}) {
    tmp_.write(std::string("repo/") + f, "");
  }
  // The global file is resolved against the working folder, so the walk runs from the root.
  ScopedCwd cwd(root);
  struct Why {
    std::string file;  // below the fixture; "hidden" for the hidden test
    std::size_t line;
    bool skips;
    bool operator==(const Why&) const = default;
  };
  std::map<std::string, Why> traced;
  Walker walker(root);
  // The callback receives each entry a filter settled, together with the match. emplace returning
  // false means the same entry was reported twice, which the test forbids.
  walker.trace([&](const fs::path& entry, const Match& m) {
    const std::string below = entry.lexically_relative(root).generic_string();
    // The traced path is the full path under the root, not one already made relative.
    ASSERT_EQ(entry, root / below);
    Why why{"hidden", 0, m.skips()};
    // The rule's file is made relative to the fixture, not the root, so the global file reads
    // "home/.config/git/ignore" and the exclude file "repo/.git/info/exclude".
    if (m.rule != nullptr) why = {m.rule->file->lexically_relative(tmp_.path()).generic_string(), m.rule->line_number, m.skips()};
    EXPECT_TRUE(traced.emplace(below, why).second) << below << " traced twice";
  });
  std::vector<std::string> walked;
  // The same next calls drive both the trace and the listing. Depth 0 (the root) and error items
  // are left out of walked.
  while (auto item = walker.next()) {
    if (*item && (*item)->depth > 0) walked.push_back((*item)->path().lexically_relative(root).generic_string());
  }
  // src, src/main.rs and sub match no rule and are not hidden, so they are never traced.
  // build/x.rs and .cache/y are not traced because their folders are never entered.
  const std::map<std::string, Why> want = {
      {".git", {"hidden", 0, true}},
      {".ignore", {"hidden", 0, true}},
      {".gitignore", {"hidden", 0, true}},
      {".cache", {"hidden", 0, true}},
      {"sub/.ignore", {"hidden", 0, true}},
      {".env", {"repo/.ignore", 2, false}},
      {"a.gen", {"repo/.ignore", 1, true}},               // before the exclude file's *.gen
      {"sub/keep.gen", {"repo/sub/.ignore", 1, false}},   // the nearest .ignore first
      {"build", {"repo/.gitignore", 1, true}},            // and nothing below it
      {"a.ex", {"repo/.gitignore", 2, true}},             // before the exclude and global files
      {"a.tmp", {"repo/.git/info/exclude", 4, true}},     // before the global file
      {"a.swp", {"home/.config/git/ignore", 1, true}},
  };
  // The maps must match exactly, so an entry that no filter settled must produce no trace call at
  // all.
  EXPECT_EQ(traced, want);
  // Setting a trace must not change the walk: a second walker without one, through walk(), lists
  // the same entries.
  EXPECT_THAT(walked, UnorderedElementsAreArray(walk(root).entries));
  EXPECT_THAT(walked, UnorderedElementsAre(".env", "sub", "sub/keep.gen", "src", "src/main.rs"));
}

// build/ drops the folder, so neither !build/keep.rs nor build/.ignore can bring keep.rs back:
// nothing inside an ignored folder is read or listed.
TEST_F(WalkTest, AnIgnoredFolderIsNotEntered) {
  const auto root = tmp_.mkdir("repo");
  tmp_.write("repo/.ignore", "build/\n!build/keep.rs\n");
  tmp_.write("repo/build/keep.rs", "");
  tmp_.write("repo/build/.ignore", "!keep.rs\n");
  tmp_.write("repo/src/build", "");  // a file: "build/" is for folders only
  EXPECT_THAT(walk(root).entries, UnorderedElementsAre("src", "src/build"));
}

// The ignore files sit in the fixture, one level above the root proj. /proj/skip.rs is anchored to
// the fixture and drops proj/skip.rs. /skip2.rs would name the fixture's own skip2.rs, so
// proj/skip2.rs stays. The .git above makes the *.log of .gitignore count.
TEST_F(WalkTest, IgnoreFilesAboveTheRootCountAndStayAnchoredToTheirFolder) {
  tmp_.mkdir(".git");
  tmp_.write(".ignore", "*.gen\n/proj/skip.rs\n/skip2.rs\n");
  tmp_.write(".gitignore", "*.log\n");
  const auto root = tmp_.mkdir("proj");
  for (const char* f : {"a.gen", "a.log", "skip.rs", "skip2.rs", "keep.rs"}) tmp_.write(std::string("proj/") + f, "");
  EXPECT_THAT(files(root), UnorderedElementsAre("skip2.rs", "keep.rs"));

  // Without a repository above, the .gitignore up there means nothing.
  fs::remove(tmp_.path() / ".git");
  // Removing .git brings a.log back, while .ignore, which needs no repository, still drops a.gen
  // and skip.rs.
  EXPECT_THAT(files(root), UnorderedElementsAre("a.log", "skip2.rs", "keep.rs"));
}

TEST_F(WalkTest, LinksAreListedButNotFollowed) {
  const auto root = tmp_.mkdir("repo");
  tmp_.write("repo/real/a.rs", "");
  tmp_.write("outside/b.rs", "");
  fs::create_directory_symlink(tmp_.path() / "outside", root / "dir-link");
  fs::create_symlink(root / "real" / "a.rs", root / "file-link");
  fs::create_symlink(root / "missing", root / "dangling");
  std::map<std::string, FileType> types;
  Walker walker(root);
  while (auto item = walker.next()) {
    // No item may be an error, not even the dangling link.
    ASSERT_TRUE(item->has_value());
    // Unlike walk(), this loop keeps the root, which lexically_relative turns into ".".
    types[(*item)->path().lexically_relative(root).generic_string()] = (*item)->type;
  }
  EXPECT_EQ(types, (std::map<std::string, FileType>{{".", FileType::Dir},
                                                    {"real", FileType::Dir},
                                                    {"real/a.rs", FileType::File},
                                                    {"dir-link", FileType::Symlink},
                                                    {"file-link", FileType::Symlink},
                                                    {"dangling", FileType::Symlink}}));
}

// Depth first, each folder in the order the system lists it, with no sorting.
TEST_F(WalkTest, OrderIsDepthFirstInListingOrder) {
  // Each entry is written through its own path, so the folders b, c, c/x and e/f/g are created as
  // parents.
  const auto root = tmp_.mkdir("repo");
  for (const char* f : {"b/2", "b/1", "a", "c/x/y", "c/z", "d", "e/f/g/h"}) tmp_.write(std::string("repo/") + f, "");
  std::vector<std::string> want;
  // A generic lambda cannot name itself, so it takes itself as self to recurse. It builds the
  // expected order from the system's own listing: each entry, then at once everything below it if
  // it is a folder.
  auto expected = [&](auto&& self, const fs::path& dir) -> void {
    for (const auto& e : fs::directory_iterator(dir)) {
      want.push_back(e.path().lexically_relative(root).generic_string());
      if (e.is_directory()) self(self, e.path());
    }
  };
  expected(expected, root);
  const auto got = walk(root).entries;
  // EXPECT_EQ compares in order, so any sorting or breadth-first step in the walker would fail
  // here.
  EXPECT_EQ(got, want);
}

TEST_F(WalkTest, ErrorsAreReportedAndTheWalkGoesOn) {
  // repo/.ignore is created as a folder, so reading it fails and it shows up as an error item.
  const auto root = tmp_.mkdir("repo");
  tmp_.write("repo/locked/secret.rs", "");
  tmp_.write("repo/open/a.rs", "");
  tmp_.mkdir("repo/.ignore");  // an ignore "file" that cannot be read
  // With no permissions, the locked folder is still listed as an entry, but opening it fails,
  // giving an error item for "locked", and secret.rs is never seen.
  fs::permissions(root / "locked", fs::perms::none);
  // Some users, for example root, can list the folder anyway. The permissions are restored before
  // skipping so the fixture can delete it.
  if (fs::directory_iterator(root / "locked", fs::directory_options::skip_permission_denied) !=
      fs::directory_iterator()) {
    fs::permissions(root / "locked", fs::perms::owner_all);
    GTEST_SKIP() << "permissions are not enforced for this user";
  }
  const auto w = walk(root);
  EXPECT_THAT(w.entries, UnorderedElementsAre("locked", "open", "open/a.rs"));
  EXPECT_THAT(w.errors, UnorderedElementsAre(".ignore", "locked"));
  // Restoring owner rights lets TempDir remove the locked folder and its file.
  fs::permissions(root / "locked", fs::perms::owner_all);
}

TEST_F(WalkTest, AnUnreadableIgnoreFileIsAnErrorItem) {
  const auto root = tmp_.mkdir("repo");
  tmp_.mkdir("repo/.ignore");
  tmp_.write("repo/a.rs", "");
  const auto w = walk(root);
  EXPECT_THAT(w.entries, ElementsAre("a.rs"));
  EXPECT_THAT(w.errors, ElementsAre(".ignore"));
}

// An ignore file, or a git file the walk reads to find one, that is no regular file, or an ignore
// file larger than git reads, is passed over like an unreadable one: nothing of it is read, the
// walk ends, and an ignore file's own failure is an error item. A device never ends; without these
// rules each walk would read it forever. An ignore file passed over for its size says so in the
// log, naming itself; one below git's bound is read whole, however long its lines.
TEST_F(WalkTest, IgnoreFilesThatAreNoRegularFileOrTooLargeArePassedOver) {
  // When an ignore file holding this rule is read, b.log and sub/c.log drop out; when it is passed
  // over, all three files stay.
  const std::string rule = "*.log\n";
  // Returns a setup step that links the given place, below the case's top folder, to /dev/zero.
  const auto device = [](const std::string& link) {
    return [link](const fs::path& top) { fs::create_symlink("/dev/zero", top / link); };
  };
  // ASSERT inside this lambda only returns from the lambda, which is why the loop checks
  // HasFatalFailure after the setup.
  const auto pipe = [](const std::string& name) {
    return [name](const fs::path& top) { ASSERT_EQ(::mkfifo((top / name).c_str(), 0600), 0); };
  };
  // The rule, then blank lines up to `size` bytes; sparse, so a large one costs nothing on disk.
  const auto sized = [&rule](const std::string& name, std::uintmax_t size) {
    // rule is captured by reference and outlives every call. resize_file extends the file to size
    // without writing the extra bytes one by one.
    return [&rule, name, size](const fs::path& top) {
      std::ofstream(top / name, std::ios::binary) << rule;
      fs::resize_file(top / name, size);
    };
  };
  // files are the regular, non-hidden files expected below the root; errors are error paths
  // relative to the root.
  struct Case {
    const char* name;
    std::function<void(const fs::path& top)> spoil;  // `top` holds home/ and repo/
    std::vector<std::string> files;
    std::vector<std::string> errors;
    const char* warned = nullptr;  // the file a WARN line names, below `top`
  };
  // The three files every case writes. A rule that is read leaves only a.rs.
  const std::vector<std::string> all = {"a.rs", "b.log", "sub/c.log"};
  // The global file lies outside the root, so its error path starts with "../". The configuration
  // and commondir cases give no error item but change which file is read: each ends with *.log
  // read and only a.rs left.
  const Case cases[] = {
      {"sub/.ignore to a device", device("repo/sub/.ignore"), all, {"sub/.ignore"}},
      {".ignore to a device", device("repo/.ignore"), all, {".ignore"}},
      {".gitignore to a device", device("repo/.gitignore"), all, {".gitignore"}},
      {"git exclude file to a device", device("repo/.git/info/exclude"), all, {".git/info/exclude"}},
      {"global ignore file to a device", device("home/.config/git/ignore"), all, {"../home/.config/git/ignore"}},
      {"git configuration to a device: the default global file counts",
       [&](const fs::path& top) {
         // A .gitconfig that is a device is skipped, so the default global file is used, and its
         // *.log applies.
         device("home/.gitconfig")(top);
         std::ofstream(top / "home/.config/git/ignore") << rule;
       },
       {"a.rs"},
       {}},
      {"common git folder named through a device",
       [&](const fs::path& top) {
         // The .git folder becomes a .git file naming gitdir. With commondir passed over, gitdir
         // itself serves as the common folder, and its info/exclude is read.
         fs::remove_all(top / "repo/.git");
         fs::create_directories(top / "gitdir");
         std::ofstream(top / "repo/.git") << "gitdir: " << (top / "gitdir").string() << "\n";
         device("gitdir/commondir")(top);
         fs::create_directories(top / "gitdir/info");
         std::ofstream(top / "gitdir/info/exclude") << rule;
       },
       {"a.rs"},
       {}},
      {".ignore that is a pipe", pipe("repo/.ignore"), all, {".ignore"}},
      {".gitignore of 2 MiB", sized("repo/.gitignore", std::uintmax_t{2} << 20), {"a.rs"}, {}},
      {".ignore past git's bound", sized("repo/.ignore", IGNORE_FILE_LIMIT + 1), all, {".ignore"}, "repo/.ignore"},
      {".gitignore past git's bound", sized("repo/.gitignore", IGNORE_FILE_LIMIT + 1), all, {".gitignore"},
       "repo/.gitignore"},
      {"git exclude file past git's bound", sized("repo/.git/info/exclude", IGNORE_FILE_LIMIT + 1), all,
       {".git/info/exclude"}, "repo/.git/info/exclude"},
      {"global ignore file past git's bound", sized("home/.config/git/ignore", IGNORE_FILE_LIMIT + 1), all,
       {"../home/.config/git/ignore"}, "home/.config/git/ignore"},
  };
  // Logging is switched on at "warn" so the size warning is written. The last line of the test
  // resets it.
  log::install({"warn", false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel::testing::TempDir top;
    // Each case points HOME into its own top folder; the previous value returns when the iteration
    // ends.
    ScopedEnv env;
    env.set("HOME", (top.path() / "home").string());
    top.mkdir("home/.config/git");
    top.mkdir("repo/.git/info");
    // Writing sub/c.log also creates sub, which the sub/.ignore case links into.
    for (const auto& f : all) top.write("repo/" + f, "");
    c.spoil(top.path());
    // A failed ASSERT inside spoil, such as a failed mkfifo, ends the whole test here.
    if (HasFatalFailure()) return;
    const auto root = top.path() / "repo";
    ScopedCwd cwd(root);
    std::vector<std::string> walked_files;
    // Capture starts before the walk, so any warning the walk writes is collected.
    log::CapturedStderr log;
    const auto w = walk(root);
    for (const auto& e : w.entries) {
      // Only regular files whose path does not begin with "." count, matching the case tables.
      if (fs::is_regular_file(fs::symlink_status(root / e)) && !e.starts_with(".")) walked_files.push_back(e);
    }
    EXPECT_THAT(walked_files, UnorderedElementsAreArray(c.files));
    EXPECT_THAT(w.errors, UnorderedElementsAreArray(c.errors));
    std::vector<std::string> warnings;
    for (const auto& line : log.writes()) {
      // Only lines carrying this exact WARN text count. The kept part starts at "path=" and
      // includes the quoted path and the newline.
      const auto at = line.find(" WARN qel_lsp::walk: ignore file over 100 MiB passed over path=");
      if (at != std::string::npos) warnings.push_back(line.substr(line.find("path=")));
    }
    if (c.warned != nullptr) {
      // Exactly one warning, naming the absolute path of the oversized file.
      EXPECT_THAT(warnings, ElementsAre("path=\"" + (top.path() / c.warned).string() + "\"\n"));
    } else {
      EXPECT_THAT(warnings, IsEmpty());
    }
  }
  log::install({"", false});
}

// A root that does not exist gives one error item and then the end of the walk, not an empty root
// entry.
TEST_F(WalkTest, AMissingRootIsOneError) {
  Walker walker(tmp_.path() / "nope");
  auto item = walker.next();
  ASSERT_TRUE(item.has_value());
  EXPECT_FALSE(item->has_value());
  EXPECT_FALSE(walker.next().has_value());
}

// Inside a repository, the global file's anchored rule /sub/anchored.rs is read against the
// working folder, and *.swp drops a.swp.
TEST_F(WalkTest, TheGlobalFileIsRelativeToTheWorkingFolderAndNeedsARepository) {
  const auto root = tmp_.mkdir("repo");
  tmp_.mkdir("repo/.git");
  tmp_.write("home/.config/git/ignore", "*.swp\n/sub/anchored.rs\n");
  tmp_.write("repo/a.swp", "");
  tmp_.write("repo/sub/anchored.rs", "");
  tmp_.write("repo/sub/b.rs", "");
  {
    ScopedCwd cwd(root);
    EXPECT_THAT(files(root), UnorderedElementsAre("sub/b.rs"));
  }
  {
    // From repo/sub, the anchored rule names a file that does not exist, so sub/anchored.rs comes
    // back.
    ScopedCwd cwd(root / "sub");  // "/sub/anchored.rs" now names repo/sub/sub/anchored.rs
    EXPECT_THAT(files(root), UnorderedElementsAre("sub/anchored.rs", "sub/b.rs"));
  }
  // Without .git, the global file is not read at all, so a.swp returns too.
  fs::remove(root / ".git");
  ScopedCwd cwd(root);
  EXPECT_THAT(files(root), UnorderedElementsAre("a.swp", "sub/anchored.rs", "sub/b.rs"));
}

// wt/.git names main/.git/worktrees/wt, whose commondir "../.." leads back to main/.git. The
// exclude file is read there, so its *.ex drops wt/a.ex.
TEST_F(WalkTest, ExcludeFileOfALinkedWorktreeComesFromTheCommonGitFolder) {
  tmp_.write("main/.git/info/exclude", "*.ex\n");
  tmp_.write("main/.git/worktrees/wt/commondir", "../..\n");
  const auto root = tmp_.mkdir("wt");
  tmp_.write("wt/.git", "gitdir: " + (tmp_.path() / "main/.git/worktrees/wt").string() + "\n");
  tmp_.write("wt/a.ex", "");
  tmp_.write("wt/b.rs", "");
  EXPECT_THAT(files(root), ElementsAre("b.rs"));
}

// The home .gitconfig wins over the XDG config. Section and key names match regardless of case,
// "~" expands to HOME, quotes and a "; note" comment are stripped, and keys in [user] or a
// subsection such as [core "x"] are not used. Without a setting, the file is
// XDG_CONFIG_HOME/git/ignore when that variable is set, otherwise HOME/.config/git/ignore.
TEST(GlobalIgnoreFile, FoundThroughGitConfigurationThenDefaults) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // below the fixture
    bool xdg;                                                  // XDG_CONFIG_HOME set to <fixture>/xdg
    std::string want;                                          // below the fixture; "" for nothing
  };
  const Case cases[] = {
      {"default under home", {}, false, "home/.config/git/ignore"},
      {"default under XDG", {}, true, "xdg/git/ignore"},
      {"XDG config", {{"xdg/git/config", "[core]\n\texcludesFile = /abs/one\n"}}, true, "/abs/one"},
      {"home config wins over XDG config",
       {{"xdg/git/config", "[core]\nexcludesfile = /abs/one\n"}, {"home/.gitconfig", "[Core]\nExcludesFile=/abs/two\n"}},
       true,
       "/abs/two"},
      {"tilde and quotes", {{"home/.gitconfig", "[core]\n  excludesfile = \"~/my ignore\" ; note\n"}}, false, "home/my ignore"},
      {"other sections do not count",
       {{"home/.gitconfig", "[user]\nexcludesfile = /no\n[core \"x\"]\nexcludesfile = /no\n"}},
       false,
       "home/.config/git/ignore"},
  };
  for (const auto& c : cases) {
    qel::testing::TempDir dir;
    for (const auto& [rel, text] : c.files) dir.write(rel, text);
    ScopedEnv env;
    env.set("HOME", (dir.path() / "home").string());
    env.set("XDG_CONFIG_HOME", c.xdg ? std::optional((dir.path() / "xdg").string()) : std::nullopt);
    // A want beginning with "/" is an absolute path from a config file; any other is below this
    // case's fixture.
    const fs::path want = c.want.starts_with('/') ? fs::path(c.want) : dir.path() / c.want;
    EXPECT_EQ(global_ignore_file(), want) << c.name;
  }
  // With neither HOME nor XDG_CONFIG_HOME set, there is no place to look, so the answer is
  // nullopt.
  ScopedEnv env;
  env.set("HOME", std::nullopt);
  env.set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(global_ignore_file(), std::nullopt);
}

// Only a regular file is opened; anything else is refused before a byte is read, so a device
// such as /dev/zero cannot make a read run forever and a pipe cannot make it wait.
TEST(FileReader, OpensRegularFilesOnly) {
  qel::testing::TempDir dir;
  const auto file = dir.write("f", "text");
  const auto folder = dir.mkdir("folder");
  const auto pipe = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  // A folder is refused with is_a_directory. A pipe, a device, or a link to a device is refused
  // with not_a_regular_file.
  const std::pair<fs::path, std::error_code> cases[] = {
      {file, {}},
      {folder, std::make_error_code(std::errc::is_a_directory)},
      {pipe, not_a_regular_file()},
      {"/dev/zero", not_a_regular_file()},
      {dir.path() / "zero", not_a_regular_file()},
      {"/dev/null", not_a_regular_file()},
  };
  for (const auto& [path, refused] : cases) {
    SCOPED_TRACE(path);
    // Links::Follow lets the link "zero" be opened, so its refusal comes from what it points at.
    const auto opened = FileReader::open(path, FileReader::Links::Follow);
    const auto read = read_whole_file(path);
    // An empty error_code converts to false, which marks the one case expected to open.
    if (!refused) {
      ASSERT_TRUE(opened.has_value());
      EXPECT_EQ(opened->size(), 4u);
      EXPECT_EQ(read, "text");
      continue;
    }
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), refused);
    EXPECT_EQ(read, std::unexpected(refused));
  }
  EXPECT_EQ(not_a_regular_file().message(), "not a regular file");
  // A file has a size limit, SMALL_FILE_LIMIT unless another is given; a larger one is refused whole.
  const auto too_large = std::unexpected(std::make_error_code(std::errc::file_too_large));
  // The limit is inclusive: a 4-byte file is refused under a limit of 3 and read under a limit of
  // 4.
  EXPECT_EQ(read_whole_file(file, 3), too_large);
  EXPECT_EQ(read_whole_file(file, 4), "text");
  const auto large = dir.write("large", "*.log\n");
  fs::resize_file(large, SMALL_FILE_LIMIT + 1);
  EXPECT_EQ(read_whole_file(large), too_large);
  // The same file reads whole under IGNORE_FILE_LIMIT, so that limit admits at least
  // SMALL_FILE_LIMIT + 1 bytes.
  EXPECT_EQ(read_whole_file(large, IGNORE_FILE_LIMIT).value_or("").size(), SMALL_FILE_LIMIT + 1);
  fs::resize_file(large, SMALL_FILE_LIMIT);
  // Exactly SMALL_FILE_LIMIT bytes are still accepted under the default limit.
  EXPECT_EQ(read_whole_file(large).value_or("").size(), SMALL_FILE_LIMIT);
}

TEST(FileReader, RefusesLinksAndReadsAtOffsets) {
  qel::testing::TempDir dir;
  const auto file = dir.write("f", "0123456789");
  fs::create_symlink(file, dir.path() / "link");
  // Without Links::Follow, open refuses a link even when it points at a regular file.
  EXPECT_FALSE(FileReader::open(dir.path() / "link").has_value());
  EXPECT_TRUE(FileReader::open(dir.path() / "link", FileReader::Links::Follow).has_value());
  auto r = FileReader::open(file);
  ASSERT_TRUE(r.has_value());
  char buf[4];
  // read_at(6, ...) reads bytes 6 to 9 of "0123456789".
  ASSERT_EQ(r->read_at(6, buf, 4), 4u);
  EXPECT_EQ(std::string_view(buf, 4), "6789");
  ASSERT_EQ(r->read(buf, 3), 3u);  // read_at left the position alone
  EXPECT_EQ(std::string_view(buf, 3), "012");
}

}  // namespace
}  // namespace qel::walk
