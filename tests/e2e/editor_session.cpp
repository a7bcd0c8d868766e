/*
 * Builds the pieces an editor-side test needs against the real binary: a small repository written
 * into a temporary folder, and LSP messages assembled as raw JSON strings. start_session must run
 * before any document notification, and end_session closes the session with shutdown, exit and end
 * of input.
 */
#include "editor_session.hpp"

#include <gtest/gtest.h>


namespace qel::e2e {

std::filesystem::path write_small_repo(const testing::TempDir& t, std::string_view folder) {
  // The trailing slash makes every relative path land below `folder`, so the returned root is
  // `t.path() / folder`.
  const std::string at = std::string(folder) + "/";
  t.write(at + "docs/arrows/index.yaml", "schema_version: 2\n");
  t.write(at + std::string(SPEC_FILE),
          "# Auth\n"
          "- [x] **AUTH-1**: users log in\n"
          "- [ ] **AUTH-2**: sessions expire\n"
          "- [D] **AUTH-3**: single sign-on\n"
          "- [ ] **ROLE-1**: roles are checked\n");
  t.write(at + std::string(SOURCE_FILE), SOURCE_TEXT);
  t.write(at + "tests/roles.rs", "// @spec ROLE-1\n");
  return t.path() / folder;
}

std::string did_open(std::string_view uri, std::string_view text, int version) {
  return notification("textDocument/didOpen",
                      R"({"textDocument":{"uri":)" + json_string(uri) + R"(,"languageId":"rust","version":)" +
                          std::to_string(version) + R"(,"text":)" + json_string(text) + "}}");
}

// Sends the whole text as a single content change with no range, so the server replaces the
// document rather than patching it.
std::string did_change(std::string_view uri, std::string_view text, int version) {
  return notification("textDocument/didChange", R"({"textDocument":{"uri":)" + json_string(uri) +
                                                    R"(,"version":)" + std::to_string(version) +
                                                    R"(},"contentChanges":[{"text":)" + json_string(text) + "}]}");
}

std::string params_at(std::string_view uri, long long line, long long character, std::string_view extra) {
  std::string out = R"({"textDocument":{"uri":)" + json_string(uri) + R"(},"position":{"line":)" +
                    std::to_string(line) + R"(,"character":)" + std::to_string(character) + "}";
  // `extra` is spliced in as raw JSON members, e.g. `"newName":"X"` gives
  // `{...,"position":{...},"newName":"X"}`; it must not carry its own braces or a leading comma.
  if (!extra.empty()) out += "," + std::string(extra);
  return out + "}";
}

void start_session(ServerProcess& server) {
  server.send(initialize_request(0));
  // ASSERT_TRUE in a void function only returns from it, so callers still continue after a failed
  // handshake.
  ASSERT_TRUE(server.read_until([](const std::string& m) { return is_response_to(m, 0); }, 20s));
  server.send(notification("initialized", "{}"));
  const auto registration =
      server.read_until([](const std::string& m) { return is_method(m, "client/registerCapability"); }, 20s);
  ASSERT_TRUE(registration);
  // The registration is a request, so it is answered with its own id and a null result.
  server.send(response(Json(*registration).num("/id"), "null"));
}

std::optional<int> end_session(ServerProcess& server, long long id) {
  server.send(request(id, "shutdown"));
  // Without a shutdown answer within 60s, exit is never sent and the result is nothing rather than
  // a status.
  if (!server.read_until([id](const std::string& m) { return is_response_to(m, id); }, 60s)) return std::nullopt;
  server.send(notification("exit"));
  server.close_stdin();
  return server.wait_exit(60s);
}

std::optional<long long> error_code(const Json& response) {
  if (!response.has("/error")) return std::nullopt;
  return response.num("/error/code");
}

}  // namespace qel::e2e
