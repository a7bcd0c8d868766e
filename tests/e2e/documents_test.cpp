// Open documents, repository discovery and reload, and the diagnostics the editor sees, through
// the real binary on repositories built on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_repo.hpp"

namespace qel::e2e {
namespace {

using ::testing::IsEmpty;

const std::string EM_DASH = "\u2014";

std::string diagnostic(unsigned line, unsigned start, unsigned end, int severity, std::string_view code,
                       std::string_view message) {
  const auto l = std::to_string(line);
  return R"({"range":{"start":{"line":)" + l + R"(,"character":)" + std::to_string(start) + R"(},"end":{"line":)" + l +
         R"(,"character":)" + std::to_string(end) + R"(}},"severity":)" + std::to_string(severity) + R"(,"code":")" +
         std::string(code) + R"(","source":"qel-lsp","message":)" + json_string(message) + "}";
}

std::string orphan(unsigned line, unsigned start, unsigned end, std::string_view id) {
  return diagnostic(line, start, end, 1, "reverse-orphan",
                    "`@spec " + std::string(id) + "` references a spec ID that is not defined in any spec file");
}

std::string published(std::string_view uri, const std::vector<std::string>& diagnostics, std::optional<int> version) {
  std::string out = R"({"uri":)" + json_string(uri) + R"(,"diagnostics":[)";
  for (std::size_t i = 0; i < diagnostics.size(); ++i) out += (i ? "," : "") + diagnostics[i];
  out += "]";
  if (version) out += R"(,"version":)" + std::to_string(*version);
  return out + "}";
}

// A level and target as they stand in a log line, followed by the message and fields.
std::string log_line(std::string_view level, std::string_view rest) {
  return std::string(level) + " qel_lsp::server: " + std::string(rest) + "\n";
}

// AB-1 cited once, AB-2 never, AB-3 once, AB-4 twice (in two files), AB-5 never.
const FixtureRepo::Files STATUS_REPO = {
    {"docs/intent/a-specs.md",
     "- [x] **AB-1**: covered\n"
     "- [x] **AB-2**: not covered\n"
     "- [ ] **AB-3**: open, cited once\n"
     "- [D] **AB-4**: deferred, cited twice\n"
     "- [ ] **AB-5**: open, not cited\n"},
    {"src/main.rs", "// @spec AB-1\n// @spec AB-3\n// @spec AB-4\n"},
    {"tests/t.py", "# @spec AB-4\n"},
};

TEST(Documents, SourceDocumentGetsItsCitationsOfUndefinedIds) {
  FixtureRepo repo(STATUS_REPO);
  repo.write("src/new.rs", "");  // the editor's text differs from the disk
  Editor editor;
  const auto uri = repo.uri("src/new.rs");
  editor.open(uri,
              "// @spec AB-1, XY-9\n"
              "\n"
              "let x = 1; // @spec XY-9 @spec AB-2 XY-9\n",
              7);
  EXPECT_EQ(editor.diagnostics(uri),
            published(uri, {orphan(0, 15, 19, "XY-9"), orphan(2, 20, 24, "XY-9"), orphan(2, 36, 40, "XY-9")}, 7));
  EXPECT_TRUE(editor.logged(log_line(" INFO", "QEL repo discovered root=\"" + repo.root().native() + "\"")))
      << editor.log();

  // A document without findings still gets a notification, which clears what the editor shows.
  const auto clean = repo.uri("src/main.rs");
  editor.open(clean, "// @spec AB-1\n", 1);
  EXPECT_EQ(editor.diagnostics(clean), published(clean, {}, 1));
}

TEST(Documents, SpecDocumentGetsMarkersThatDisagreeWithTheCitations) {
  FixtureRepo repo(STATUS_REPO);
  Editor editor;
  const auto uri = repo.uri("docs/intent/a-specs.md");
  editor.open(uri, STATUS_REPO[0].second, 3);
  EXPECT_EQ(
      editor.diagnostics(uri),
      published(uri,
                {diagnostic(1, 8, 12, 1, "coverage",
                            "`AB-2` is marked implemented (`[x]`) but has no `@spec` citations in any source or test "
                            "file"),
                 diagnostic(2, 8, 12, 2, "spec-status",
                            "`AB-3` is marked `[ ]` but has 1 `@spec` citation " + EM_DASH +
                                " mark it `[x]` or remove the annotations"),
                 diagnostic(3, 8, 12, 2, "spec-status",
                            "`AB-4` is marked `[D]` but has 2 `@spec` citations " + EM_DASH +
                                " mark it `[x]` or remove the annotations")},
                3));
}

TEST(Documents, TheUriPathChoosesTheRule) {
  FixtureRepo repo(STATUS_REPO);
  Editor editor;
  const auto first = repo.uri("src/main.rs");
  editor.open(first, "", 1);
  ASSERT_EQ(editor.diagnostics(first), published(first, {}, 1));

  // Line 0 is a spec line the spec rule reports; line 1 cites an id the source rule reports.
  const std::string text = "- [x] **AB-2**: x\n// @spec XY-9\n";
  const std::string spec_rule = diagnostic(
      0, 8, 12, 1, "coverage",
      "`AB-2` is marked implemented (`[x]`) but has no `@spec` citations in any source or test file");
  const std::string source_rule = orphan(1, 9, 13, "XY-9");
  struct Case {
    std::string uri;  // normalised already
    const std::string* expected;
  };
  // Once a snapshot is held it serves every document, wherever it lies and whether or not it exists.
  const Case cases[] = {
      {repo.uri("src/notes-specs.md"), &spec_rule},
      {repo.uri("src/notes-specs.md") + "?v=1#top", &spec_rule},
      {repo.outside_uri("far-specs.md"), &spec_rule},
      {repo.uri("src/notes-specs.MD"), &source_rule},
      {repo.uri("src/notes-specs.md.bak"), &source_rule},
      {repo.uri("src/notes") + "%2Dspecs.md", &source_rule},
      {repo.outside_uri("far.rs"), &source_rule},
  };
  int version = 10;
  for (const auto& c : cases) {
    editor.open(c.uri, text, ++version);
    EXPECT_EQ(editor.diagnostics(c.uri), published(c.uri, {*c.expected}, version)) << c.uri;
  }
}

TEST(Documents, ChangeReplacesTheWholeTextAndPublishesWithItsVersion) {
  FixtureRepo repo(STATUS_REPO);
  Editor editor;
  const auto uri = repo.uri("src/main.rs");
  editor.open(uri, "// @spec XY-1\n", 4);
  ASSERT_EQ(editor.diagnostics(uri), published(uri, {orphan(0, 9, 13, "XY-1")}, 4));

  // Full sync: the first change is the whole text, its range is not applied, later ones are unread.
  editor.notify("textDocument/didChange",
                R"({"textDocument":{"uri":)" + json_string(uri) +
                    R"(,"version":5},"contentChanges":[{"range":{"start":{"line":0,"character":0},)"
                    R"("end":{"line":0,"character":2}},"rangeLength":2,"text":"x // @spec XY-2\n"},)"
                    R"({"text":"// @spec XY-3\n"}]})");
  EXPECT_EQ(editor.diagnostics(uri), published(uri, {orphan(0, 11, 15, "XY-2")}, 5));

  // A lower version is taken as sent.
  editor.change(uri, 2, "\n// @spec AB-1 XY-4\n");
  EXPECT_EQ(editor.diagnostics(uri), published(uri, {orphan(1, 14, 18, "XY-4")}, 2));

  // No change at all: a warning, and the stored document stays (a save republishes it).
  editor.notify("textDocument/didChange",
                R"({"textDocument":{"uri":)" + json_string(uri) + R"(,"version":9},"contentChanges":[]})");
  EXPECT_TRUE(editor.logged(log_line(" WARN", "did_change with no content uri=" + uri))) << editor.log();
  editor.notify("textDocument/didSave", R"({"textDocument":{"uri":)" + json_string(uri) + "}}");
  EXPECT_EQ(editor.diagnostics(uri), published(uri, {orphan(1, 14, 18, "XY-4")}, 2));

  // A change for a document that was never opened opens it.
  const auto fresh = repo.uri("src/fresh.rs");
  editor.change(fresh, 1, "// @spec XY-5\n");
  EXPECT_EQ(editor.diagnostics(fresh), published(fresh, {orphan(0, 9, 13, "XY-5")}, 1));
}

TEST(Documents, CloseClearsTheDiagnosticsWithoutAVersion) {
  FixtureRepo repo(STATUS_REPO);
  Editor editor;
  const auto uri = repo.uri("src/main.rs");
  editor.open(uri, "// @spec XY-1\n", 1);
  ASSERT_EQ(editor.diagnostics(uri), published(uri, {orphan(0, 9, 13, "XY-1")}, 1));

  editor.close(uri);
  EXPECT_EQ(editor.diagnostics(uri), R"({"uri":)" + json_string(uri) + R"(,"diagnostics":[]})");
  // Closed means forgotten: requests on it answer null.
  EXPECT_EQ(editor.result("textDocument/hover", position_params(uri, 0, 9)), "null");

  // Closing what was never open clears all the same.
  const auto never = repo.uri("src/never.rs");
  editor.close(never);
  EXPECT_EQ(editor.diagnostics(never), R"({"uri":)" + json_string(never) + R"(,"diagnostics":[]})");

  // A closed document is not republished by a reload.
  const auto other = repo.uri("tests/t.py");
  editor.open(other, "", 1);
  ASSERT_EQ(editor.diagnostics(other), published(other, {}, 1));
  editor.notify("textDocument/didSave", R"({"textDocument":{"uri":)" + json_string(other) + "}}");
  EXPECT_EQ(editor.diagnostics(other), published(other, {}, 1));
  ASSERT_TRUE(editor.logged(" INFO qel_lsp::server: QEL repo reloaded"));
  EXPECT_EQ(editor.result("workspace/symbol", R"({"query":"none"})"), "[]");
  EXPECT_THAT(editor.pending_diagnostics(), IsEmpty());
}

TEST(Documents, SaveAndWatchedFilesReloadAndRepublishEveryOpenDocument) {
  FixtureRepo repo({
      {"docs/intent/a-specs.md", "- [x] **AB-1**: one\n"},
      {"src/main.rs", "fn main() {}\n"},
  });
  Editor editor;
  const auto source = repo.uri("src/main.rs");
  const auto spec = repo.uri("docs/intent/a-specs.md");
  const std::string coverage = diagnostic(
      0, 8, 12, 1, "coverage",
      "`AB-1` is marked implemented (`[x]`) but has no `@spec` citations in any source or test file");
  editor.open(source, "// @spec AB-9\n", 3);
  ASSERT_EQ(editor.diagnostics(source), published(source, {orphan(0, 9, 13, "AB-9")}, 3));
  editor.open(spec, "- [x] **AB-1**: one\n", 8);
  ASSERT_EQ(editor.diagnostics(spec), published(spec, {coverage}, 8));

  // On disk AB-9 gets defined and AB-1 cited; a save (its text is ignored) picks both up.
  repo.write("docs/intent/a-specs.md", "- [x] **AB-1**: one\n- [ ] **AB-9**: nine\n");
  repo.write("src/lib.rs", "// @spec AB-1\n");
  editor.notify("textDocument/didSave",
                R"({"textDocument":{"uri":)" + json_string(spec) + R"(},"text":"// @spec ZZ-1\n"})");
  EXPECT_EQ(editor.diagnostics(source), published(source, {}, 3));
  EXPECT_EQ(editor.diagnostics(spec), published(spec, {}, 8));
  EXPECT_TRUE(editor.logged(log_line(" INFO", "QEL repo reloaded root=\"" + repo.root().native() + "\"")));

  // A deletion reported by the watcher reloads whole, also with an event that names no file.
  repo.remove("src/lib.rs");
  editor.notify("workspace/didChangeWatchedFiles",
                R"({"changes":[{"uri":)" + json_string(repo.uri("src/lib.rs")) + R"(,"type":3},)"
                R"({"uri":"untitled:Untitled-1","type":2}]})");
  EXPECT_EQ(editor.diagnostics(source), published(source, {}, 3));
  EXPECT_EQ(editor.diagnostics(spec), published(spec, {coverage}, 8));

  // An empty list of events reloads too.
  repo.write("docs/intent/a-specs.md", "- [x] **AB-1**: one\n");
  editor.notify("workspace/didChangeWatchedFiles", R"({"changes":[]})");
  EXPECT_EQ(editor.diagnostics(source), published(source, {orphan(0, 9, 13, "AB-9")}, 3));
  EXPECT_EQ(editor.diagnostics(spec), published(spec, {coverage}, 8));
}

TEST(Documents, FailedReloadRepublishesAgainstTheKeptSnapshot) {
  FixtureRepo repo({
      {"docs/intent/a-specs.md", "- [ ] **AB-1**: one\n"},
      {"src/main.rs", "fn main() {}\n"},
  });
  Editor editor;
  const auto uri = repo.uri("src/main.rs");
  editor.open(uri, "// @spec AB-1 AB-2\n", 1);
  ASSERT_EQ(editor.diagnostics(uri), published(uri, {orphan(0, 14, 18, "AB-2")}, 1));

  struct Break {
    std::string path, content, error;
  };
  const auto spec_path = repo.path("docs/intent/a-specs.md").native();
  const Break breaks[] = {
      {"docs/arrows/index.yaml", "schema_version: 3\n", "schema_version 3 is not supported (supported: [2])"},
      {"docs/intent/a-specs.md", "- [ ] **AB-1**: one\n- [ ] **AB-2**: two\n\xFF\n",
       "io error at " + spec_path + ": stream did not contain valid UTF-8"},
  };
  for (const auto& b : breaks) {
    repo.write("docs/intent/a-specs.md", "- [ ] **AB-1**: one\n- [ ] **AB-2**: two\n");
    repo.write(b.path, b.content);
    editor.notify("textDocument/didSave", R"({"textDocument":{"uri":)" + json_string(uri) + "}}");
    // AB-2 is defined on disk, but the load failed: the kept snapshot still lacks it.
    EXPECT_EQ(editor.diagnostics(uri), published(uri, {orphan(0, 14, 18, "AB-2")}, 1)) << b.error;
    EXPECT_TRUE(editor.logged(log_line(" WARN", "repo reload failed " + EM_DASH + " keeping previous snapshot error=" +
                                                    b.error)))
        << editor.log();
    repo.write("docs/arrows/index.yaml", "schema_version: 2\n");
  }

  // Repaired, the next reload takes the new definitions.
  repo.write("docs/intent/a-specs.md", "- [ ] **AB-1**: one\n- [ ] **AB-2**: two\n");
  editor.notify("workspace/didChangeWatchedFiles", R"({"changes":[]})");
  EXPECT_EQ(editor.diagnostics(uri), published(uri, {}, 1));
}

TEST(Documents, ReloadStartsFromTheRememberedRoot) {
  // An inner repository inside an outer one; only the outer defines AB-1.
  FixtureRepo repo({
      {"docs/intent/a-specs.md", "- [ ] **AB-1**: outer\n"},
      {"inner/docs/arrows/index.yaml", "schema_version: 2\n"},
      {"inner/src/main.rs", "// @spec AB-1\n"},
  });
  Editor editor;
  const auto uri = repo.uri("inner/src/main.rs");
  editor.open(uri, "// @spec AB-1\n", 1);
  ASSERT_EQ(editor.diagnostics(uri), published(uri, {orphan(0, 9, 13, "AB-1")}, 1));
  const auto inner_root = "root=\"" + repo.path("inner").native() + "\"";
  EXPECT_TRUE(editor.logged(log_line(" INFO", "QEL repo discovered " + inner_root)));

  // Without its index the remembered root walks up to the outer repository...
  repo.remove("inner/docs/arrows/index.yaml");
  editor.notify("textDocument/didSave", R"({"textDocument":{"uri":)" + json_string(uri) + "}}");
  EXPECT_EQ(editor.diagnostics(uri), published(uri, {}, 1));
  EXPECT_TRUE(editor.logged(log_line(" INFO", "QEL repo reloaded root=\"" + repo.root().native() + "\"")));

  // ...but stays remembered: with the index back, the next reload is the inner one again.
  repo.write("inner/docs/arrows/index.yaml", "schema_version: 2\n");
  editor.notify("textDocument/didSave", R"({"textDocument":{"uri":)" + json_string(uri) + "}}");
  EXPECT_EQ(editor.diagnostics(uri), published(uri, {orphan(0, 9, 13, "AB-1")}, 1));
  EXPECT_TRUE(editor.logged(log_line(" INFO", "QEL repo reloaded " + inner_root)));
}

TEST(Documents, ReloadBeforeAnyRepositoryIsKnownPublishesNothing) {
  FixtureRepo repo(STATUS_REPO);
  Editor editor;
  // A document that cannot start a discovery keeps the server without a repository.
  editor.open("untitled:Untitled-1", "// @spec XY-1\n", 1);
  editor.notify("textDocument/didSave", R"({"textDocument":{"uri":"untitled:Untitled-1"}})");
  editor.notify("workspace/didChangeWatchedFiles",
                R"({"changes":[{"uri":)" + json_string(repo.uri("src/main.rs")) + R"(,"type":2}]})");
  const auto skipped = log_line("DEBUG", "reload skipped: repo root not yet known");
  ASSERT_TRUE(editor.logged(skipped, 2)) << editor.log();  // once for each
  EXPECT_EQ(editor.result("workspace/symbol", R"({"query":""})"), "null");
  EXPECT_THAT(editor.pending_diagnostics(), IsEmpty());
  EXPECT_EQ(editor.log().find("QEL repo"), std::string::npos) << editor.log();
}

TEST(Documents, FailedDiscoveryIsLoggedAndRetriedByTheNextDocument) {
  FixtureRepo repo(STATUS_REPO);
  repo.write("docs/arrows/index.yaml", "schema_version: 3\n");
  const auto outside = repo.write_outside("o.rs", "// @spec XY-1\n");
  Editor editor;
  const auto failed = [](const std::string& error) {
    return log_line(" WARN", "QEL repo discovery failed error=" + error);
  };

  const auto main = repo.uri("src/main.rs");
  editor.open(main, "// @spec XY-1\n", 1);
  EXPECT_TRUE(editor.logged(failed("schema_version 3 is not supported (supported: [2])"))) << editor.log();

  const auto outside_uri = repo.outside_uri("o.rs");
  editor.open(outside_uri, "// @spec XY-1\n", 1);
  EXPECT_TRUE(editor.logged(failed("no QEL repository found at or above " + outside.native()))) << editor.log();

  const auto missing = repo.uri("src/missing.rs");
  editor.open(missing, "// @spec XY-1\n", 1);
  EXPECT_TRUE(editor.logged(failed("io error at " + repo.path("src/missing.rs").native() +
                                   ": No such file or directory")))
      << editor.log();
  EXPECT_THAT(editor.pending_diagnostics(), IsEmpty());

  // Repaired, the next document discovers the repository; failures left nothing behind.
  repo.write("docs/arrows/index.yaml", "schema_version: 2\n");
  editor.change(main, 2, "// @spec XY-1\n");
  EXPECT_EQ(editor.diagnostics(main), published(main, {orphan(0, 9, 13, "XY-1")}, 2));
  EXPECT_TRUE(editor.logged(log_line(" INFO", "QEL repo discovered root=\"" + repo.root().native() + "\"")));

  // From now on the held snapshot serves documents outside the repository too.
  editor.change(outside_uri, 2, "// @spec AB-1 XY-1\n");
  EXPECT_EQ(editor.diagnostics(outside_uri), published(outside_uri, {orphan(0, 14, 18, "XY-1")}, 2));
}

TEST(Documents, UriThatGivesNoFilePathStartsNoDiscovery) {
  FixtureRepo repo(STATUS_REPO);
  Editor editor;
  editor.open("untitled:Untitled-1", "// @spec XY-1\n", 1);
  EXPECT_TRUE(editor.logged(
      log_line("DEBUG", "uri is not a file path; skipping repo discovery uri=untitled:Untitled-1")))
      << editor.log();
  EXPECT_EQ(editor.result("textDocument/hover", position_params("untitled:Untitled-1", 0, 9)), "null");
  // A file URL naming another host is a network path, which POSIX does not have.
  editor.open("file://server/share/x.rs", "// @spec XY-1\n", 1);
  EXPECT_TRUE(editor.logged(
      log_line("DEBUG", "uri is not a file path; skipping repo discovery uri=file://server/share/x.rs")))
      << editor.log();

  // Another scheme without a host and with an absolute path converts like a file URL.
  const auto other_scheme = "untitled:" + repo.path("src/main.rs").native();
  editor.open(other_scheme, "// @spec AB-1 XY-2\n", 1);
  EXPECT_EQ(editor.diagnostics(other_scheme), published(other_scheme, {orphan(0, 14, 18, "XY-2")}, 1));
  EXPECT_TRUE(editor.logged("QEL repo discovered"));

  // With a snapshot held, the unsaved buffer is served as well.
  editor.change("untitled:Untitled-1", 2, "// @spec XY-1\n");
  EXPECT_EQ(editor.diagnostics("untitled:Untitled-1"), published("untitled:Untitled-1", {orphan(0, 9, 13, "XY-1")}, 2));
}

TEST(Documents, RangesCountUtf16UnitsBeforeTheId) {
  FixtureRepo repo(STATUS_REPO);
  Editor editor;
  const auto uri = repo.uri("src/main.rs");
  // "ä" is two bytes and one unit, the emoji four bytes and two units.
  editor.open(uri, "\xC3\xA4\xF0\x9F\x98\x80 // @spec XY-9\r\n\xE2\x82\xAC @spec AB-1, XY-8\n", 1);
  EXPECT_EQ(editor.diagnostics(uri), published(uri, {orphan(0, 13, 17, "XY-9"), orphan(1, 14, 18, "XY-8")}, 1));
}

TEST(Documents, UriIsKeptInItsNormalisedForm) {
  FixtureRepo repo(STATUS_REPO);
  Editor editor;
  const auto uri = repo.uri("src/main.rs");
  auto spelled = uri;
  spelled.replace(0, 4, "FILE");
  spelled.replace(spelled.rfind("/main.rs"), 0, "/../src");
  editor.open(spelled, "// @spec AB-1\n", 1);
  EXPECT_EQ(editor.diagnostics(uri), published(uri, {}, 1));
  EXPECT_TRUE(editor.logged(log_line("DEBUG", "did_open uri=" + uri + " version=1")));
  // The plain spelling reaches the same document.
  EXPECT_NE(editor.result("textDocument/hover", position_params(uri, 0, 9)), "null");
}

TEST(Documents, HandlersLogTheirEvents) {
  FixtureRepo repo(STATUS_REPO);
  Editor editor;
  const auto uri = repo.uri("src/main.rs");
  editor.open(uri, "", 12);
  ASSERT_EQ(editor.diagnostics(uri), published(uri, {}, 12));
  editor.change(uri, -3, "");
  ASSERT_EQ(editor.diagnostics(uri), published(uri, {}, -3));
  editor.notify("textDocument/didSave", R"({"textDocument":{"uri":)" + json_string(uri) + "}}");
  ASSERT_EQ(editor.diagnostics(uri), published(uri, {}, -3));
  editor.notify("workspace/didChangeWatchedFiles",
                R"({"changes":[{"uri":"file:///tmp/a%20b/c.rs","type":1},{"uri":"untitled:x","type":2},)"
                R"({"uri":"file:///tmp/q%22uote%5Cd/%C3%A9.md","type":3}]})");
  ASSERT_EQ(editor.diagnostics(uri), published(uri, {}, -3));
  editor.notify("workspace/didChangeWatchedFiles", R"({"changes":[{"uri":"untitled:x","type":2}]})");
  ASSERT_EQ(editor.diagnostics(uri), published(uri, {}, -3));
  editor.close(uri);
  ASSERT_FALSE(editor.diagnostics(uri).empty());

  const std::string expected[] = {
      log_line("DEBUG", "did_open uri=" + uri + " version=12"),
      log_line("DEBUG", "did_change uri=" + uri + " version=-3"),
      log_line("DEBUG", "did_save uri=" + uri),
      log_line("DEBUG", R"(did_change_watched_files paths=["/tmp/a b/c.rs", "/tmp/q\"uote\\d/é.md"])"),
      log_line("DEBUG", "did_change_watched_files paths=[]"),
      log_line("DEBUG", "did_close uri=" + uri),
  };
  const auto& log = editor.log();
  std::size_t at = 0;
  for (const auto& line : expected) {
    const auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\nin\n" << log;
    at = found + line.size();
  }
}

}  // namespace
}  // namespace qel::e2e
