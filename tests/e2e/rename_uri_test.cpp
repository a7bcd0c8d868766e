// Rename against an editor that spells file URIs its own way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>

#include "fixture_repo.hpp"
#include "server_process.hpp"
#include "support/testing.hpp"

namespace qel::e2e {
namespace {

// `path` as a file URI whose bytes outside `keep` are escaped with the given hex digits.
std::string file_uri(const std::filesystem::path& path, bool (*keep)(unsigned char), std::string_view hex) {
  std::string out = "file://";
  for (unsigned char c : path.generic_string()) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// As some editors write it: everything but letters, digits and "-._~/" escaped, in lower case.
std::string editor_uri(const std::filesystem::path& path) {
  return file_uri(
      path, [](unsigned char c) { return std::isalnum(c) != 0 || std::string_view("-._~/").contains(c); },
      "0123456789abcdef");
}

// Our own spelling, for the characters of this fixture: blanks and non-ASCII bytes escaped in
// upper case, brackets kept.
std::string our_uri(const std::filesystem::path& path) {
  return file_uri(path, [](unsigned char c) { return c > 0x20 && c < 0x7F; }, "0123456789ABCDEF");
}

// Opens `uri` in a fresh server with an unsaved line above its citation of AB-1, renames AB-1 to
// AB-2 from there, and gives the edits of the answer by URI (each file's edits as compact JSON).
std::map<std::string, std::string> rename_from_unsaved_document(const std::string& uri) {
  ServerProcess server;
  server.send(initialize_request(1));
  EXPECT_TRUE(server.read_until([](auto& m) { return is_response_to(m, 1); }));
  server.send(notification("initialized", "{}"));
  server.send(notification("textDocument/didOpen",
                           R"({"textDocument":{"uri":)" + json_string(uri) +
                               R"(,"languageId":"rust","version":1,"text":"// unsaved\n// @spec AB-1\n"}})"));
  server.send(request(2, "textDocument/rename",
                      R"({"textDocument":{"uri":)" + json_string(uri) +
                          R"(},"position":{"line":1,"character":10},"newName":"AB-2"})"));
  const auto answer = server.read_until([](auto& m) { return is_response_to(m, 2); });
  EXPECT_TRUE(answer) << server.stderr_text();
  std::map<std::string, std::string> changes;
  if (!answer) return changes;
  const Json json(*answer);
  for (auto [file, edits] : json.root.at_pointer("/result/changes").get_object()) {
    changes[std::string(file)] = simdjson::minify(edits);
  }
  return changes;
}

// One edit renaming AB-1 to AB-2 at `start` on `line`, as compact JSON.
std::string edit_on_line(int line, int start) {
  return R"([{"range":{"start":{"line":)" + std::to_string(line) + R"(,"character":)" + std::to_string(start) +
         R"(},"end":{"line":)" + std::to_string(line) + R"(,"character":)" + std::to_string(start + 4) +
         R"(}},"newText":"AB-2"}])";
}

TEST(RenameUri, AnOpenDocumentIsFoundWhateverTheEditorsSpellingOfItsUri) {
  qel::testing::TempDir dir;
  const std::string repo = "d\xC3\xA9p\xC3\xB4t [qel]/";
  dir.write(repo + "docs/arrows/index.yaml", "schema_version: 2\n");
  dir.write(repo + "docs/intent/a-specs.md", "- [ ] **AB-1**: One\n");
  dir.write(repo + "src/a.rs", "// @spec AB-1\n");
  const auto root = std::filesystem::canonical(dir.path() / repo);
  const std::string source_uri = editor_uri(root / "src/a.rs");

  // The open file's edit is filed under the editor's own URI and computed on the editor's text;
  // the spec file, which is not open, comes under our spelling of its URL.
  EXPECT_EQ(rename_from_unsaved_document(source_uri),
            (std::map<std::string, std::string>{
                {source_uri, edit_on_line(1, 9)},
                {our_uri(root / "docs/intent/a-specs.md"), edit_on_line(0, 8)},
            }));
}

// The editor opened the file through a linked folder, so neither its URI nor its path is the one
// the repository knows (the repository's paths run through the canonical root); only the file
// itself is the same.
TEST(RenameUri, AnOpenDocumentIsFoundUnderALinkedFolder) {
  qel::testing::TempDir dir;
  dir.write("repo/docs/arrows/index.yaml", "schema_version: 2\n");
  dir.write("repo/docs/intent/a-specs.md", "- [ ] **AB-1**: One\n");
  dir.write("repo/src/a.rs", "// @spec AB-1\n");
  dir.write("repo/src/b.rs", "// @spec AB-1\n");
  std::filesystem::create_directory_symlink(dir.path() / "repo", dir.path() / "alias");
  const auto root = std::filesystem::canonical(dir.path() / "repo");
  const std::string opened_uri = our_uri(dir.path() / "alias/src/a.rs");

  EXPECT_EQ(rename_from_unsaved_document(opened_uri),
            (std::map<std::string, std::string>{
                {opened_uri, edit_on_line(1, 9)},  // the editor's text, under the editor's URI
                {our_uri(root / "src/b.rs"), edit_on_line(0, 9)},
                {our_uri(root / "docs/intent/a-specs.md"), edit_on_line(0, 8)},
            }));
}

}  // namespace
}  // namespace qel::e2e
