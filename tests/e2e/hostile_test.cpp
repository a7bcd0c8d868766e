// Repositories full of bad files, served by the real binary: the load fails with its message or
// succeeds, nothing crashes or hangs, and the server keeps answering.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "editor_session.hpp"
#include "server_process.hpp"
#include "support/hostile_markdown.hpp"

namespace qel::e2e {
namespace {

namespace fs = std::filesystem;

std::string random_bytes(std::size_t size) {
  // Fixed seed, so every call of the same size yields the same bytes and a failure reproduces.
  std::mt19937_64 random(14);
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const auto word = random();
    // Whole 8-byte words except at the end: for size 20 the passes at 0 and 8 copy 8 bytes each
    // and the pass at 16 copies 4.
    std::memcpy(out.data() + i, &word, std::min<std::size_t>(8, size - i));
  }
  return out;
}

// Level 0 lists 10 scalars and each later level lists 10 aliases of the one before, so expanding
// lol9 yields 10^10 scalars from a text of about a kilobyte.
std::string billion_laughs() {
  std::string text = "schema_version: 2\nlol0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int level = 1; level < 10; ++level) {
    text += "lol" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) text += (i ? ", *l" : "*l") + std::to_string(level - 1);
    text += "]\n";
  }
  return text;
}

void sparse_file(const fs::path& path, std::uintmax_t size) {
  fs::create_directories(path.parent_path());
  // The file is created empty and then extended by resizing, so no data is written and every byte
  // read back is zero.
  std::ofstream(path, std::ios::binary).flush();
  fs::resize_file(path, size);
}

struct Outcome {
  bool loads;
  // Outcome pairs the log event to await, chosen by `loads`, with text that must appear somewhere
  // in standard error.
  std::string log;  // in the discovery's log line, after the root (or "error=")
};

// Serves the document `SOURCE_FILE` of the repository at `root` and checks what became of it.
void serve_and_check(const fs::path& root, const Outcome& expected, ServerProcess::Options options = {}) {
  const auto uri = file_uri(root / SOURCE_FILE);
  ServerProcess server(std::move(options));
  start_session(server);
  server.send(did_open(uri, SOURCE_TEXT));
  // A failed load is awaited by its own log event, so a failing case still finishes quickly
  // instead of waiting out the timeout.
  const char* event = expected.loads ? "QEL repo discovered" : "QEL repo discovery failed";
  ASSERT_TRUE(server.wait_stderr(event, 300s)) << server.stderr_text();
  EXPECT_NE(server.stderr_text().find(expected.log), std::string::npos) << server.stderr_text();

  // The session goes on: answers come from the loaded repository, or are empty without one.
  server.send(request(1, "textDocument/hover", params_at(uri, 1, 10)));
  // The 300 s limits leave room for repositories holding gigabyte-sized or endless files; hanging
  // past them is the failure being tested.
  const auto hover = server.read_until([](const std::string& m) { return is_response_to(m, 1); }, 300s);
  ASSERT_TRUE(hover);
  if (expected.loads) {
    // With a repository loaded, hover is expected to show the spec text; without one the result
    // must be JSON null.
    EXPECT_NE(Json(*hover).str("/result/contents/value").find("users log in"), std::string::npos) << *hover;
  } else {
    EXPECT_EQ(Json(*hover).minified("/result"), "null") << *hover;
  }
  server.send(request(2, "workspace/symbol", R"({"query":"AUTH"})"));
  // Only an answer is required here; it shows the server still handles requests after the load.
  ASSERT_TRUE(server.read_until([](const std::string& m) { return is_response_to(m, 2); }, 60s));
  // end_session must report 0, so a crash at shutdown also fails the case.
  EXPECT_EQ(end_session(server, 3), 0) << server.stderr_text();
}

TEST(HostileRepository, EachBadFileFailsTheLoadWithItsMessageOrIsPassedOver) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> spoil;
    std::function<Outcome(const fs::path& root)> expect;
  };
  // Builds a spoiler that creates parent folders and writes `content` in binary mode, so the bytes
  // land on disk unchanged.
  auto writes = [](std::string relative, std::string content) {
    return [relative = std::move(relative), content = std::move(content)](const fs::path& root) {
      fs::create_directories((root / relative).parent_path());
      std::ofstream(root / relative, std::ios::binary) << content;
    };
  };
  auto fails = [](std::string message) {
    return [message = std::move(message)](const fs::path& root) {
      auto text = message;
      // Only the first "<root>" is replaced, which is all any of the messages below contains.
      if (const auto at = text.find("<root>"); at != std::string::npos) text.replace(at, 6, root.string());
      return Outcome{false, text};
    };
  };
  // A successful load is expected to print the repository's own path in its log line.
  auto loads = [](const fs::path& root) { return Outcome{true, root.string()}; };
  const std::string INDEX = "docs/arrows/index.yaml";

  const Case cases[] = {
      {"spec file that is not UTF-8", writes("docs/intent/bad-specs.md", "- [ ] **AUTH-5**: caf\xE9\n"),
       fails("io error at <root>/docs/intent/bad-specs.md: stream did not contain valid UTF-8")},
      {"index that is not UTF-8", writes(INDEX, "schema_version: 2\n# \xC3\x28\n"),
       fails("io error at <root>/docs/arrows/index.yaml: stream did not contain valid UTF-8")},
      {"index with a syntax error", writes(INDEX, "schema_version: 2\narrows: {core: [a, b\n"),
       fails("YAML parse error in <root>/docs/arrows/index.yaml: ")},
      {"index of an unsupported version", writes(INDEX, "schema_version: 0x3\n"),
       fails("schema_version 3 is not supported (supported: [2])")},
      {"alias bomb in the index", writes(INDEX, billion_laughs()),
       fails("YAML parse error in <root>/docs/arrows/index.yaml: repetition limit exceeded")},
      {"index nested 100 000 deep",
       writes(INDEX, "schema_version: 2\nextra: " + std::string(100000, '[') + std::string(100000, ']') + "\n"),
       fails("YAML parse error in <root>/docs/arrows/index.yaml: nesting deeper than")},
      {"index that is a NUL-filled sparse file",
       [](const fs::path& root) { sparse_file(root / "docs/arrows/index.yaml", std::uintmax_t{16} << 20); },
       fails("YAML parse error in <root>/docs/arrows/index.yaml: ")},
      {"spec id without a digit",
       writes(std::string(SPEC_FILE), "# Auth\n- [x] **AUTH-1**: users log in\n- [ ] **AUTH-X**: no digit\n"),
       fails("<root>/docs/intent/auth/auth-specs.md:3: invalid spec id AUTH-X: must contain at least one digit")},
      {"huge binary design document", writes("docs/intent/huge-design.md", random_bytes(std::size_t{16} << 20)),
       fails("io error at <root>/docs/intent/huge-design.md: stream did not contain valid UTF-8")},
      {"huge binary files where citations are searched",
       [&](const fs::path& root) {
         // 24 MiB of random bytes in src and 8 MiB behind a citation line; neither is a spec file,
         // so the load is expected to succeed.
         writes("src/blob.rs", random_bytes(std::size_t{24} << 20))(root);
         writes("assets/blob.bin", "@spec AUTH-1\n" + random_bytes(std::size_t{8} << 20))(root);
       },
       loads},
      {"a 1 GB sparse source file",
       [](const fs::path& root) { sparse_file(root / "src/sparse.rs", std::uintmax_t{1} << 30); }, loads},
      {"link cycles in every walked tree",
       [](const fs::path& root) {
         // Each of these links leads back to a folder that encloses it, so a walker following
         // links would recurse forever.
         fs::create_directory_symlink("..", root / "docs/intent/auth/up");
         fs::create_directory_symlink("../..", root / "docs/intent/auth/upper");
         fs::create_directory_symlink(".", root / "docs/arrows/here");
         fs::create_directories(root / "docs/decisions");
         fs::create_directory_symlink("..", root / "docs/decisions/back");
         fs::create_directory_symlink(root, root / "src/root");
         // One link points at nothing and the next two point at each other, so neither pair
         // resolves to a file.
         fs::create_symlink("dangling-target", root / "docs/intent/dangling-specs.md");
         fs::create_symlink("loop-b-specs.md", root / "docs/intent/loop-a-specs.md");
         fs::create_symlink("loop-a-specs.md", root / "docs/intent/loop-b-specs.md");
       },
       loads},
      {"pipes and devices named like documents",
       [](const fs::path& root) {
         // A FIFO has no writer here, so opening it for reading would block; ASSERT_EQ inside this
         // lambda only returns from the lambda.
         ASSERT_EQ(::mkfifo((root / "docs/intent/pipe-specs.md").c_str(), 0600), 0);
         ASSERT_EQ(::mkfifo((root / "src/pipe.rs").c_str(), 0600), 0);
         // Device links whose reads never reach an end of file.
         fs::create_symlink("/dev/zero", root / "docs/intent/zero-specs.md");
         fs::create_symlink("/dev/urandom", root / "docs/arrows/random.md");
       },
       loads},
      {"names that are not UTF-8",
       [&](const fs::path& root) {
         // File and folder names made of bytes that are not valid UTF-8.
         writes("docs/intent/\xFF\xFE-specs.md", "- [ ] **NAME-1**: odd name\n")(root);
         writes("src/\xC0\xAF.rs", "// @spec AUTH-1\n")(root);
         writes("docs/intent/\xE9t\xE9/decisions/\xFF.md", "# Decision\n")(root);
       },
       loads},
  };
  for (const auto& c : cases) {
    // Labels every failure below with the case name, since all cases share one test.
    SCOPED_TRACE(c.name);
    // Each case gets a fresh temporary folder and repository, so one spoiler never leaks into
    // another case.
    testing::TempDir t;
    const auto root = write_small_repo(t);
    c.spoil(root);
    // A fatal assertion inside a spoiler only left its lambda, so the test is stopped here instead
    // of serving a half-built repository.
    if (::testing::Test::HasFatalFailure()) return;
    serve_and_check(root, c.expect(root));
  }
}

TEST(HostileRepository, UnreadableFolderFailsTheLoadNamingIt) {
  testing::TempDir t;
  const auto root = write_small_repo(t);
  const auto locked = root / "docs/intent/locked";
  fs::create_directories(locked);
  // The folder can be neither listed nor entered.
  fs::permissions(locked, fs::perms::none);
  std::error_code ec;
  // The error_code overload reports failure through `ec` instead of throwing, so a listing that
  // works marks the run as privileged.
  if (fs::directory_iterator(locked, ec); !ec) {
    GTEST_SKIP() << "this user can list a folder without permissions (running as root?)";
  }
  // The expected message names the locked folder itself, followed by ": " and whatever the system
  // reported.
  serve_and_check(root, Outcome{false, "io error at " + locked.string() + ": "});
}

// ---- ids of any length, ignore files that never end, paths too long to resolve ----

// An id of 1 600 hyphen groups, on a line with a non-ASCII letter before it: every id on the line
// counts, in a file on disk and in an open document; the spec file that defines it loads; and it
// can be the new name of a rename.
TEST(HostileRepository, IdsOfAnyLength) {
  // 'head' followed by 1600 groups of "-1" makes 3201 characters.
  const auto long_id = [](char head) {
    std::string id(1, head);
    for (int i = 0; i < 1600; ++i) id += "-1";
    return id;
  };
  const std::string defined = long_id('L');
  const std::string undefined = long_id('U');
  // é takes one UTF-16 unit, so "é @spec AUTH-1 " is 1+1+5+1+6+1 = 15 units wide, giving
  // defined_at = 15.
  const std::string line = "\u00e9 @spec AUTH-1 " + defined + " AUTH-2\n";
  FixtureRepo repo({{"docs/intent/a-specs.md", "- [x] **AUTH-1**: one\n- [ ] **AUTH-2**: two\n- [ ] **" + defined + "**: long\n"},
                    {"src/long.rs", line}});
  Editor editor;
  const auto source = repo.uri("src/long.rs");
  const auto spec = repo.uri("docs/intent/a-specs.md");
  editor.open(source, line);
  EXPECT_EQ(Json(editor.diagnostics(source)).minified("/diagnostics"), "[]") << editor.log();

  // Columns count UTF-16 units, so the "\u00e9" is one.
  const unsigned defined_at = 15;
  // 15 + 3201 + 1 = 3217, the column where AUTH-2 starts.
  const unsigned auth2_at = defined_at + static_cast<unsigned>(defined.size()) + 1;
  const auto references = [&](unsigned character) {
    auto params = position_params(source, 0, character);
    // Drops the closing brace so the context member joins the same object.
    params.pop_back();
    return editor.result("textDocument/references", params + R"(,"context":{"includeDeclaration":true}})");
  };
  const auto location = [](std::string_view uri, unsigned n) {
    // Expected locations span a whole line, from character 0 of line n to character 0 of line n+1.
    return R"({"uri":)" + json_string(uri) + R"(,"range":{"start":{"line":)" + std::to_string(n) +
           R"(,"character":0},"end":{"line":)" + std::to_string(n + 1) + R"(,"character":0}}})";
  };
  EXPECT_EQ(references(auth2_at + 1), "[" + location(spec, 1) + "," + location(source, 0) + "]");
  EXPECT_EQ(references(defined_at + 1), "[" + location(spec, 2) + "," + location(source, 0) + "]");

  const auto scratch = repo.uri("src/scratch.rs");
  // Never written to disk, so this document exists only as opened; none of its three ids is
  // defined.
  editor.open(scratch, "\u00e9 @spec NOPE-1 " + undefined + " NOPE-2\n");
  const Json published(editor.diagnostics(scratch));
  const std::pair<std::string, unsigned> orphans[] = {
      {"NOPE-1", 8}, {undefined, defined_at}, {"NOPE-2", auth2_at}};
  for (std::size_t i = 0; i < std::size(orphans); ++i) {
    const std::string at = "/diagnostics/" + std::to_string(i);
    const auto& [id, start] = orphans[i];
    EXPECT_EQ(published.str(at + "/message"), "`@spec " + id + "` references a spec ID that is not defined in any spec file");
    EXPECT_EQ(published.num(at + "/range/start/character"), start);
    // The ids are ASCII, so their byte length equals their UTF-16 length.
    EXPECT_EQ(published.num(at + "/range/end/character"), start + id.size());
  }
  // Exactly three diagnostics, one per undefined id.
  EXPECT_FALSE(published.has("/diagnostics/3"));

  // Column 9 lies inside AUTH-1, which starts at 8.
  auto params = position_params(source, 0, 9);
  params.pop_back();
  const std::string new_name = long_id('R');
  const Json renamed(editor.call("textDocument/rename", params + R"(,"newName":)" + json_string(new_name) + "}"));
  EXPECT_FALSE(renamed.has("/error")) << renamed.minified("/error");
  const std::string changes = renamed.minified("/result/changes");
  for (const std::string& part : {json_string(source), json_string(spec), R"("newText":")" + new_name + '"'}) {
    // Printing at most 80 characters keeps a failure readable when the part holds the
    // 3201-character name.
    EXPECT_NE(changes.find(part), std::string::npos) << part.substr(0, 80);
  }
}

// An ignore file, or a file git's rules are found through, that is linked to a device, or an
// ignore file larger than git reads, is passed over and the load finishes. So are documents linked to a
// device.
TEST(HostileRepository, IgnoreFilesThatNeverEndArePassedOver) {
  const auto device = [](std::string link) {
    return [link = std::move(link)](const fs::path& top) {
      fs::create_directories((top / link).parent_path());
      // Reading through this link never reaches an end of file.
      fs::create_symlink("/dev/zero", top / link);
    };
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& top)> spoil;  // `top` holds the repository as "repo"
  };
  const Case cases[] = {
      {"sub/.ignore", device("repo/src/.ignore")},
      {".gitignore", device("repo/.gitignore")},
      {".git/info/exclude", device("repo/.git/info/exclude")},
      {"the global ignore file", device("config/git/ignore")},
      {"the git configuration", device("home/.gitconfig")},
      {"an ignore file larger than git reads",
       [](const fs::path& top) {
         std::ofstream(top / "repo/.ignore") << "login.rs\n";
         // The file is extended to 100 MiB plus one byte; the part beyond the first line reads
         // back as zero bytes.
         fs::resize_file(top / "repo/.ignore", (std::uintmax_t{100} << 20) + 1);
       }},
      {"documents", [&](const fs::path& top) {
         device("repo/docs/intent/zero-design.md")(top);
         device("repo/docs/decisions/zero.md")(top);
         device("repo/docs/intent/auth/decisions/zero.md")(top);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir t;
    const auto root = write_small_repo(t);
    // Every case gets a .git/info folder, not only the case that links the exclude file inside it.
    fs::create_directories(root / ".git/info");
    c.spoil(t.path());
    ServerProcess::Options options;
    // Git reads its global configuration from $HOME/.gitconfig and its global ignore file from
    // $XDG_CONFIG_HOME/git/ignore, so pointing both into the temporary folder makes the server
    // meet the device links there.
    options.env = {{"HOME", (t.path() / "home").string()}, {"XDG_CONFIG_HOME", (t.path() / "config").string()}};
    serve_and_check(root, Outcome{true, root.string()}, std::move(options));
  }
}

// A folder below docs/intent or docs/arrows whose path is too long to resolve has no metadata to
// read; it is passed over and the load finishes.
TEST(HostileRepository, FoldersWhosePathsAreTooLongArePassedOver) {
  testing::TempDir t;
  const auto root = write_small_repo(t);
  // Created first so the nested chain can be placed below it.
  fs::create_directories(root / "docs/intent/auth/decisions");
  for (const char* below : {"docs/intent", "docs/intent/auth/decisions", "docs/arrows", "src"}) {
    // Chains go below both spec folders and src, so every walked tree holds one.
    testing::nested_folders(root / below, 4096);
  }
  serve_and_check(root, Outcome{true, root.string()});
}

// Design and arrow documents that drive a markdown parser with quadratic corners into minutes of
// work (or gigabytes): the load and every reload finish in a blink, so the session goes on and
// shutdown waits for nothing. The test's timeout is the only clock.
TEST(HostileRepository, MarkdownThatStallsAParserLoadsAndReloads) {
  testing::TempDir t;
  const auto root = write_small_repo(t);
  const std::pair<std::string, std::string> documents[] = {
      {"docs/arrows/images.md", testing::arrow_doc_of_images()},
      {"docs/intent/nested-design.md", testing::nested_items_then_brackets()},
      {"docs/intent/pipes-design.md", testing::design_doc_of_code_pipes()},
      {"docs/intent/wide-design.md", testing::design_doc_of_wide_table(400'000)},
  };
  // Written straight into the repository before the server starts, so the first load already reads
  // them.
  for (const auto& [relative, content] : documents) std::ofstream(root / relative, std::ios::binary) << content;

  const auto uri = file_uri(root / SOURCE_FILE);
  ServerProcess server;
  start_session(server);
  server.send(did_open(uri, SOURCE_TEXT));
  ASSERT_TRUE(server.wait_stderr("QEL repo discovered", 300s)) << server.stderr_text();
  // The URI is pasted in without json_string; file_uri output holds no quote or backslash, so the
  // JSON stays valid.
  server.send(notification("textDocument/didSave", R"({"textDocument":{"uri":")" + uri + R"("}})"));
  // A save triggers a second full load of the same documents, which must also finish in time.
  ASSERT_TRUE(server.wait_stderr("QEL repo reloaded", 300s)) << server.stderr_text();
  server.send(request(1, "textDocument/hover", params_at(uri, 1, 10)));
  const auto hover = server.read_until([](const std::string& m) { return is_response_to(m, 1); }, 300s);
  ASSERT_TRUE(hover);
  EXPECT_NE(Json(*hover).str("/result/contents/value").find("users log in"), std::string::npos) << *hover;
  // Id 2 follows the hover's id 1.
  EXPECT_EQ(end_session(server, 2), 0) << server.stderr_text();
}

}  // namespace
}  // namespace qel::e2e
