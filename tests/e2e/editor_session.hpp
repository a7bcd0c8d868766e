#pragma once
// What the robustness tests share: a small repository on disk, and an editor's side of a session
// with the real binary (handshake, document notifications, position requests, a clean end).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fixture_repo.hpp"
#include "server_process.hpp"
#include "support/testing.hpp"

namespace qel::e2e {

// A repository below `folder` of `t`: a good index, one spec file (AUTH-1 .. AUTH-3, ROLE-1), a
// Rust file citing AUTH-1 and AUTH-2, and a test file citing ROLE-1. Returns the root.
std::filesystem::path write_small_repo(const testing::TempDir& t, std::string_view folder = "repo");

// Where write_small_repo puts its documents, relative to the root.
inline constexpr std::string_view SPEC_FILE = "docs/intent/auth/auth-specs.md";
inline constexpr std::string_view SOURCE_FILE = "src/login.rs";
// The source file's text: line 1 (0-based) cites AUTH-1 from column 9, line 2 cites AUTH-2.
inline constexpr std::string_view SOURCE_TEXT = "fn login() {}\n// @spec AUTH-1\n// @spec AUTH-2, AUTH-9\n";

std::string did_open(std::string_view uri, std::string_view text, int version = 1);
std::string did_change(std::string_view uri, std::string_view text, int version);
// {"textDocument":{"uri":...},"position":{...}} with `extra` members appended.
std::string params_at(std::string_view uri, long long line, long long character, std::string_view extra = "");

// initialize, initialized, and the answer to the server's watcher registration.
void start_session(ServerProcess& server);
// shutdown (as request `id`), exit, end of input; the process's exit status.
std::optional<int> end_session(ServerProcess& server, long long id);

// The protocol error code of a response, or nothing when it carries a result.
std::optional<long long> error_code(const Json& response);

}  // namespace qel::e2e
