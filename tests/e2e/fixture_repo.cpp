/*
 * Builds throwaway repositories on disk and drives the server process through a scripted editor
 * session for end-to-end tests. FixtureRepo lays out a canonical repo folder with a default schema
 * 2 index beside an unrelated outside folder, and hands out paths and file URIs for both. file_uri
 * and json_string turn those into the exact text placed in JSON-RPC messages. Editor finishes the
 * initialize handshake in its constructor; afterwards every wait goes through next(), which
 * answers the server's own requests, returns the first message a predicate accepts and keeps every
 * other message in pending_ for later waits.
 */
#include "fixture_repo.hpp"

#include <stdexcept>
#include <thread>

namespace qel::e2e {
namespace fs = std::filesystem;

FixtureRepo::FixtureRepo(const Files& files) {
  // Writing the index first also creates repo/, which fs::canonical needs to exist; a Files entry
  // for the same index path is written later and overwrites it.
  dir_.write("repo/docs/arrows/index.yaml", "schema_version: 2\n");
  dir_.mkdir("outside");
  // Canonical, so root() and every path and URI built from it carry no symbolic links or dot
  // segments of the temporary folder.
  root_ = fs::canonical(dir_.path() / "repo");
  for (const auto& [path, content] : files) write(path, content);
}

std::string FixtureRepo::uri(std::string_view relative) const { return file_uri(path(relative)); }

fs::path FixtureRepo::write(std::string_view relative, std::string_view content) const {
  // Goes through the temporary folder with a "repo/" prefix, so the written path lies below root_
  // even though it is not built from root_.
  return dir_.write("repo/" + std::string(relative), content);
}

// The throwing overload of fs::remove returns false for a file that is already gone, so removing
// twice is not an error.
void FixtureRepo::remove(std::string_view relative) const { fs::remove(path(relative)); }

fs::path FixtureRepo::outside_path(std::string_view relative) const {
  // Only the folder is resolved; `relative` need not exist yet, which lets a test build a URI
  // before writing the file.
  return fs::canonical(dir_.path() / "outside") / relative;
}

std::string FixtureRepo::outside_uri(std::string_view relative) const { return file_uri(outside_path(relative)); }

fs::path FixtureRepo::write_outside(std::string_view relative, std::string_view content) const {
  return dir_.write("outside/" + std::string(relative), content);
}

std::string file_uri(const fs::path& path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char ch : path.native()) {
    // Cast first so bytes above 0x7F shift to 8..15 and index HEX in range; a negative char would
    // not.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

std::string json_string(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes of 0x80 and above pass through unchanged, so UTF-8 text stays UTF-8 inside the
    // literal.
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

namespace {

ServerProcess::Options editor_options(std::string log_filter) {
  ServerProcess::Options options;
  // NO_COLOR keeps escape codes out of standard error, so wait_stderr and logged() can match log
  // lines as plain text.
  options.env["NO_COLOR"] = "1";
  options.env["QEL_LSP_LOG"] = std::move(log_filter);
  return options;
}

}  // namespace

Editor::Editor(std::string log_filter) : process_(editor_options(std::move(log_filter))) {
  // The handshake uses id 0; next_id_ starts at 1, so later call() ids never collide with it.
  process_.send(initialize_request(0));
  const auto answer = next([](const std::string& m) { return is_response_to(m, 0); }, 15s);
  if (answer.empty()) throw std::runtime_error("no answer to initialize: " + process_.stderr_text());
  process_.send(notification("initialized", "{}"));
  // Once this is logged the server handles document notifications.
  if (!process_.wait_stderr("client connected, server is ready", 15s)) {
    throw std::runtime_error("server not ready: " + process_.stderr_text());
  }
}

void Editor::notify(std::string_view method, std::string_view params_json) {
  process_.send(notification(method, params_json));
}

void Editor::open(std::string_view uri, std::string_view text, int version) {
  notify("textDocument/didOpen", R"({"textDocument":{"uri":)" + json_string(uri) +
                                     R"(,"languageId":"plaintext","version":)" + std::to_string(version) +
                                     R"(,"text":)" + json_string(text) + "}}");
}

void Editor::change(std::string_view uri, int version, std::string_view text) {
  // A content change with no range replaces the whole document with `text`.
  notify("textDocument/didChange", R"({"textDocument":{"uri":)" + json_string(uri) + R"(,"version":)" +
                                       std::to_string(version) + R"(},"contentChanges":[{"text":)" +
                                       json_string(text) + "}]}");
}

void Editor::close(std::string_view uri) {
  notify("textDocument/didClose", R"({"textDocument":{"uri":)" + json_string(uri) + "}}");
}

std::string Editor::next(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds timeout) {
  // Earlier reads are searched first and in arrival order, so the oldest matching message wins
  // over newer ones.
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (pred(*it)) {
      std::string found = std::move(*it);
      pending_.erase(it);
      return found;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The time left is worked out again on each pass, so replying to server requests and setting
    // aside unmatched messages all count against the single timeout.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    auto message = process_.read_message(left);
    // An empty optional from read_message ends the wait with "" exactly as running out of time
    // does.
    if (!message) return "";
    const Json j(*message);
    if (j.has("/method") && j.has("/id")) {
      // A request of the server's own (the watcher registration): the editor agrees.
      process_.send(R"({"jsonrpc":"2.0","id":)" + j.minified("/id") + R"(,"result":null})");
      continue;
    }
    if (pred(*message)) return std::move(*message);
    pending_.push_back(std::move(*message));
  }
}

std::string Editor::diagnostics(std::string_view uri, std::chrono::milliseconds timeout) {
  auto message = next(
      [&](const std::string& m) {
        const Json j(m);
        // The comparison is exact text, so `uri` must be encoded as the server publishes it;
        // diagnostics for other URIs stay in pending_.
        return j.str("/method") == "textDocument/publishDiagnostics" && j.str("/params/uri") == uri;
      },
      timeout);
  if (message.empty()) return "";
  return Json(message).minified("/params");
}

std::string Editor::call(std::string_view method, std::string_view params_json, std::chrono::milliseconds timeout) {
  // Post-increment: the first call sends id 1, the next id 2.
  const long long id = next_id_++;
  process_.send(request(id, method, params_json));
  return next([id](const std::string& m) { return is_response_to(m, id); }, timeout);
}

std::string Editor::result(std::string_view method, std::string_view params_json) {
  const auto answer = call(method, params_json);
  // Only a timed-out call gives this marker; any response that did arrive is minified at /result.
  if (answer.empty()) return "<no answer>";
  return Json(answer).minified("/result");
}

bool Editor::logged(std::string_view needle, std::chrono::milliseconds timeout) {
  return process_.wait_stderr(needle, timeout);
}

bool Editor::logged(std::string_view needle, std::size_t times, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto& log = process_.stderr_text();
    std::size_t seen = 0;
    // Matches are counted without overlap: needle "aa" in "aaaa" counts 2, found at 0 and 2.
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + needle.size())) ++seen;
    if (seen >= times) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Standard error is polled every 20 ms until the count is reached or the deadline passes.
    std::this_thread::sleep_for(20ms);
  }
}

std::vector<std::string> Editor::pending_diagnostics() const {
  std::vector<std::string> out;
  // Reads without removing anything, so a later diagnostics() call can still take these messages.
  for (const auto& m : pending_) {
    const Json j(m);
    if (j.str("/method") == "textDocument/publishDiagnostics") out.push_back(j.minified("/params"));
  }
  return out;
}

std::string position_params(std::string_view uri, unsigned line, unsigned character) {
  // The text ends in "}}", which lets callers pop_back the last brace and append further members,
  // as the references and rename tests do.
  return R"({"textDocument":{"uri":)" + json_string(uri) + R"(},"position":{"line":)" + std::to_string(line) +
         R"(,"character":)" + std::to_string(character) + "}}";
}

}  // namespace qel::e2e
