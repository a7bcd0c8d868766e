// Rename in a repository that reaches one file by several paths: a link to a spec file (the
// markdown lists follow links) and hard-linked sources. The answer is applied here as an editor
// applies it, each URI's edits at once and one URI after the other, and must leave every file
// renamed exactly once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fixture_repo.hpp"

namespace qel::e2e {
namespace {

namespace fs = std::filesystem;

using FileId = std::pair<dev_t, ino_t>;

FileId file_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path.string());
  return {st.st_dev, st.st_ino};
}

// The path of a `file:` URI (percent escapes decoded).
fs::path path_of(std::string_view uri) {
  const std::string_view prefix = "file://";
  if (!uri.starts_with(prefix)) throw std::runtime_error("not a file URI: " + std::string(uri));
  std::string path;
  for (std::size_t i = prefix.size(); i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size()) {
      path += static_cast<char>(std::stoi(std::string(uri.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  return path;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Edit {
  unsigned line, start, end;  // one line; the fixture is ASCII, so units are bytes
  std::string new_text;
};

// Applies one URI's edits to `text` at once, as an editor does; fails the test when two of them
// overlap, which editors refuse.
std::string apply(const std::string& text, std::vector<Edit> edits, const std::string& uri) {
  std::ranges::sort(edits, {}, [](const Edit& e) { return std::pair(e.line, e.start); });
  for (std::size_t i = 1; i < edits.size(); ++i) {
    const Edit& a = edits[i - 1];
    const Edit& b = edits[i];
    EXPECT_FALSE(a.line == b.line && b.start < a.end) << "overlapping edits under " << uri << " on line " << a.line;
  }
  auto lines = split_lines(text);
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
    lines.at(it->line).replace(it->start, it->end - it->start, it->new_text);
  }
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// LK-10 is defined in a-specs.md, which link-specs.md links to, and cited there, in b.rs and in
// c.rs; a.rs is a hard link to b.rs.
const std::string SPEC_TEXT = "- [ ] **LK-10**: Linked\nsee @spec LK-10\n";
const std::string SOURCE_TEXT = "// @spec LK-10\nfn f() {} // @spec LK-10, LK-10\n";
const std::string OTHER_TEXT = "// @spec LK-10\n";

struct Case {
  const char* name;
  std::optional<std::string> open;  // a path of the repository open in the editor, with an unsaved line
  std::string new_name;
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class RenameThroughLinks : public ::testing::TestWithParam<Case> {};

TEST_P(RenameThroughLinks, ChangesEachFileOnce) {
  const Case& c = GetParam();
  FixtureRepo repo({{"docs/intent/a-specs.md", SPEC_TEXT}, {"src/b.rs", SOURCE_TEXT}, {"src/c.rs", OTHER_TEXT}});
  fs::create_symlink("a-specs.md", repo.path("docs/intent/link-specs.md"));
  fs::create_hard_link(repo.path("src/b.rs"), repo.path("src/a.rs"));

  Editor editor;
  const auto from = repo.uri("src/c.rs");
  editor.open(from, OTHER_TEXT);
  ASSERT_FALSE(editor.diagnostics(from).empty()) << editor.log();
  // What the editor holds of each file, by file: the disk, or the open buffer.
  std::map<FileId, std::string> held;
  for (const auto* relative : {"docs/intent/a-specs.md", "src/b.rs", "src/c.rs"}) {
    held[file_id(repo.path(relative))] = read(repo.path(relative));
  }
  std::optional<std::string> open_uri;
  if (c.open) {
    open_uri = repo.uri(*c.open);
    const std::string text = "// unsaved\n" + read(repo.path(*c.open));
    editor.open(*open_uri, text);
    ASSERT_FALSE(editor.diagnostics(*open_uri).empty()) << editor.log();
    held[file_id(repo.path(*c.open))] = text;
  }

  const Json answer(editor.call("textDocument/rename",
                                R"({"textDocument":{"uri":)" + json_string(from) +
                                    R"(},"position":{"line":0,"character":10},"newName":)" +
                                    json_string(c.new_name) + "}"));
  simdjson::dom::object changes;
  ASSERT_EQ(answer.root.at_pointer("/result/changes").get(changes), simdjson::SUCCESS) << answer.minified();

  std::map<FileId, std::string> renamed = held;
  std::map<FileId, std::vector<std::string>> uris_of_file;
  std::set<std::string> uris;
  for (const auto [key, value] : changes) {
    const std::string uri(key);
    uris.insert(uri);
    const FileId file = file_id(path_of(uri));
    uris_of_file[file].push_back(uri);
    std::vector<Edit> edits;
    for (const auto edit : value.get_array()) {
      const Json e(simdjson::minify(edit));
      ASSERT_EQ(e.num("/range/start/line"), e.num("/range/end/line"));
      edits.push_back(Edit{static_cast<unsigned>(e.num("/range/start/line")),
                           static_cast<unsigned>(e.num("/range/start/character")),
                           static_cast<unsigned>(e.num("/range/end/character")), e.str("/newText")});
    }
    renamed[file] = apply(renamed[file], std::move(edits), uri);
  }

  // One URI per file: the open document's, else that of the file's first path in the answer's
  // order (spec files by path, then citing files by path).
  for (const auto& [file, names] : uris_of_file) EXPECT_EQ(names.size(), 1U) << answer.minified();
  std::set<std::string> expected_uris = {repo.uri("docs/intent/a-specs.md"), repo.uri("src/a.rs"), from};
  if (c.open == "docs/intent/link-specs.md") expected_uris.erase(repo.uri("docs/intent/a-specs.md"));
  if (c.open == "src/b.rs") expected_uris.erase(repo.uri("src/a.rs"));
  if (open_uri) expected_uris.insert(*open_uri);
  EXPECT_EQ(uris, expected_uris) << answer.minified();

  // Every occurrence renamed once, in the text the editor holds.
  for (const auto& [file, text] : held) {
    std::string expected = text;
    for (auto at = expected.find("LK-10"); at != std::string::npos; at = expected.find("LK-10", at + c.new_name.size())) {
      expected.replace(at, 5, c.new_name);
    }
    EXPECT_EQ(renamed[file], expected) << answer.minified();
  }
}

// Longer and shorter names: a range applied twice shows either way, as LK-100000 or as a cut
// into what follows the id.
INSTANTIATE_TEST_SUITE_P(
    E2e, RenameThroughLinks,
    ::testing::Values(Case{"AllClosedLonger", std::nullopt, "LK-1000"},
                      Case{"AllClosedShorter", std::nullopt, "LK-2"},
                      Case{"SpecOpenUnderItsLinkLonger", "docs/intent/link-specs.md", "LK-1000"},
                      Case{"SpecOpenUnderItsLinkShorter", "docs/intent/link-specs.md", "LK-2"},
                      Case{"SpecOpenShorter", "docs/intent/a-specs.md", "LK-2"},
                      Case{"HardLinkOpenLonger", "src/b.rs", "LK-1000"},
                      Case{"HardLinkOpenShorter", "src/b.rs", "LK-2"},
                      Case{"FirstHardLinkOpenLonger", "src/a.rs", "LK-1000"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qel::e2e
