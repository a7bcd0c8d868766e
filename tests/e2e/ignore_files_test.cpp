// Ignore files of every source through the real binary: one that holds a long comment besides its
// rule still ignores, and one past git's own bound is passed over with a warning in the log, as
// git passes it over.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "editor_session.hpp"
#include "server_process.hpp"

namespace qel::e2e {
namespace {

namespace fs = std::filesystem;

// Git's bound for a pattern file: a larger one is passed over.
constexpr std::uintmax_t GIT_BOUND = std::uintmax_t{100} << 20;
constexpr std::string_view RULE = "a-ignored/\n";
constexpr std::string_view IGNORED_FILE = "a-ignored/x.rs";

// The rule, then a comment line of 2 MiB: twice what a cap on "small" files would have read.
void write_long_comment(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << RULE << "# " << std::string(std::size_t{2} << 20, 'c') << "\n";
}

// The rule, then zeros up to a byte past git's bound; sparse, so it costs nothing to make.
void write_past_bound(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << RULE;
  fs::resize_file(path, GIT_BOUND + 1);
}

// Every source of ignore rules, and every size: the cited file below the ignored folder counts in
// the references of the id it cites exactly when the file is passed over, and then the log says so.
TEST(IgnoreFiles, LongOnesIgnoreAndOnesPastGitsBoundArePassedOverWithAWarning) {
  struct Source {
    const char* name;
    const char* file;  // below the fixture's top, which holds the repository as "repo"
  };
  const Source sources[] = {
      {".gitignore", "repo/.gitignore"},
      {".ignore", "repo/.ignore"},
      {"the repository's exclude file", "repo/.git/info/exclude"},
      {"the global excludes file", "excludes"},
  };
  for (const auto& source : sources) {
    for (const bool past_bound : {false, true}) {
      SCOPED_TRACE(std::string(source.name) + (past_bound ? ", past git's bound" : ", with a 2 MiB comment"));
      testing::TempDir t;
      const auto root = write_small_repo(t);
      t.write(std::string("repo/") + std::string(IGNORED_FILE), "// @spec AUTH-1\n");
      fs::create_directories(root / ".git/info");
      t.write("home/.gitconfig", "[core]\n\texcludesFile = " + (t.path() / "excludes").string() + "\n");
      const fs::path ignore_file = t.path() / source.file;
      (past_bound ? write_past_bound : write_long_comment)(ignore_file);

      ServerProcess::Options options;
      options.env = {{"HOME", (t.path() / "home").string()},
                     {"XDG_CONFIG_HOME", (t.path() / "config").string()},
                     {"NO_COLOR", "1"}};
      ServerProcess server(std::move(options));
      start_session(server);
      const auto uri = file_uri(root / SOURCE_FILE);
      server.send(did_open(uri, SOURCE_TEXT));
      ASSERT_TRUE(server.wait_stderr("QEL repo discovered", 60s)) << server.stderr_text();

      server.send(request(1, "textDocument/references", params_at(uri, 1, 10, R"("context":{"includeDeclaration":false})")));
      const auto references = server.read_until([](const std::string& m) { return is_response_to(m, 1); }, 60s);
      ASSERT_TRUE(references);
      const std::string locations = Json(*references).minified("/result");
      EXPECT_NE(locations.find(json_string(uri)), std::string::npos) << locations;
      EXPECT_EQ(locations.find(json_string(file_uri(root / IGNORED_FILE))) != std::string::npos, past_bound)
          << locations;

      const std::string warning =
          " WARN qel_lsp::walk: ignore file over 100 MiB passed over path=" + json_string(ignore_file.string());
      EXPECT_EQ(server.stderr_text().find(warning) != std::string::npos, past_bound) << server.stderr_text();
      EXPECT_EQ(end_session(server, 2), 0) << server.stderr_text();
    }
  }
}

}  // namespace
}  // namespace qel::e2e
