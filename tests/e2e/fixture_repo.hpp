#pragma once
// Repositories on disk and an editor session driving the real server on them.
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server_process.hpp"
#include "support/testing.hpp"

namespace qel::e2e {

// A QEL repository in a fresh temporary folder: <tmp>/repo holds docs/arrows/index.yaml (schema 2)
// and the files given; <tmp>/outside is a sibling folder that belongs to no repository.
class FixtureRepo {
 public:
  using Files = std::vector<std::pair<std::string, std::string>>;  // path below the root, content

  explicit FixtureRepo(const Files& files = {});

  [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }  // canonical
  [[nodiscard]] std::filesystem::path path(std::string_view relative) const { return root_ / relative; }
  // The `file:` URL of `relative` below the root, as an editor writes it.
  [[nodiscard]] std::string uri(std::string_view relative) const;
  // Writes (or overwrites) `relative` below the root, creating folders; returns its path.
  std::filesystem::path write(std::string_view relative, std::string_view content) const;
  void remove(std::string_view relative) const;

  // Outside the repository: a file below the sibling folder.
  [[nodiscard]] std::filesystem::path outside_path(std::string_view relative) const;
  [[nodiscard]] std::string outside_uri(std::string_view relative) const;
  std::filesystem::path write_outside(std::string_view relative, std::string_view content) const;

 private:
  testing::TempDir dir_;
  std::filesystem::path root_;
};

// The `file:` URL of an absolute POSIX path: every byte outside the unreserved set and "/"
// percent-encoded.
[[nodiscard]] std::string file_uri(const std::filesystem::path& path);

// A JSON string literal of `text` (quotes, backslashes and controls escaped).
[[nodiscard]] std::string json_string(std::string_view text);

// The real server behind an editor that has completed the handshake. Requests the server sends
// (the watcher registration) are answered on the way; every other message read while waiting for
// something else is kept for the next wait.
class Editor {
 public:
  // `log_filter` is the server's QEL_LSP_LOG; colours are off so log lines compare as text.
  explicit Editor(std::string log_filter = "debug");

  [[nodiscard]] ServerProcess& process() noexcept { return process_; }

  void notify(std::string_view method, std::string_view params_json);
  void open(std::string_view uri, std::string_view text, int version = 1);
  void change(std::string_view uri, int version, std::string_view text);
  void close(std::string_view uri);

  // The `params` of the next textDocument/publishDiagnostics for exactly `uri`, minified;
  // "" when none comes in time.
  std::string diagnostics(std::string_view uri, std::chrono::milliseconds timeout = 15s);
  // The whole response to a request sent now; "" when none comes in time.
  std::string call(std::string_view method, std::string_view params_json,
                   std::chrono::milliseconds timeout = 15s);
  // The `result` member of that response, minified ("<absent>" for an error response).
  std::string result(std::string_view method, std::string_view params_json);

  // True when standard error holds `needle` (at least `times` times) in time.
  bool logged(std::string_view needle, std::chrono::milliseconds timeout = 15s);
  bool logged(std::string_view needle, std::size_t times, std::chrono::milliseconds timeout = 15s);
  // The log so far.
  const std::string& log() { return process_.stderr_text(); }

  // Every publishDiagnostics read so far and not yet taken by diagnostics(), minified params.
  [[nodiscard]] std::vector<std::string> pending_diagnostics() const;

 private:
  std::string next(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds timeout);

  ServerProcess process_;
  std::deque<std::string> pending_;
  long long next_id_ = 1;
};

// Parameter texts of the position requests.
[[nodiscard]] std::string position_params(std::string_view uri, unsigned line, unsigned character);

}  // namespace qel::e2e
